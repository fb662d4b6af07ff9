// A peer written from the records' published tables alone, not from the library's
// headers: six records of a 16-byte header (next, prev, id, reference count; two
// pointers wider on a 64-bit build) and a payload right after it. It reaches the
// records only through the registry, whose own interface it shares.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/single_mgr.h"

#if defined(_WIN32)
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr size_t kPayload = 2 * sizeof(void*) + 8;         // 16 on the 32-bit build
constexpr size_t kSecondField = kPayload + sizeof(void*);  // 20 on the 32-bit build

using Handler = int32_t (*)(const char* caption, const char* message);
using WaitCallback = void (*)(uint32_t argument);

// An object that the slot's last holder drops through its second virtual operation.
struct PeerObject {
  virtual void First() { ++firsts; }
  virtual void Second() { ++drops; }
  int firsts = 0;
  int drops = 0;
};
PeerObject gObject;

// Any module's object is dropped through the second entry of its virtual table, with
// the platform's member-call convention.
#if defined(_WIN32) && defined(__i386__)
using VirtualOperation = void(__attribute__((thiscall)) *)(void* self);
#else
using VirtualOperation = void (*)(void* self);
#endif
void CallSecondVirtual(void* object) {
  void** table = *static_cast<void***>(object);
  reinterpret_cast<VirtualOperation>(table[1])(object);
}

template <typename T>
T Read(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}
template <typename T>
void Write(void* record, size_t offset, T value) {
  std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

int32_t PeerHandler(const char*, const char*) {
  return 1;
}

uint32_t gCallbackCalls = 0;
uint32_t gCallbackArgument = 0;
void PeerCallback(uint32_t argument) {
  ++gCallbackCalls;
  gCallbackArgument = argument;
}

int gFactoryCalls = 0;
alignas(8) unsigned char gStorage[6][kSecondField + sizeof(void*)];

// Initial payloads, by the table: setting 1; callback and argument 0; this module's
// handler and context 0; flag 0; object and word 0.
void* Create(int index, void (*init)(void*)) {
  ++gFactoryCalls;
  void* record = gStorage[index];
  std::memset(record, 0, sizeof gStorage[index]);
  init(record);
  return record;
}
void* CreateEnabled() {
  return Create(0, [](void* r) { Write<uint32_t>(r, kPayload, 1); });
}
void* CreateCallback() {
  return Create(1, [](void*) {});
}
void* CreateHandler() {
  return Create(2, [](void* r) { Write<Handler>(r, kPayload, PeerHandler); });
}
void* CreateFlag() {
  return Create(3, [](void*) {});
}
void* CreateSlotA() {
  return Create(4, [](void*) {});
}
void* CreateSlotB() {
  return Create(5, [](void*) {});
}

Qo::SingletonFactory FactoryOf(uint32_t id) {
  switch (id) {
    case 15615573u:
      return CreateEnabled;
    case 2450108056u:
      return CreateCallback;
    case 194460365u:
      return CreateHandler;
    case 194459706u:
      return CreateFlag;
    case 4003759587u:
      return CreateSlotA;
    case 245663238u:
      return CreateSlotB;
  }
  return nullptr;
}

}  // namespace

MODULE_EXPORT void* PeerFetch(uint32_t id) {
  return Qo::SingleMgr::Get(id, FactoryOf(id));
}
MODULE_EXPORT bool PeerRelease(void* record) {
  auto* header = static_cast<Qo::SingletonHeader*>(record);
  uint32_t id = Read<uint32_t>(record, 2 * sizeof(void*));
  bool last = Qo::SingleMgr::Release(header);
  if (last && (id == 4003759587u || id == 245663238u)) {
    if (void* object = Read<void*>(record, kPayload)) CallSecondVirtual(object);
  }
  return last;
}
MODULE_EXPORT int PeerFactoryCalls() {
  return gFactoryCalls;
}

MODULE_EXPORT uint32_t PeerReadU32(void* record, int field) {
  return Read<uint32_t>(record, field == 0 ? kPayload : kSecondField);
}
MODULE_EXPORT uint8_t PeerReadU8(void* record) {
  return Read<uint8_t>(record, kPayload);
}
MODULE_EXPORT void* PeerReadPointer(void* record) {
  return Read<void*>(record, kPayload);
}
MODULE_EXPORT uint32_t PeerReadId(void* record) {
  return Read<uint32_t>(record, 2 * sizeof(void*));
}
MODULE_EXPORT uint32_t PeerReadRefCount(void* record) {
  return Read<uint32_t>(record, 2 * sizeof(void*) + 4);
}

MODULE_EXPORT void PeerSetEnabled(void* record, uint32_t value) {
  Write<uint32_t>(record, kPayload, value);
}
MODULE_EXPORT void PeerSetCallback(void* record, uint32_t argument) {
  Write<uint32_t>(record, kSecondField, argument);
  Write<WaitCallback>(record, kPayload, PeerCallback);
}
MODULE_EXPORT uint32_t PeerCallbackCalls() {
  return gCallbackCalls;
}
MODULE_EXPORT uint32_t PeerCallbackArgument() {
  return gCallbackArgument;
}
MODULE_EXPORT void* PeerHandlerAddress() {
  return reinterpret_cast<void*>(PeerHandler);
}
// Calls the handler the record holds, as any module asserting would.
MODULE_EXPORT int32_t PeerCallHandler(void* record, const char* caption, const char* message) {
  return Read<Handler>(record, kPayload)(caption, message);
}
MODULE_EXPORT void PeerHoldObject(void* record, uint32_t word) {
  Write<PeerObject*>(record, kPayload, &gObject);
  Write<uint32_t>(record, kSecondField, word);
}
MODULE_EXPORT int PeerObjectDrops() {
  return gObject.drops;
}
