// The POSIX stand-in for the shell: xdg-open from PATH (here the URL recorder). It says
// whether the opener could be started, without waiting for it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ShellOpen : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::absolute("shell_runs") / info->name();
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directories(dir));
    log = dir / "urls.txt";
    ASSERT_TRUE(Qo::Platform::EnvSet("QO_URL_LOG", log.string().c_str()));
    ASSERT_TRUE(Qo::Platform::EnvSet("PATH", QO_OPENER_DIR));
  }
  void TearDown() override {
    std::signal(SIGCHLD, SIG_DFL);
    Qo::Platform::EnvSet("QO_URL_GATE", nullptr);
  }

  // The opener runs on its own after the call: waits for its record to read `expected`.
  bool AwaitLog(const std::string& expected) {
    const uint32_t start = Qo::Platform::TickCount();
    while (ReadFile(log) != expected) {
      if (Qo::Platform::TickCount() - start > 60000) return false;
      Qo::Platform::SleepMs(10);
    }
    return true;
  }

  fs::path dir;
  fs::path log;
};

TEST_F(ShellOpen, ReturnsWhileTheOpenerKeepsRunning) {
  QoTest::Gate gate('o');
  ASSERT_TRUE(Qo::Platform::EnvSet("QO_URL_GATE", gate.Name()));
  EXPECT_GT(Qo::Platform::ShellOpen(u"http://help.example/a\u00e9b/"), 32);
  // The opener goes on only once the gate opens, below. Had the call waited for it, it
  // would have come back after the opener gave up and said so.
  const std::string address =
      "http://help.example/a\xc3\xa9"
      "b/";
  const std::string early = ReadFile(log);
  EXPECT_TRUE(early.empty() || early == address + "\n") << early;
  gate.Open();
  EXPECT_TRUE(AwaitLog(address + "\nreleased\n")) << ReadFile(log);
}

// With SIGCHLD ignored the system reaps children itself and waitpid fails with ECHILD:
// the call must still come back, with the opener's outcome.
TEST_F(ShellOpen, ComesBackWithSigchldIgnored) {
  ASSERT_NE(std::signal(SIGCHLD, SIG_IGN), SIG_ERR);
  EXPECT_GT(Qo::Platform::ShellOpen(u"http://help.example/ignored"), 32);
  EXPECT_TRUE(AwaitLog("http://help.example/ignored\n"));

  ASSERT_TRUE(Qo::Platform::EnvSet("PATH", dir.string().c_str()));  // no opener here
  EXPECT_EQ(Qo::Platform::ShellOpen(u"http://help.example/none"), 31);
}

TEST_F(ShellOpen, AnOpenerThatCannotBeStartedIsAFailure) {
  fs::path none = dir / "none";
  fs::path locked = dir / "locked";
  fs::create_directories(none);
  fs::create_directories(locked);
  fs::copy_file(fs::path(QO_OPENER_DIR) / "xdg-open", locked / "xdg-open");
  fs::permissions(locked / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& path : {none, locked}) {
    ASSERT_TRUE(Qo::Platform::EnvSet("PATH", path.string().c_str()));
    EXPECT_EQ(Qo::Platform::ShellOpen(u"http://help.example/x"), 31) << path;
  }
  // Later entries of PATH are searched.
  const std::string both = none.string() + ":" + locked.string() + ":" + QO_OPENER_DIR;
  ASSERT_TRUE(Qo::Platform::EnvSet("PATH", both.c_str()));
  EXPECT_GT(Qo::Platform::ShellOpen(u"http://help.example/found"), 32);
  EXPECT_TRUE(AwaitLog("http://help.example/found\n"));
}

}  // namespace
