#include "diagnostics/diagnostics_singletons.h"

#include <atomic>
#include <iterator>

#include "diagnostics/assert_dialog.h"

namespace Qo {
namespace {

// This module's storage for the records it creates, and its pointers to the records the
// process uses (its own or another module's). Plain: fetched and released on the thread
// that starts and ends the module. Constant-initialised, so that a fetch from an earlier
// static initialiser is never wiped by this unit's own initialisation.
constinit AssertDialogEnabledRecord gAssertDialogEnabledStorage{};
constinit AssertWaitCallbackRecord gAssertWaitCallbackStorage{};
constinit AssertHandlerSlotRecord gAssertHandlerSlotStorage{};
constinit DiagnosticsFlagRecord gDiagnosticsFlagStorage{};
constinit DiagnosticsObjectSlotRecord gDiagnosticsObjectSlotAStorage{};
constinit DiagnosticsObjectSlotRecord gDiagnosticsObjectSlotBStorage{};

// Indexed by DiagnosticsSingleton. Each record begins with its header, so the header's
// address is the record's. A pointer into this module's own storage outlives the
// module's reference: another module may still hold the record and call this module's
// handler from the slot, which must then read what the process set, not the initial
// values. gDiagnosticsHeld says which references this module holds.
constinit SingletonHeader* gDiagnosticsEntries[6] = {};
constinit bool gDiagnosticsHeld[6] = {};

template <typename Record>
Record* EntryAs(DiagnosticsSingleton which) {
  static_assert(offsetof(Record, header) == 0);
  return reinterpret_cast<Record*>(gDiagnosticsEntries[static_cast<int>(which)]);
}

// The factories run inside the registry's lock; the registry writes the header.
void* CreateAssertDialogEnabled() {
  gAssertDialogEnabledStorage.enabled = 1;
  return &gAssertDialogEnabledStorage;
}
void* CreateAssertWaitCallback() {
  gAssertWaitCallbackStorage.callback = nullptr;
  gAssertWaitCallbackStorage.argument = 0;
  return &gAssertWaitCallbackStorage;
}
void* CreateAssertHandlerSlot() {
  gAssertHandlerSlotStorage.handler = ShowAssertDialog;
  gAssertHandlerSlotStorage.context = 0;
  return &gAssertHandlerSlotStorage;
}
void* CreateDiagnosticsFlag() {
  gDiagnosticsFlagStorage.flag = 0;
  return &gDiagnosticsFlagStorage;
}
void* CreateDiagnosticsObjectSlotA() {
  gDiagnosticsObjectSlotAStorage.object = nullptr;
  gDiagnosticsObjectSlotAStorage.word = 0;
  return &gDiagnosticsObjectSlotAStorage;
}
void* CreateDiagnosticsObjectSlotB() {
  gDiagnosticsObjectSlotBStorage.object = nullptr;
  gDiagnosticsObjectSlotBStorage.word = 0;
  return &gDiagnosticsObjectSlotBStorage;
}

struct Binding {
  uint32_t id;
  SingletonFactory factory;
  bool holdsObject;
  SingletonHeader* own;  // the record this module creates
};

Binding Bind(DiagnosticsSingleton which) {
  switch (which) {
    case DiagnosticsSingleton::kAssertDialogEnabled:
      return {kAssertDialogEnabledId, CreateAssertDialogEnabled, false,
              &gAssertDialogEnabledStorage.header};
    case DiagnosticsSingleton::kAssertWaitCallback:
      return {kAssertWaitCallbackId, CreateAssertWaitCallback, false,
              &gAssertWaitCallbackStorage.header};
    case DiagnosticsSingleton::kDiagnosticsObjectSlotA:
      return {kDiagnosticsObjectSlotAId, CreateDiagnosticsObjectSlotA, true,
              &gDiagnosticsObjectSlotAStorage.header};
    case DiagnosticsSingleton::kDiagnosticsObjectSlotB:
      return {kDiagnosticsObjectSlotBId, CreateDiagnosticsObjectSlotB, true,
              &gDiagnosticsObjectSlotBStorage.header};
    case DiagnosticsSingleton::kAssertHandlerSlot:
      return {kAssertHandlerSlotId, CreateAssertHandlerSlot, false,
              &gAssertHandlerSlotStorage.header};
    case DiagnosticsSingleton::kDiagnosticsFlag:
      break;
  }
  return {kDiagnosticsFlagId, CreateDiagnosticsFlag, false, &gDiagnosticsFlagStorage.header};
}

constexpr DiagnosticsSingleton kStartupOrder[] = {
    DiagnosticsSingleton::kAssertDialogEnabled,    DiagnosticsSingleton::kAssertWaitCallback,
    DiagnosticsSingleton::kDiagnosticsObjectSlotA, DiagnosticsSingleton::kDiagnosticsObjectSlotB,
    DiagnosticsSingleton::kAssertHandlerSlot,      DiagnosticsSingleton::kDiagnosticsFlag,
};

}  // namespace

bool FetchDiagnosticsSingleton(DiagnosticsSingleton which) {
  const int i = static_cast<int>(which);
  if (!gDiagnosticsHeld[i]) {
    Binding b = Bind(which);
    if (SingletonHeader* entry = SingleMgr::Get(b.id, b.factory)) {
      gDiagnosticsEntries[i] = entry;
      gDiagnosticsHeld[i] = true;
    }
  }
  return gDiagnosticsHeld[i];
}

// The object may come from another module, built apart and with type information of
// its own: only its virtual table's layout is shared, so the sanitizer's check of the
// dynamic type does not apply.
#if defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
void ReleaseDiagnosticsSingleton(DiagnosticsSingleton which) {
  const int i = static_cast<int>(which);
  if (!gDiagnosticsHeld[i]) return;
  gDiagnosticsHeld[i] = false;
  SingletonHeader* entry = gDiagnosticsEntries[i];
  const Binding b = Bind(which);
  // Another module's record may go with that module; this module's own stays readable.
  if (entry != b.own) gDiagnosticsEntries[i] = nullptr;
  if (SingleMgr::Release(entry) && b.holdsObject) {
    // The last reference of the process: nobody else can reach the slot any more.
    auto* slot = reinterpret_cast<DiagnosticsObjectSlotRecord*>(entry);
    DiagnosticsObject* object = slot->object;
    slot->object = nullptr;
    if (object) object->Release();
  }
}

int FetchDiagnosticsSingletons() {
  int fetched = 0;
  for (DiagnosticsSingleton which : kStartupOrder) fetched += FetchDiagnosticsSingleton(which);
  return fetched;
}

void ReleaseDiagnosticsSingletons() {
  for (size_t i = std::size(kStartupOrder); i-- > 0;) ReleaseDiagnosticsSingleton(kStartupOrder[i]);
}

AssertDialogEnabledRecord* AssertDialogEnabledEntry() {
  return EntryAs<AssertDialogEnabledRecord>(DiagnosticsSingleton::kAssertDialogEnabled);
}
AssertWaitCallbackRecord* AssertWaitCallbackEntry() {
  return EntryAs<AssertWaitCallbackRecord>(DiagnosticsSingleton::kAssertWaitCallback);
}
AssertHandlerSlotRecord* AssertHandlerSlotEntry() {
  return EntryAs<AssertHandlerSlotRecord>(DiagnosticsSingleton::kAssertHandlerSlot);
}
DiagnosticsFlagRecord* DiagnosticsFlagEntry() {
  return EntryAs<DiagnosticsFlagRecord>(DiagnosticsSingleton::kDiagnosticsFlag);
}
DiagnosticsObjectSlotRecord* DiagnosticsObjectSlotAEntry() {
  return EntryAs<DiagnosticsObjectSlotRecord>(DiagnosticsSingleton::kDiagnosticsObjectSlotA);
}
DiagnosticsObjectSlotRecord* DiagnosticsObjectSlotBEntry() {
  return EntryAs<DiagnosticsObjectSlotRecord>(DiagnosticsSingleton::kDiagnosticsObjectSlotB);
}

uint32_t AssertDialogEnabledSetting() {
  AssertDialogEnabledRecord* record = AssertDialogEnabledEntry();
  if (!record) return 1;
  return std::atomic_ref<uint32_t>(record->enabled).load(std::memory_order_relaxed);
}

bool SetAssertDialogEnabled(uint32_t enabled) {
  AssertDialogEnabledRecord* record = AssertDialogEnabledEntry();
  if (!record) return false;
  std::atomic_ref<uint32_t>(record->enabled).store(enabled, std::memory_order_relaxed);
  return true;
}

AssertWaitCallback CurrentAssertWaitCallback(uint32_t* argument) {
  AssertWaitCallbackRecord* record = AssertWaitCallbackEntry();
  if (!record) {
    *argument = 0;
    return nullptr;
  }
  // Callback first: a writer stores the argument before the callback that goes with it.
  AssertWaitCallback callback =
      std::atomic_ref<AssertWaitCallback>(record->callback).load(std::memory_order_acquire);
  *argument = std::atomic_ref<uint32_t>(record->argument).load(std::memory_order_relaxed);
  return callback;
}

bool SetAssertWaitCallback(AssertWaitCallback callback, uint32_t argument) {
  AssertWaitCallbackRecord* record = AssertWaitCallbackEntry();
  if (!record) return false;
  std::atomic_ref<uint32_t>(record->argument).store(argument, std::memory_order_relaxed);
  std::atomic_ref<AssertWaitCallback>(record->callback).store(callback, std::memory_order_release);
  return true;
}

}  // namespace Qo
