// The start-up sequence in loadable modules: its order from load to unload, two modules
// sharing the diagnostics records, and a system function that is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "startup/expected_order.h"

namespace {

using Qo::Platform::ModuleHandle;

struct Module {
  explicit Module(const char* path) : handle(Qo::Platform::ModuleLoad(path)) {}
  ~Module() { Unload(); }
  void Unload() {
    if (handle) Qo::Platform::ModuleFree(handle);
    handle = nullptr;
  }
  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(Qo::Platform::ModuleSymbol(handle, name));
  }
  ModuleHandle handle;
};

// What the module recorded while it loaded.
std::vector<std::string> BuildsOf(Module& module) {
  auto trace = module.Fn<int (*)(const char**, bool*, int)>("ModuleTrace");
  const char* steps[64];
  bool teardowns[64];
  const int count = trace(steps, teardowns, 64);
  std::vector<Qo::StartupTraceEvent> events;
  for (int i = 0; i < count; ++i) events.push_back({steps[i], teardowns[i]});
  return QoTest::BuildsOf(events);
}

std::vector<std::string> gTeardowns;
bool gEnded = false;
void RecordTeardown(const char* step, bool teardown) {
  if (!step) {
    gEnded = true;
    return;
  }
  if (teardown) gTeardowns.push_back(step);
}

// Unloads the module with the hook set and checks every teardown ran, in order, to the end.
void ExpectFullTeardownOnUnload(Module& module) {
  gTeardowns.clear();
  gEnded = false;
  module.Fn<void (*)(Qo::StartupTraceHook)>("ModuleSetTraceHook")(RecordTeardown);
  module.Unload();
  EXPECT_TRUE(gEnded);
  EXPECT_EQ(gTeardowns, QoTest::ExpectedTeardowns());
}

TEST(StartupModule, BuildsOnLoadAndTearsDownInReverseOnUnload) {
  Module module(QO_STARTUP_MODULE_A);
  ASSERT_NE(module.handle, nullptr);
  EXPECT_EQ(BuildsOf(module), QoTest::ExpectedBuilds());
  EXPECT_TRUE(module.Fn<bool (*)()>("ModuleOwnsHeap")());
#if defined(_WIN32)
  EXPECT_NE(module.Fn<void* (*)()>("ModuleDirectoryChanges")(), nullptr);
#endif

  ExpectFullTeardownOnUnload(module);
}

// A directory-change function the system lacks: start-up goes on to its last step with
// a null pointer, and the module still tears down in full.
TEST(StartupModule, MissingDirectoryChangeFunctionLeavesNullAndCompletes) {
  Module module(QO_STARTUP_MODULE_MISSING);
  ASSERT_NE(module.handle, nullptr);
  EXPECT_EQ(BuildsOf(module), QoTest::ExpectedBuilds());
  EXPECT_EQ(module.Fn<void* (*)()>("ModuleDirectoryChanges")(), nullptr);

  ExpectFullTeardownOnUnload(module);
}

// The registry's published root address for this process.
std::string RootVariable() {
  char name[64];
  std::snprintf(name, sizeof name, "SingleMgrMutex%08x",
                static_cast<unsigned>(Qo::Platform::CurrentProcessId()));
  return name;
}

// Start-up could not attach (a published address of zero refuses every attach); a
// later fetch of the records attached the module. Its unload still detaches it, so
// the root it made goes and is no longer published.
TEST(StartupModule, AttachmentMadeAfterStartUpIsDroppedOnUnload) {
  const std::string variable = RootVariable();
  char text[32];
  ASSERT_EQ(Qo::Platform::EnvGet(variable.c_str(), text, sizeof text), 0);
  ASSERT_TRUE(Qo::Platform::EnvSet(variable.c_str(), "0"));
  Module module(QO_STARTUP_MODULE_A);
  ASSERT_TRUE(Qo::Platform::EnvSet(variable.c_str(), nullptr));
  ASSERT_NE(module.handle, nullptr);
  EXPECT_EQ(module.Fn<void* (*)()>("ModuleDialogEntry")(), nullptr);

  EXPECT_EQ(module.Fn<int (*)()>("ModuleFetchRecords")(), 6);
  EXPECT_NE(Qo::Platform::EnvGet(variable.c_str(), text, sizeof text), 0);
  ExpectFullTeardownOnUnload(module);
  EXPECT_EQ(Qo::Platform::EnvGet(variable.c_str(), text, sizeof text), 0);
}

// The second module finds the records the first one built: its pointers are the first
// module's, so its own factories never ran, and it takes the first one's clock
// frequencies instead of measuring. The second goes first, and the first keeps
// working until it goes too.
// Never the creator first: the records and installed handler belong to the module that made them.
TEST(TwoModules, SecondFindsTheFirstsRecordsAndGoesFirst) {
  Module first(QO_STARTUP_MODULE_A);
  Module second(QO_STARTUP_MODULE_B);
  ASSERT_NE(first.handle, nullptr);
  ASSERT_NE(second.handle, nullptr);
  for (const char* entry : {"ModuleDialogEntry", "ModuleFlagEntry"}) {
    void* mine = first.Fn<void* (*)()>(entry)();
    ASSERT_NE(mine, nullptr) << entry;
    EXPECT_EQ(second.Fn<void* (*)()>(entry)(), mine) << entry;
  }

  // The clocks were measured once, by the first module; the second took its values.
  uint64_t firstPerf = 0, firstCycle = 0, secondPerf = 0, secondCycle = 0;
  first.Fn<void (*)(uint64_t*, uint64_t*)>("ModuleTimerFrequencies")(&firstPerf, &firstCycle);
  second.Fn<void (*)(uint64_t*, uint64_t*)>("ModuleTimerFrequencies")(&secondPerf, &secondCycle);
  EXPECT_GT(firstCycle, 0u);
  EXPECT_EQ(secondPerf, firstPerf);
  EXPECT_EQ(secondCycle, firstCycle);

  ASSERT_TRUE(second.Fn<bool (*)(uint32_t)>("ModuleSetDialogEnabled")(7));
  EXPECT_EQ(first.Fn<uint32_t (*)()>("ModuleDialogEnabled")(), 7u);
  second.Unload();
  EXPECT_EQ(first.Fn<uint32_t (*)()>("ModuleDialogEnabled")(), 7u);
  EXPECT_TRUE(first.Fn<bool (*)(uint32_t)>("ModuleSetDialogEnabled")(1));
  EXPECT_EQ(first.Fn<uint32_t (*)()>("ModuleDialogEnabled")(), 1u);

  ExpectFullTeardownOnUnload(first);
}

}  // namespace
