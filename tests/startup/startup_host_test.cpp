// A program with the start-up sequence and a module loaded into it: the module finds the
// program's diagnostics records, and the program keeps them working after the module's
// unload.
#include <gtest/gtest.h>

#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "startup/startup_sequence.h"

namespace {

TEST(StartupHost, ModuleFindsTheProgramsRecordsAndLeavesThemWorking) {
  const uint32_t before = Qo::AssertDialogEnabledSetting();
  Qo::Platform::ModuleHandle module = Qo::Platform::ModuleLoad(QO_STARTUP_MODULE_A);
  ASSERT_NE(module, nullptr);
  auto fn = [&](const char* name) { return Qo::Platform::ModuleSymbol(module, name); };
  auto dialogEntry = reinterpret_cast<void* (*)()>(fn("ModuleDialogEntry"));
  auto flagEntry = reinterpret_cast<void* (*)()>(fn("ModuleFlagEntry"));
  auto setEnabled = reinterpret_cast<bool (*)(uint32_t)>(fn("ModuleSetDialogEnabled"));
  ASSERT_TRUE(dialogEntry && flagEntry && setEnabled);
  ASSERT_NE(Qo::AssertDialogEnabledEntry(), nullptr);
  EXPECT_EQ(dialogEntry(), Qo::AssertDialogEnabledEntry());
  EXPECT_EQ(flagEntry(), Qo::DiagnosticsFlagEntry());

  ASSERT_TRUE(setEnabled(7));
  EXPECT_EQ(Qo::AssertDialogEnabledSetting(), 7u);
  Qo::Platform::ModuleFree(module);

  EXPECT_EQ(Qo::AssertDialogEnabledSetting(), 7u);
  EXPECT_TRUE(Qo::SetAssertDialogEnabled(before));
  EXPECT_EQ(Qo::AssertDialogEnabledSetting(), before);
}

}  // namespace
