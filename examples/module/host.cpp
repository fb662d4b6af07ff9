// The game's host program: it links the libraries itself, loads a module built with its
// own copy of them, and checks that the two share one heap, one registry and the host's
// assertion handler. Exit code 0 when everything holds.
#include <cstdio>
#include <cstring>
#include <memory>

#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "game_module.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"
#include "platform/platform.h"

namespace {

int gFailures = 0;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++gFailures;
}

char gReported[128];

// The host's own assertion handler: it notes the message and lets the game go on.
int32_t NoteAssertion(const char*, const char* message) {
  std::snprintf(gReported, sizeof gReported, "%s", message);
  return Qo::kAssertIgnore;
}

void UseModule(const GameModule& module) {
  Check(module.Heap() != nullptr && module.Heap() == Qo::SharedHeap(), "one heap");
  Check(module.Registry() != nullptr && module.Registry() == Qo::SingleMgr::Root(), "one registry");
  Check(module.DialogSettingRecord() == Qo::AssertDialogEnabledEntry(),
        "the module's diagnostics records are the host's");

  // A string the module made, destroyed and freed here.
  Qo::string8* line = module.DescribeScore(1200);
  Check(line && std::strcmp(line->c_str(), "score: 1200 points") == 0,
        "the module's string reads \"score: 1200 points\"");
  if (line) {
    std::destroy_at(line);
    Qo::SharedFree(line);
  }
  // A block allocated here, freed there.
  void* block = Qo::SharedAllocate(4096, "host block", 0, 0, __FILE__, __LINE__);
  Check(block != nullptr, "the host allocates");
  module.Discard(block);
  Check(Qo::SharedHeap()->Check() == nullptr, "the heap is sound after the exchange");

  // The module reports through the handler the host put in the process's slot.
  Qo::AssertHandlerSlotRecord* slot = Qo::AssertHandlerSlotEntry();
  Check(slot != nullptr, "the host has the assertion handler slot");
  if (!slot) return;
  const Qo::AssertHandler previous = slot->handler;
  slot->handler = NoteAssertion;
  Check(module.Expect(false, "energy below zero") == Qo::kAssertIgnore &&
            std::strcmp(gReported, "energy below zero") == 0,
        "the module's assertion reaches the host's handler");
  slot->handler = previous;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <game module>\n", argv[0]);
    return 2;
  }
  Qo::Platform::ModuleHandle handle = Qo::Platform::ModuleLoad(argv[1]);
  if (!handle) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  auto entry =
      reinterpret_cast<GameModuleEntry>(Qo::Platform::ModuleSymbol(handle, kGameModuleEntry));
  Check(entry != nullptr, "the module has its entry point");
  if (entry) UseModule(*entry());
  Qo::Platform::ModuleFree(handle);

  // The module has run its teardowns; what the host built stays.
  void* after = Qo::SharedAllocate(64, "after unload", 0, 0, __FILE__, __LINE__);
  Check(after != nullptr && Qo::AssertDialogEnabledEntry() != nullptr,
        "the host's heap and records outlive the module");
  Qo::SharedFree(after);
  return gFailures == 0 ? 0 : 1;
}
