// The sequence as a list, and the step that looks up a system function that may be
// missing. This program links the start-up like any module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "startup/expected_order.h"

namespace {

TEST(StartupSequence, ListsThePartsOrderAndWhichStepsTearDown) {
  std::vector<std::string> builds, teardowns;
  for (const Qo::StartupStep& step : Qo::StartupSequence()) {
    builds.push_back(step.name);
    if (step.teardown) teardowns.insert(teardowns.begin(), step.name);
  }
  EXPECT_EQ(builds, QoTest::ExpectedBuilds());
  EXPECT_EQ(teardowns, QoTest::ExpectedTeardowns());
}

TEST(StartupSequence, MissingLibraryOrFunctionLeavesNullPointers) {
  Qo::SystemFunction missing = Qo::LoadSystemFunction("qo_no_such_library.dll", "ReadDirectoryChangesW");
  EXPECT_EQ(missing.module, nullptr);
  EXPECT_EQ(missing.address, nullptr);
#if defined(_WIN32)
  Qo::SystemFunction noFunction = Qo::LoadSystemFunction("kernel32.dll", "QoNoSuchFunction");
  EXPECT_NE(noFunction.module, nullptr);
  EXPECT_EQ(noFunction.address, nullptr);
  Qo::Platform::ModuleFree(noFunction.module);
  EXPECT_NE(Qo::DirectoryChangesFunction(), nullptr);
#else
  EXPECT_EQ(Qo::DirectoryChangesFunction(), nullptr);  // and start-up went on
#endif
}

struct HashCase {
  const char* text;
  int32_t mode;
  uint32_t expected;
};

TEST(HashText8, CaseModesAndSignExtension) {
  // FNV-1 by hand: h = h * 0x01000193 ^ unit, from 0x811C9DC5.
  auto fnv = [](std::initializer_list<uint32_t> units) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t u : units) h = (h * 0x01000193u) ^ u;
    return h;
  };
  const HashCase cases[] = {
      {"", Qo::kHashCaseLower, 0x811C9DC5u},
      {"Ab", Qo::kHashCaseExact, fnv({'A', 'b'})},
      {"Ab", Qo::kHashCaseLower, fnv({'a', 'b'})},
      {"Ab", Qo::kHashCaseUpper, fnv({'A', 'B'})},
      {"\xC9z", Qo::kHashCaseExact, fnv({0xC9u, 'z'})},              // zero-extended
      {"\xC9z", Qo::kHashCaseLower, fnv({0xFFFFFFC9u, 'z'})},        // sign-extended, not folded
      {"\xC9z", Qo::kHashCaseUpper, fnv({0xFFFFFFC9u, 'Z'})},
      {"Ab", 3, 0x811C9DC5u},                                         // unknown mode: the seed
      {"Ab", -1, 0x811C9DC5u},
  };
  for (const HashCase& c : cases)
    EXPECT_EQ(Qo::HashText8(c.text, 0x811C9DC5u, c.mode), c.expected) << c.text << " " << c.mode;
  EXPECT_EQ(Qo::HashText8("Ab", 7u, 9), 7u);
  EXPECT_EQ(Qo::gAlertHash, fnv({'a', 'l', 'e', 'r', 't'}));
}

}  // namespace
