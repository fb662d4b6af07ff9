#include "startup/startup_sequence.h"

#include <atomic>
#include <iterator>

#include "convert/converter_registry.h"
#include "convert/variant.h"
#include "diagnostics/diagnostics_singletons.h"
#include "memory/single_mgr.h"
#include "memory/static_object.h"
#include "platform/platform.h"
#include "registry/listener_table.h"
#include "registry/release_policy.h"
#include "startup/startup_trace.h"
#include "thread/atomic.h"
#include "thread/mutex.h"
#include "thread/thread_handle_table.h"
#include "thread/timer_calibration.h"

namespace Qo {
namespace {

// Everything here is constant-initialised: only the sequence builds and destroys it.
constinit StaticObject<SharedHeapGuard> gHeapGuard;
constinit uint32_t gTlsIndex = Platform::kTlsNoIndex;
constinit StaticObject<Mutex> gStaticMutex;
constinit StaticObject<Variant> gStaticVariant;
constinit SeedState gSeedState;
// Words given their first values by atomic exchange; nothing reads them.
constinit uint32_t gStateWordZero = 0xFFFFFFFFu;
constinit uint32_t gStateWordMinusTwo = 0;
alignas(8) constinit uint64_t gStateWordAllOnes = 0;
constinit SystemFunction gDirectoryChanges = {};
// The timer record when this module published it, with this module's reference.
constinit TimerFrequenciesRecord gTimerFrequenciesStorage{};
constinit SingletonHeader* gPublishedTimerFrequencies = nullptr;

void BuildHeapGuard() {
  gHeapGuard.Build();
}
void TeardownHeapGuard() {
  gHeapGuard.Destroy();
}

void BuildThreadHandleTable() {
  gThreadHandleTable.InitLock();
}
void TeardownThreadHandleTable() {
  gThreadHandleTable.Sweep(true);
  gThreadHandleTable.DeleteLock();
}

void BuildTlsIndex() {
  if (gTlsIndex == Platform::kTlsNoIndex) gTlsIndex = Platform::TlsIndexAlloc();
}
void TeardownTlsIndex() {
  Platform::TlsIndexFree(gTlsIndex);
  gTlsIndex = Platform::kTlsNoIndex;
}

void BuildRegistryAttachment() {
  SingleMgr::Attach();
}
// Whoever attached the module: when this step's attach failed, a later lookup may have
// attached it, and that attachment is dropped here all the same. The timer record this
// module published goes first: the calibration has no exit function of its own.
void TeardownRegistryAttachment() {
  if (gPublishedTimerFrequencies) SingleMgr::Release(gPublishedTimerFrequencies);
  gPublishedTimerFrequencies = nullptr;
  if (SingleMgr::Root()) SingleMgr::Detach();
}

void* CreateTimerFrequencies() {
  gTimerFrequenciesStorage.perfCounterFrequency = gPerfCounterFrequency;
  gTimerFrequenciesStorage.cycleFrequency = gCycleFrequency;
  return &gTimerFrequenciesStorage;
}

// The clocks are measured once per process: a module finds the frequencies an earlier
// module published and measures only when none did. A found record lives in its
// maker's storage and goes when that module does, so it is copied and let go at once;
// only the maker keeps a reference.
void BuildTimerCalibration() {
  if (SingletonHeader* found = SingleMgr::Get(kTimerFrequenciesId, nullptr)) {
    const auto* record = reinterpret_cast<const TimerFrequenciesRecord*>(found);
    const uint64_t perfCounterFrequency = record->perfCounterFrequency;
    const uint64_t cycleFrequency = record->cycleFrequency;
    SingleMgr::Release(found);
    if (perfCounterFrequency > 1) {
      AdoptTimerFrequencies(perfCounterFrequency, cycleFrequency);
      return;
    }
  }
  CalibrateTimers();
  SingletonHeader* entry = SingleMgr::Get(kTimerFrequenciesId, CreateTimerFrequencies);
  if (entry == &gTimerFrequenciesStorage.header)
    gPublishedTimerFrequencies = entry;
  else if (entry)
    SingleMgr::Release(entry);  // another module published first meanwhile
}

// One build and one teardown per diagnostics record; a failed fetch leaves the module's
// pointer null and its release then does nothing.
template <DiagnosticsSingleton which>
void FetchRecord() {
  FetchDiagnosticsSingleton(which);
}
template <DiagnosticsSingleton which>
void ReleaseRecord() {
  ReleaseDiagnosticsSingleton(which);
}

void BuildStaticMutex() {
  gStaticMutex.Build();
}
void TeardownStaticMutex() {
  gStaticMutex.Destroy();
}

void BuildStaticVariant() {
  gStaticVariant.Build();
}
void TeardownStaticVariant() {
  gStaticVariant.Destroy();
}

void BuildListenerTable() {
  gListenerTable.Build();
}
void TeardownListenerTable() {
  gListenerTable.Destroy();
}

void BuildKeepAlivePolicies() {
  for (auto& policy : gKeepAlivePolicies) policy.Build();
}
void TeardownKeepAlivePolicies() {
  for (size_t i = std::size(gKeepAlivePolicies); i-- > 0;) gKeepAlivePolicies[i].Destroy();
}

void BuildSeedState() {
  gSeedState.Init(-1);
}

// The converter map starts empty in static data; only its teardown runs.
void BuildConverterMapExit() {}
void TeardownConverterMap() {
  TeardownConverterRegistry();
}

void BuildStateWords() {
  std::atomic_ref<uint32_t>(gStateWordZero).exchange(0);
  std::atomic_ref<uint32_t>(gStateWordMinusTwo).exchange(static_cast<uint32_t>(-2));
  AtomicExchange64(&gStateWordAllOnes, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// On POSIX no library of this name exists: the handle and the address stay null. A
// traced test build may ask for a function that no system has, to run the missing case.
#if defined(QO_STARTUP_TRACE) && defined(QO_STARTUP_STAND_IN_FUNCTION)
constexpr const char* kDirectoryChangesName = QO_STARTUP_STAND_IN_FUNCTION;
#else
constexpr const char* kDirectoryChangesName = "ReadDirectoryChangesW";
#endif

void BuildDirectoryChanges() {
  gDirectoryChanges = LoadSystemFunction("kernel32.dll", kDirectoryChangesName);
}
void TeardownDirectoryChanges() {
  Platform::ModuleFree(gDirectoryChanges.module);
  gDirectoryChanges = {};
}

using D = DiagnosticsSingleton;

// The order. The early group first (heap to diagnostics records), then the statics of
// the libraries' units in their link order.
constexpr StartupStep kSequence[] = {
    {"heap guard", BuildHeapGuard, TeardownHeapGuard},
    {"thread-handle table", BuildThreadHandleTable, TeardownThreadHandleTable},
    {"TLS index", BuildTlsIndex, TeardownTlsIndex},
    {"registry attachment", BuildRegistryAttachment, TeardownRegistryAttachment},
    {"timer calibration", BuildTimerCalibration, nullptr},
    {"AssertDialogEnabled", FetchRecord<D::kAssertDialogEnabled>,
     ReleaseRecord<D::kAssertDialogEnabled>},
    {"AssertWaitCallback", FetchRecord<D::kAssertWaitCallback>,
     ReleaseRecord<D::kAssertWaitCallback>},
    {"DiagnosticsObjectSlotA", FetchRecord<D::kDiagnosticsObjectSlotA>,
     ReleaseRecord<D::kDiagnosticsObjectSlotA>},
    {"DiagnosticsObjectSlotB", FetchRecord<D::kDiagnosticsObjectSlotB>,
     ReleaseRecord<D::kDiagnosticsObjectSlotB>},
    {"AssertHandlerSlot", FetchRecord<D::kAssertHandlerSlot>, ReleaseRecord<D::kAssertHandlerSlot>},
    {"static mutex", BuildStaticMutex, TeardownStaticMutex},
    {"static variant", BuildStaticVariant, TeardownStaticVariant},
    {"listener table", BuildListenerTable, TeardownListenerTable},
    {"keep-alive policies", BuildKeepAlivePolicies, TeardownKeepAlivePolicies},
    {"seed state", BuildSeedState, nullptr},
    {"DiagnosticsFlag", FetchRecord<D::kDiagnosticsFlag>, ReleaseRecord<D::kDiagnosticsFlag>},
    {"converter map", BuildConverterMapExit, TeardownConverterMap},
    {"state words", BuildStateWords, nullptr},
    {"directory-change function", BuildDirectoryChanges, TeardownDirectoryChanges},
};

#if defined(QO_STARTUP_TRACE)
constinit StartupTraceHook gTraceHook = nullptr;
constinit StartupTraceEvent gTrace[2 * std::size(kSequence)] = {};
constinit size_t gTraceLength = 0;
void Trace(const char* step, bool teardown) {
  if (step && gTraceLength < std::size(gTrace))
    gTrace[gTraceLength++] = {step, teardown, Platform::PerfCounter()};
  if (gTraceHook) gTraceHook(step, teardown);
}
#else
void Trace(const char*, bool) {}
#endif

class StartupRunner {
 public:
  StartupRunner() {
    for (const StartupStep& step : kSequence) {
      Trace(step.name, false);
      step.build();
      ++mBuilt;
    }
  }
  ~StartupRunner() {
    while (mBuilt > 0) {
      const StartupStep& step = kSequence[--mBuilt];
      if (!step.teardown) continue;
      Trace(step.name, true);
      step.teardown();
    }
    Trace(nullptr, true);
  }
  StartupRunner(const StartupRunner&) = delete;
  StartupRunner& operator=(const StartupRunner&) = delete;

 private:
  size_t mBuilt = 0;
};

// Built before every other static of the module and therefore destroyed after all of
// them.
[[gnu::init_priority(101)]] StartupRunner gStartupRunner;

}  // namespace

std::span<const StartupStep> StartupSequence() {
  return kSequence;
}

const SharedHeapGuard& ModuleHeapGuard() {
  return gHeapGuard.Get();
}
uint32_t ModuleTlsIndex() {
  return gTlsIndex;
}
void* ModuleSystemLibrary() {
  return gDirectoryChanges.module;
}
void* DirectoryChangesFunction() {
  return gDirectoryChanges.address;
}

SystemFunction LoadSystemFunction(const char* moduleName, const char* functionName) {
  SystemFunction result{Platform::ModuleLoad(moduleName), nullptr};
  result.address = Platform::ModuleSymbol(result.module, functionName);
  return result;
}

#if defined(QO_STARTUP_TRACE)
void SetStartupTraceHook(StartupTraceHook hook) {
  gTraceHook = hook;
}
std::span<const StartupTraceEvent> StartupTrace() {
  return {gTrace, gTraceLength};
}
#endif

}  // namespace Qo
