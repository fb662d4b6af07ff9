// Two modules in one process share the six diagnostics records: a second copy of the
// library, and a peer that knows the records only from their published layout.
#include <gtest/gtest.h>

#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace Qo {
namespace {

struct Module {
  explicit Module(const char* path) : handle(Platform::ModuleLoad(path)) {}
  ~Module() {
    if (handle) Platform::ModuleFree(handle);
  }
  Platform::ModuleHandle handle;
  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(Platform::ModuleSymbol(handle, name));
  }
  int (*fetch)() = Fn<int (*)()>("ModuleFetch");
  void (*release)() = Fn<void (*)()>("ModuleRelease");
  void* (*entry)(int) = Fn<void* (*)(int)>("ModuleEntry");
  bool (*setDialogEnabled)(uint32_t) = Fn<bool (*)(uint32_t)>("ModuleSetDialogEnabled");
  int32_t (*showAssert)(const char*, const char*) =
      Fn<int32_t (*)(const char*, const char*)>("ModuleShowAssert");
  void (*setBoxHook)(Platform::MessageBoxHook) =
      Fn<void (*)(Platform::MessageBoxHook)>("ModuleSetBoxHook");
  int32_t (*refs)() = Fn<int32_t (*)()>("ModuleRefs");
  void (*detach)() = Fn<void (*)()>("ModuleDetach");

  void* (*peerFetch)(uint32_t) = Fn<void* (*)(uint32_t)>("PeerFetch");
  bool (*peerRelease)(void*) = Fn<bool (*)(void*)>("PeerRelease");
  int (*peerFactoryCalls)() = Fn<int (*)()>("PeerFactoryCalls");
  uint32_t (*peerReadU32)(void*, int) = Fn<uint32_t (*)(void*, int)>("PeerReadU32");
  uint8_t (*peerReadU8)(void*) = Fn<uint8_t (*)(void*)>("PeerReadU8");
  void* (*peerReadPointer)(void*) = Fn<void* (*)(void*)>("PeerReadPointer");
  uint32_t (*peerReadId)(void*) = Fn<uint32_t (*)(void*)>("PeerReadId");
  uint32_t (*peerReadRefCount)(void*) = Fn<uint32_t (*)(void*)>("PeerReadRefCount");
  void (*peerSetEnabled)(void*, uint32_t) = Fn<void (*)(void*, uint32_t)>("PeerSetEnabled");
  void (*peerSetCallback)(void*, uint32_t) = Fn<void (*)(void*, uint32_t)>("PeerSetCallback");
  uint32_t (*peerCallbackCalls)() = Fn<uint32_t (*)()>("PeerCallbackCalls");
  uint32_t (*peerCallbackArgument)() = Fn<uint32_t (*)()>("PeerCallbackArgument");
  void* (*peerHandlerAddress)() = Fn<void* (*)()>("PeerHandlerAddress");
  int32_t (*peerCallHandler)(void*, const char*, const char*) =
      Fn<int32_t (*)(void*, const char*, const char*)>("PeerCallHandler");
  void (*peerHoldObject)(void*, uint32_t) = Fn<void (*)(void*, uint32_t)>("PeerHoldObject");
  int (*peerObjectDrops)() = Fn<int (*)()>("PeerObjectDrops");
};

// Each module's box answers with its own number, so a result tells whose box it was.
int gProgramBoxes = 0;
int gModuleBoxes = 0;
int ProgramBox(const char*, const char*, uint32_t) {
  ++gProgramBoxes;
  return Platform::kAnswerIgnore;  // kAssertIgnore
}
int ModuleBox(const char*, const char*, uint32_t) {
  ++gModuleBoxes;
  return Platform::kAnswerIgnore;
}

SingletonHeader* ProgramEntry(DiagnosticsSingleton which) {
  switch (which) {
    case DiagnosticsSingleton::kAssertDialogEnabled:
      return &AssertDialogEnabledEntry()->header;
    case DiagnosticsSingleton::kAssertWaitCallback:
      return &AssertWaitCallbackEntry()->header;
    case DiagnosticsSingleton::kDiagnosticsObjectSlotA:
      return &DiagnosticsObjectSlotAEntry()->header;
    case DiagnosticsSingleton::kDiagnosticsObjectSlotB:
      return &DiagnosticsObjectSlotBEntry()->header;
    case DiagnosticsSingleton::kAssertHandlerSlot:
      return &AssertHandlerSlotEntry()->header;
    case DiagnosticsSingleton::kDiagnosticsFlag:
      break;
  }
  return &DiagnosticsFlagEntry()->header;
}

constexpr uint32_t kIds[6] = {15615573u,  2450108056u, 4003759587u,
                              245663238u, 194460365u,  194459706u};  // in enum order

struct CountingObject final : DiagnosticsObject {
  void Retain() override {}
  void Release() override { ++releases; }
  int releases = 0;
};

class TwoModules : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mod.handle, nullptr);
    ASSERT_NE(mod.peerObjectDrops, nullptr);
    gProgramBoxes = gModuleBoxes = 0;
    Platform::MessageBoxSetTestHook(ProgramBox);
    mod.setBoxHook(ModuleBox);
  }
  void TearDown() override {
    Platform::MessageBoxSetTestHook(nullptr);
    // Each side's first fetch attached it to the registry.
    SingleMgr::Detach();
    mod.detach();
    EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
    EXPECT_EQ(mod.refs(), 0);
  }
  Module mod{QO_DIAGNOSTICS_MODULE};
};

TEST_F(TwoModules, SecondModuleFindsTheFirstsRecordsAndSharesTheSetting) {
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  ASSERT_EQ(mod.fetch(), 6);
  for (int i = 0; i < 6; ++i) {
    auto which = static_cast<DiagnosticsSingleton>(i);
    // The same record, so the module's factory did not build one of its own.
    EXPECT_EQ(mod.entry(i), ProgramEntry(which)) << i;
    EXPECT_EQ(ProgramEntry(which)->id, kIds[i]);
    EXPECT_EQ(ProgramEntry(which)->refCount.load(), 2u);
  }

  // Switched off in one module, off in the other; and back.
  ASSERT_TRUE(mod.setDialogEnabled(0));
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertBreak);
  EXPECT_EQ(gProgramBoxes, 0);
  ASSERT_TRUE(SetAssertDialogEnabled(1));
  EXPECT_EQ(mod.showAssert("Assertion", "x"), kAssertIgnore);
  EXPECT_EQ(gModuleBoxes, 1);
  ASSERT_TRUE(SetAssertDialogEnabled(0));
  EXPECT_EQ(mod.showAssert("Assertion", "x"), kAssertBreak);
  EXPECT_EQ(gModuleBoxes, 1);

  // The program lets go first: the object in slot A lives on until the module, holding
  // the last reference, drops it.
  CountingObject object;
  DiagnosticsObjectSlotAEntry()->object = &object;
  ReleaseDiagnosticsSingletons();
  EXPECT_EQ(object.releases, 0);
  mod.release();
  EXPECT_EQ(object.releases, 1);
}

// The program has run its exit functions while the module still holds the records, which
// live in the program's storage. An assertion in the module reaches the program's handler
// through the slot, and that handler still reads what the module set.
TEST_F(TwoModules, TheProgramsHandlerReadsItsRecordsAfterTheProgramLetGo) {
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  ASSERT_EQ(mod.fetch(), 6);
  void* handler = mod.entry(static_cast<int>(DiagnosticsSingleton::kAssertHandlerSlot));
  void* callback = mod.entry(static_cast<int>(DiagnosticsSingleton::kAssertWaitCallback));
  ASSERT_TRUE(mod.setDialogEnabled(0));
  ReleaseDiagnosticsSingletons();

  EXPECT_EQ(mod.peerCallHandler(handler, "Assertion", "x"), kAssertBreak);
  EXPECT_EQ(gProgramBoxes + gModuleBoxes, 0);
  ASSERT_TRUE(mod.setDialogEnabled(1));
  const uint32_t calls = mod.peerCallbackCalls();
  mod.peerSetCallback(callback, 9);
  EXPECT_EQ(mod.peerCallHandler(handler, "Assertion", "x"), kAssertIgnore);
  EXPECT_EQ(gProgramBoxes, 1);
  EXPECT_GT(mod.peerCallbackCalls(), calls);
  mod.release();
}

TEST_F(TwoModules, PeerFromThePublishedLayoutReadsAndWritesTheSameFields) {
  // The program's records, as the peer reads them.
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  const int calls = mod.peerFactoryCalls();
  void* peer[6];
  for (int i = 0; i < 6; ++i) {
    peer[i] = mod.peerFetch(kIds[i]);
    EXPECT_EQ(peer[i], ProgramEntry(static_cast<DiagnosticsSingleton>(i)));
    EXPECT_EQ(mod.peerReadId(peer[i]), kIds[i]);
    EXPECT_EQ(mod.peerReadRefCount(peer[i]), 2u);
  }
  EXPECT_EQ(mod.peerFactoryCalls(), calls);
  void* enabled = peer[0];
  void* callback = peer[1];
  void* slotA = peer[2];
  void* slotB = peer[3];
  void* handler = peer[4];
  void* flag = peer[5];
  EXPECT_EQ(mod.peerReadU32(enabled, 0), 1u);
  EXPECT_EQ(mod.peerReadPointer(callback), nullptr);
  EXPECT_EQ(mod.peerReadU32(callback, 1), 0u);
  EXPECT_EQ(mod.peerReadPointer(handler), reinterpret_cast<void*>(&ShowAssertDialog));
  EXPECT_EQ(mod.peerReadU32(handler, 1), 0u);
  EXPECT_EQ(mod.peerReadU8(flag), 0);
  for (void* slot : {slotA, slotB}) {
    EXPECT_EQ(mod.peerReadPointer(slot), nullptr);
    EXPECT_EQ(mod.peerReadU32(slot, 1), 0u);
  }
  // The handler in the slot is this program's, called from the peer.
  EXPECT_EQ(mod.peerCallHandler(handler, "Assertion", "x"), kAssertIgnore);
  EXPECT_EQ(gProgramBoxes, 1);

  // What the peer writes, the program reads: the setting, the wait callback and its
  // argument, and an object that the program, releasing last, drops.
  mod.peerSetEnabled(enabled, 0);
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertBreak);
  mod.peerSetEnabled(enabled, 1);
  mod.peerSetCallback(callback, 0x5eed);
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertIgnore);
  EXPECT_GE(mod.peerCallbackCalls(), 1u);  // at least the call after the box
  EXPECT_EQ(mod.peerCallbackArgument(), 0x5eedu);
  mod.peerHoldObject(slotB, 3);
  EXPECT_EQ(DiagnosticsObjectSlotBEntry()->word, 3u);
  for (void* record : peer) EXPECT_FALSE(mod.peerRelease(record));
  EXPECT_EQ(mod.peerObjectDrops(), 0);
  ReleaseDiagnosticsSingletons();
  EXPECT_EQ(mod.peerObjectDrops(), 1);
}

TEST_F(TwoModules, PeerBuildsTheRecordsAndTheProgramUsesThem) {
  const int calls = mod.peerFactoryCalls();
  void* peer[6];
  for (int i = 0; i < 6; ++i) ASSERT_NE(peer[i] = mod.peerFetch(kIds[i]), nullptr);
  EXPECT_EQ(mod.peerFactoryCalls(), calls + 6);
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ProgramEntry(static_cast<DiagnosticsSingleton>(i)), peer[i]) << i;

  EXPECT_EQ(AssertDialogEnabledSetting(), 1u);
  EXPECT_EQ(reinterpret_cast<void*>(AssertHandlerSlotEntry()->handler), mod.peerHandlerAddress());
  EXPECT_EQ(AssertHandlerSlotEntry()->context, 0u);
  uint32_t argument = 1;
  EXPECT_EQ(CurrentAssertWaitCallback(&argument), nullptr);
  EXPECT_EQ(argument, 0u);
  EXPECT_EQ(DiagnosticsFlagEntry()->flag, 0);
  EXPECT_EQ(DiagnosticsObjectSlotAEntry()->object, nullptr);

  // The program holds an object in the peer's slot A; the peer, releasing last, drops it
  // through the object's second virtual operation.
  CountingObject object;
  DiagnosticsObjectSlotAEntry()->object = &object;
  ReleaseDiagnosticsSingletons();
  EXPECT_EQ(object.releases, 0);
  for (void* record : peer) EXPECT_TRUE(mod.peerRelease(record));
  EXPECT_EQ(object.releases, 1);
}

}  // namespace
}  // namespace Qo
