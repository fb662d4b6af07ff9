// A program that starts and ends like the launcher, with the traced start-up linked in.
// It checks the builds in main, puts memory into the containers that free at exit, and
// checks the teardowns as they run; the exit code says whether all held (0), since the
// last check ends the process after the heap's release.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/converter_registry.h"
#include "diagnostics/diagnostics_singletons.h"
#include "memory/single_mgr.h"
#include "platform/platform.h"
#include "registry/listener_table.h"
#include "startup/expected_order.h"
#include "support/heap_usage.h"

namespace {

std::vector<std::string>* gTeardowns = nullptr;  // plain new: outlives every static
uint64_t gBytesAtHeapRelease = ~0ull;
bool gHeapAtHeapRelease = false;
int32_t gRefsAtHeapRelease = -1;
uint32_t gTlsIndexBuilt = Qo::Platform::kTlsNoIndex;
bool gTlsIndexFreed = false;

bool Fail(const char* what) {
  std::fprintf(stderr, "startup_program: %s\n", what);
  return false;
}

void OnTrace(const char* step, bool teardown) {
  if (step) {
    if (teardown) gTeardowns->push_back(step);
    // The step after the TLS index's teardown: the index is free again, so the system
    // hands out the same one (the lowest free) and the module keeps none.
    if (teardown && std::string(step) == "thread-handle table") {
      const uint32_t again = Qo::Platform::TlsIndexAlloc();
      gTlsIndexFreed = again == gTlsIndexBuilt && Qo::ModuleTlsIndex() == Qo::Platform::kTlsNoIndex;
      Qo::Platform::TlsIndexFree(again);
    }
    // The last step: every container has freed its memory, the registry is detached.
    if (std::string(step) == "heap guard") {
      gHeapAtHeapRelease = Qo::SharedHeapEntry() && Qo::SharedHeap();
      gBytesAtHeapRelease = QoTest::SharedHeapBytesInUse();
      gRefsAtHeapRelease = Qo::SingleMgr::ModuleRefs();  // the heap's reference alone
    }
    return;
  }
  bool ok = true;
  if (*gTeardowns != QoTest::ExpectedTeardowns()) {
    ok = Fail("teardowns out of order:");
    for (const std::string& name : *gTeardowns) std::fprintf(stderr, "  %s\n", name.c_str());
  }
  if (!gHeapAtHeapRelease) ok = Fail("no heap left to release at the last step");
  if (!gTlsIndexFreed) ok = Fail("the TLS index was not freed at its teardown");
  if (gRefsAtHeapRelease != 1) {
    ok = Fail("the registry was not detached before the heap's release");
    std::fprintf(stderr, "  %d references\n", static_cast<int>(gRefsAtHeapRelease));
  }
  // After the last step the heap and, with the module's last reference, the root are gone.
  if (Qo::SharedHeapEntry() || Qo::SingleMgr::Root() || Qo::SingleMgr::ModuleRefs() != 0)
    ok = Fail("heap or registry root still held after the last step");
  if (gBytesAtHeapRelease != 0) {
    ok = Fail("memory still in use when the heap was released");
    std::fprintf(stderr, "  %llu bytes\n", static_cast<unsigned long long>(gBytesAtHeapRelease));
  }
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

void Listen(void*, void*) {}

}  // namespace

int main() {
  bool ok = true;
  if (QoTest::BuildsOf(Qo::StartupTrace()) != QoTest::ExpectedBuilds()) {
    ok = Fail("builds out of order:");
    for (const std::string& name : QoTest::BuildsOf(Qo::StartupTrace()))
      std::fprintf(stderr, "  %s\n", name.c_str());
  }
  if (!Qo::ModuleHeapGuard().Owns()) ok = Fail("the heap guard holds no heap");
  gTlsIndexBuilt = Qo::ModuleTlsIndex();
  if (gTlsIndexBuilt == Qo::Platform::kTlsNoIndex) ok = Fail("no TLS index");
  if (!Qo::AssertDialogEnabledEntry() || !Qo::DiagnosticsFlagEntry() ||
      !Qo::AssertHandlerSlotEntry())
    ok = Fail("diagnostics records missing");
  // The heap's lookup (attaching), the attachment that changes nothing, the timer
  // frequencies this first module published, six records.
  if (Qo::SingleMgr::ModuleRefs() != 9) ok = Fail("registry references other than 9");
#if defined(_WIN32)
  if (!Qo::DirectoryChangesFunction()) ok = Fail("ReadDirectoryChangesW not found");
#else
  // No such library here: start-up went on with a null pointer.
  if (Qo::DirectoryChangesFunction() || Qo::ModuleSystemLibrary())
    ok = Fail("a directory-change function where none exists");
#endif

  // Memory that only the teardowns give back.
  for (int i = 0; i < 40; ++i)
    if (!Qo::gListenerTable->Add(reinterpret_cast<void*>(0x1000 + 16 * i), {Listen, nullptr}))
      ok = Fail("listener table could not grow");
  for (uint16_t type = 0; type < 8; ++type)
    Qo::SetConverter(100000 + type, type, Qo::GetConverter(0, 0));
  if (Qo::GetConverterMapState().size == 0) ok = Fail("the converter map holds nothing");
  if (QoTest::SharedHeapBytesInUse() == 0) ok = Fail("nothing allocated");

  if (!ok) return 1;
  gTeardowns = new std::vector<std::string>;
  Qo::SetStartupTraceHook(OnTrace);
  return 2;  // replaced by the trace's verdict after the last teardown
}
