// The diagnostics settings and hooks that every module of a process shares: each is a
// registry record (a SingletonHeader and a payload of fixed layout) found or created by
// id, so that a module that switches the dialog off or installs a wait callback does so
// for all. Modules built separately read these records, so the ids and layouts below
// never change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/single_mgr.h"

namespace Qo {

inline constexpr uint32_t kAssertDialogEnabledId = 15615573u;
inline constexpr uint32_t kAssertWaitCallbackId = 2450108056u;
inline constexpr uint32_t kAssertHandlerSlotId = 194460365u;
inline constexpr uint32_t kDiagnosticsFlagId = 194459706u;
inline constexpr uint32_t kDiagnosticsObjectSlotAId = 4003759587u;
inline constexpr uint32_t kDiagnosticsObjectSlotBId = 245663238u;

// The process's assertion handler: caption first, then the message; answers
// kAssertContinue, kAssertBreak or kAssertIgnore.
using AssertHandler = int32_t (*)(const char* caption, const char* message);
// Called on the asserting thread between polls of an open dialog.
using AssertWaitCallback = void (*)(uint32_t argument);

// An object parked in a diagnostics object slot. The module that lets go of the slot's
// last reference drops the object through Release, its second virtual operation; the
// first belongs to whoever put it there.
class DiagnosticsObject {
 public:
  virtual void Retain() = 0;
  virtual void Release() = 0;

 protected:
  ~DiagnosticsObject() = default;
};

struct AssertDialogEnabledRecord {
  SingletonHeader header;
  uint32_t enabled;  // 1 shows the dialog; anything else answers kAssertBreak at once
};

struct AssertWaitCallbackRecord {
  SingletonHeader header;
  AssertWaitCallback callback;
  uint32_t argument;
};

struct AssertHandlerSlotRecord {
  SingletonHeader header;
  AssertHandler handler;
  uint32_t context;
};

struct DiagnosticsFlagRecord {
  SingletonHeader header;
  uint8_t flag;
};

struct DiagnosticsObjectSlotRecord {
  SingletonHeader header;
  DiagnosticsObject* object;
  uint32_t word;
};

// Every payload starts right after the header, on every target.
static_assert(offsetof(AssertDialogEnabledRecord, enabled) == sizeof(SingletonHeader));
static_assert(offsetof(AssertWaitCallbackRecord, callback) == sizeof(SingletonHeader));
static_assert(offsetof(AssertWaitCallbackRecord, argument) ==
              sizeof(SingletonHeader) + sizeof(void*));
static_assert(offsetof(AssertHandlerSlotRecord, handler) == sizeof(SingletonHeader));
static_assert(offsetof(AssertHandlerSlotRecord, context) ==
              sizeof(SingletonHeader) + sizeof(void*));
static_assert(offsetof(DiagnosticsFlagRecord, flag) == sizeof(SingletonHeader));
static_assert(offsetof(DiagnosticsObjectSlotRecord, object) == sizeof(SingletonHeader));
static_assert(offsetof(DiagnosticsObjectSlotRecord, word) ==
              sizeof(SingletonHeader) + sizeof(void*));

// The shared layout of the 32-bit build, field by field.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SingletonHeader, next) == 0);
static_assert(offsetof(SingletonHeader, prev) == 4);
static_assert(offsetof(SingletonHeader, id) == 8);
static_assert(offsetof(SingletonHeader, refCount) == 12);
static_assert(offsetof(AssertDialogEnabledRecord, enabled) == 16);
static_assert(sizeof(AssertDialogEnabledRecord::enabled) == 4);
static_assert(offsetof(AssertWaitCallbackRecord, callback) == 16);
static_assert(sizeof(AssertWaitCallbackRecord::callback) == 4);
static_assert(offsetof(AssertWaitCallbackRecord, argument) == 20);
static_assert(sizeof(AssertWaitCallbackRecord::argument) == 4);
static_assert(offsetof(AssertHandlerSlotRecord, handler) == 16);
static_assert(sizeof(AssertHandlerSlotRecord::handler) == 4);
static_assert(offsetof(AssertHandlerSlotRecord, context) == 20);
static_assert(sizeof(AssertHandlerSlotRecord::context) == 4);
static_assert(offsetof(DiagnosticsFlagRecord, flag) == 16);
static_assert(sizeof(DiagnosticsFlagRecord::flag) == 1);
static_assert(offsetof(DiagnosticsObjectSlotRecord, object) == 16);
static_assert(sizeof(DiagnosticsObjectSlotRecord::object) == 4);
static_assert(offsetof(DiagnosticsObjectSlotRecord, word) == 20);
static_assert(sizeof(DiagnosticsObjectSlotRecord::word) == 4);
#endif

// The six records, in the order the start-up fetches them.
enum class DiagnosticsSingleton {
  kAssertDialogEnabled,
  kAssertWaitCallback,
  kDiagnosticsObjectSlotA,
  kDiagnosticsObjectSlotB,
  kAssertHandlerSlot,
  kDiagnosticsFlag,
};

// Finds the record in the registry, or creates it in this module's static storage with
// its initial payload, and keeps it in this module's pointer. True when this module
// holds a reference; one held already is kept as it is (no second reference).
bool FetchDiagnosticsSingleton(DiagnosticsSingleton which);
// Drops this module's reference; nothing when it holds none. The pointer is cleared
// when it names another module's record, and kept on a record in this module's own
// storage, which lives as long as this module's code and may still be in use by other
// modules. For an object slot, the release of the process's last reference also drops
// the object held there.
void ReleaseDiagnosticsSingleton(DiagnosticsSingleton which);
// All six in start-up order, or released in the reverse order. Returns how many are set.
int FetchDiagnosticsSingletons();
void ReleaseDiagnosticsSingletons();

// This module's pointers: null until fetched, when the fetch failed, and after the
// release of another module's record.
AssertDialogEnabledRecord* AssertDialogEnabledEntry();
AssertWaitCallbackRecord* AssertWaitCallbackEntry();
AssertHandlerSlotRecord* AssertHandlerSlotEntry();
DiagnosticsFlagRecord* DiagnosticsFlagEntry();
DiagnosticsObjectSlotRecord* DiagnosticsObjectSlotAEntry();
DiagnosticsObjectSlotRecord* DiagnosticsObjectSlotBEntry();

// The payloads as the dialog reads them: other modules may write them at any time, so
// each field is read and written whole. A missing record reads as its initial payload;
// the setters answer false when there is no record to write.
uint32_t AssertDialogEnabledSetting();
bool SetAssertDialogEnabled(uint32_t enabled);
AssertWaitCallback CurrentAssertWaitCallback(uint32_t* argument);
bool SetAssertWaitCallback(AssertWaitCallback callback, uint32_t argument);

}  // namespace Qo
