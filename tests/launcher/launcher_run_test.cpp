// The launcher run end to end, as separate processes: mutex_holder or fake_game stands
// in for the game, url_recorder for the desktop's handler of web addresses (registered
// as the http handler in the Wine prefix; natively the `xdg-open` on the launcher's
// PATH). On Windows builds the launcher gets its bytes through CreateProcessA unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "support/child.h"
#include "thread/mutex.h"

namespace fs = std::filesystem;
using Qo::Platform::ProcessHandle;
using Qo::Platform::WaitResult;

namespace {

const std::string kHelpAddress = std::string("http://") + QO_HELP_HOST +
                                 "/en/article/where-can-i-find-the-quorvel-recovery-app/";
const char kGameMutex[] = "Global\\Quorvel";
constexpr int32_t kHandOff = -1;  // 0xFFFFFFFF as the process exit status

#ifdef _WIN32
constexpr bool kHasWindows = true;
#else
constexpr bool kHasWindows = false;
#endif

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits up to `ms` for `path` to hold something and returns its bytes in `*bytes`. The
// children rename a complete file into place, but under Wine the renaming handle keeps
// the new name for a moment and readers are refused meanwhile: an empty read means "not
// yet".
bool AwaitFile(const fs::path& path, uint32_t ms, std::string* bytes) {
  const uint32_t start = Qo::Platform::TickCount();
  while ((*bytes = ReadFile(path)).empty()) {
    if (Qo::Platform::TickCount() - start >= ms) return false;
    Qo::Platform::PumpMessages(10);
  }
  return true;
}

#ifdef _WIN32
std::string WindowsPath(const fs::path& path) {
  std::string text = fs::absolute(path).string();
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text[0] == '\\') text.insert(0, "Z:");
  return text;
}

// Imports a registry script through the system's own reg.exe.
bool ImportRegistry(const fs::path& dir, const std::string& body) {
  fs::path script = dir / "handler.reg";
  std::ofstream(script, std::ios::binary) << "REGEDIT4\r\n\r\n" << body;
  const std::string file = WindowsPath(script);
  const char* args[] = {"import", file.c_str()};
  ProcessHandle reg = Qo::Platform::ProcessStart("C:\\windows\\system32\\reg.exe", args, 2);
  int32_t code = -1;
  bool ok =
      reg && Qo::Platform::ProcessWait(reg, 30000, &code) == WaitResult::kObtained && code == 0;
  Qo::Platform::ProcessClose(reg);
  return ok;
}

std::string RegString(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool RegisterRecorder(const fs::path& dir, bool registered) {
  if (!registered)
    return ImportRegistry(
        dir, "[-HKEY_CLASSES_ROOT\\http]\r\n[-HKEY_CURRENT_USER\\Software\\Classes\\http]\r\n");
  std::string command = "\"";
  command += WindowsPath(QO_URL_RECORDER_PATH);
  command += "\" \"%1\"";
  return ImportRegistry(dir,
                        "[HKEY_CLASSES_ROOT\\http]\r\n\"URL Protocol\"=\"\"\r\n\r\n"
                        "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@=\"" +
                            RegString(command) + "\"\r\n");
}
#else
bool RegisterRecorder(const fs::path& dir, bool registered) {
  // The launcher finds the opener on PATH; an empty folder has none.
  fs::path empty = dir / "no-opener";
  fs::create_directories(empty);
  return Qo::Platform::EnvSet("PATH", registered ? QO_OPENER_DIR : empty.string().c_str());
}
#endif

// A launcher that opened the help page ends still owning the game's mutex. The object goes
// with its last handle, but should anything keep a handle open meanwhile (a suite killed
// half-way), the next stand-in game would find it abandoned. Taking that over and letting
// go gives every test a free mutex.
void FreeAbandonedGameMutex() {
  Qo::MutexParameters params(false, kGameMutex);
  Qo::Mutex mutex(&params);
  // -1 when taken over from a dead owner (then owned uncounted), 1 when simply taken.
  if (mutex.Lock(Qo::kTimeoutImmediate) != -2) mutex.Unlock();
}

class LauncherRun : public testing::Test {
 protected:
  void SetUp() override {
    FreeAbandonedGameMutex();
    // On POSIX a socket left by an earlier test's game reads as a busy pipe, not as a
    // missing one: each test starts without.
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::absolute("launcher_runs") / "sockets", error))
      fs::remove(entry, error);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    dir = fs::absolute("launcher_runs") / name;
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directories(dir));
    urlLog = dir / "urls.txt";
    ASSERT_TRUE(Qo::Platform::EnvSet("QO_URL_LOG", urlLog.string().c_str()));
    ASSERT_TRUE(RegisterRecorder(dir, true));
  }

  void TearDown() override { StopChildren(); }

  void StopChildren() {
    for (ProcessHandle child : children) {
      Qo::Platform::ProcessKill(child);
      Qo::Platform::ProcessWait(child, 10000, nullptr);
      Qo::Platform::ProcessClose(child);
    }
    children.clear();
    if (window) Qo::Platform::TestWindowDestroy(window);
    window = nullptr;
  }

  ProcessHandle Keep(ProcessHandle child) {
    if (child) children.push_back(child);
    return child;
  }

  ProcessHandle StartLauncher(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return Qo::Platform::ProcessStart(QO_LAUNCHER_PATH, argv.data(), static_cast<int>(argv.size()));
  }

  // Waits for the launcher and for every process it started (the address handler, which
  // runs on after the launcher) to end, and returns its exit code (or a marker of failure).
  // What the handler records is complete then.
  int32_t FinishLauncher(ProcessHandle launcher) {
    int32_t code = 1001;
    uint32_t start = Qo::Platform::TickCount();
    // Our window, if any, must keep answering while the launcher waits.
    while (Qo::Platform::ProcessWait(launcher, 10, &code) != WaitResult::kObtained) {
      Qo::Platform::PumpMessages(0);
      if (Qo::Platform::TickCount() - start > 60000) {
        Qo::Platform::ProcessKill(launcher);
        code = 1002;
        break;
      }
    }
    start = Qo::Platform::TickCount();
    WaitResult tree;
    while ((tree = Qo::Platform::ProcessTreeWait(launcher, 10)) == WaitResult::kTimeout &&
           Qo::Platform::TickCount() - start < 60000)
      Qo::Platform::PumpMessages(0);
    EXPECT_EQ(tree, WaitResult::kObtained) << "what the launcher started did not end";
    Qo::Platform::ProcessClose(launcher);
    return code;
  }

  // Runs the launcher with `args` to its end and returns its exit code.
  int32_t RunLauncher(const std::vector<std::string>& args) {
    ProcessHandle launcher = StartLauncher(args);
    return launcher ? FinishLauncher(launcher) : 1000;
  }

  // The addresses the handler was asked to open by the launcher runs so far.
  std::vector<std::string> OpenedAddresses() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(urlLog));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Forgets the addresses opened so far.
  void ResetOpened() {
    std::error_code error;
    fs::remove(urlLog, error);
  }

  ProcessHandle StartHolder(int holdMs, bool release) {
    FreeAbandonedGameMutex();
    return Keep(QoTest::StartMutexHolder(kGameMutex, holdMs, release));
  }
  ProcessHandle StartHolder(const QoTest::Gate& gate) {
    FreeAbandonedGameMutex();
    return Keep(QoTest::StartMutexHolder(kGameMutex, gate, true));
  }

  fs::path dir;
  fs::path urlLog;
  std::vector<ProcessHandle> children;
  Qo::Platform::WindowHandle window = nullptr;
};

using Strings = std::vector<std::string>;

// The launcher's mutex and pipe belong to the whole host on POSIX (in the Wine prefix on
// Windows), so suites of other build trees on the same host must not overlap with this
// one: a host-wide mutex of its own takes turns, and a private folder keeps the pipe's
// socket apart.
class OneSuiteAtATime : public testing::Environment {
 public:
  void SetUp() override {
    fs::path sockets = fs::absolute("launcher_runs") / "sockets";
    fs::create_directories(sockets);
    Qo::Platform::EnvSet("TMPDIR", sockets.string().c_str());
    const uint32_t deadline = Qo::Platform::TickCount() + 400000;
    int r = mutex.Lock(deadline);
    if (r == -1) r = mutex.Lock(deadline);  // abandoned by a suite that was killed
    ASSERT_GE(r, 1) << "another build's launcher suite kept running";
    // Wine starts its desktop process when a process first needs it. Started from a
    // launcher, it would join the launcher's job and keep the job from ever emptying:
    // the suite makes it first.
    if (kHasWindows)
      Qo::Platform::TestWindowDestroy(Qo::Platform::TestWindowCreate("desktop", false));
  }
  void TearDown() override {
    if (mutex.GetLockCount() > 0) mutex.Unlock();
  }

 private:
  Qo::MutexParameters params{false, "QoLauncherRunSuite"};
  Qo::Mutex mutex{&params};
};
[[maybe_unused]] const auto* gOneSuiteAtATime =
    testing::AddGlobalTestEnvironment(new OneSuiteAtATime);

TEST_F(LauncherRun, NoGameOpensTheHelpPage) {
  EXPECT_EQ(RunLauncher({}), 0);
  EXPECT_EQ(OpenedAddresses(), Strings{kHelpAddress});
}

TEST_F(LauncherRun, RunningGameGetsTheHandOffAndNoHelpPage) {
  ASSERT_NE(StartHolder(60000, true), nullptr);
  // No switch here: a dashless word, a longer word, and the folded quotes around one.
  for (const Strings& args : {Strings{}, Strings{"-upgradingX"}, Strings{"upgrading"},
                              Strings{"\x93\x96upgrading\x94"}}) {
    EXPECT_EQ(RunLauncher(args), kHandOff) << (args.empty() ? "" : args[0]);
  }
  EXPECT_EQ(OpenedAddresses(), Strings{});
}

TEST_F(LauncherRun, UpgradingWaitsForTheGameThenOpensTheHelpPage) {
  const char* switches[] = {"-upgrading", "/UPGRADING", "-Upgrading:now", "\x96upgrading"};
  char tag = 'a';
  for (const char* option : switches) {
    SCOPED_TRACE(option);
    ResetOpened();
    QoTest::Gate gate(tag++);  // the game ends only once this opens
    ASSERT_TRUE(gate.IsClosed());
    ProcessHandle holder = StartHolder(gate);
    ASSERT_NE(holder, nullptr);
    ProcessHandle launcher = StartLauncher({"first", option});
    ASSERT_NE(launcher, nullptr);
    // While the game runs the launcher must not end. A run without the switch, started
    // after it, does all it does before its wait and more, and ends by itself: it paces
    // the check on a machine of any speed. The waiting launcher must outlast it and then
    // its time again (one that missed the switch ends about with it).
    const uint32_t paceStart = Qo::Platform::TickCount();
    EXPECT_EQ(RunLauncher({"first"}), kHandOff);
    const uint32_t pace = Qo::Platform::TickCount() - paceStart;
    EXPECT_EQ(Qo::Platform::ProcessWait(launcher, pace, nullptr), WaitResult::kTimeout)
        << "ended while the game held its mutex";
    gate.Open();
    EXPECT_EQ(FinishLauncher(launcher), 0);
    EXPECT_EQ(OpenedAddresses(), Strings{kHelpAddress});
    EXPECT_EQ(Qo::Platform::ProcessWait(holder, 20000, nullptr), WaitResult::kObtained);
  }
}

TEST_F(LauncherRun, AbandonedMutexCountsAsNoGame) {
  ProcessHandle holder = StartHolder(500, false);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(Qo::Platform::ProcessWait(holder, 20000, nullptr), WaitResult::kObtained);
  EXPECT_EQ(RunLauncher({}), 0);
  EXPECT_EQ(OpenedAddresses(), Strings{kHelpAddress});
}

TEST_F(LauncherRun, NoHandlerForTheAddressExitsWithMinusOne) {
  ASSERT_TRUE(RegisterRecorder(dir, false));
  int32_t code = RunLauncher({});
  ASSERT_TRUE(RegisterRecorder(dir, true));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(OpenedAddresses(), Strings{});
}

// Whatever the bytes, the run ends on one of its two roads with that road's exit code.
TEST_F(LauncherRun, ArbitraryBytesEndOnARoad) {
  std::mt19937 random(20261216);
  std::vector<std::string> inputs = {"\"",
                                     "\"\"\"",
                                     "a\"b c\"d\"",
                                     "\\\"\\",
                                     "\t\r\n\x01\x1f",
                                     "\x7f\x80\x81\x8d\x8f\x90\x9d\xa0\xff",
                                     "-",
                                     "/",
                                     "-:",
                                     "--"};
  for (int i = 0; i < 6; ++i) {
    std::string bytes(1 + random() % 60, ' ');
    for (char& c : bytes) c = static_cast<char>(1 + random() % 255);  // a zero byte ends a C string
    inputs.push_back(bytes);
  }
  // Windows limits a command line to 32767 units; POSIX takes the full 100 KB.
  inputs.push_back(std::string(kHasWindows ? 32000 : 100 * 1024, 'z'));
  inputs.push_back(std::string(kHasWindows ? 32000 : 100 * 1024, '"'));

  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    ResetOpened();
    EXPECT_EQ(RunLauncher({inputs[i]}), 0);
    EXPECT_EQ(OpenedAddresses(), Strings{kHelpAddress});
  }
  ASSERT_NE(StartHolder(60000, true), nullptr);
  ResetOpened();
  for (size_t i = 0; i < inputs.size(); i += 3) EXPECT_EQ(RunLauncher({inputs[i]}), kHandOff) << i;
  EXPECT_EQ(OpenedAddresses(), Strings{});
}

// ---- The hand-off to a running game ------------------------------------------------

class HandOff : public LauncherRun {
 protected:
  // Starts the fake game under the launcher's own file name from a folder of its own,
  // and returns once it holds the mutex, serves the pipe and shows its window.
  bool StartGame(const char* pipeMode) {
    fs::path gameDir = dir / "game";
    fs::create_directories(gameDir);
    fs::path game = gameDir / QO_LAUNCHER_FILE_NAME;
    FreeAbandonedGameMutex();
    std::error_code error;
    fs::copy_file(QO_FAKE_GAME_PATH, game, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    const std::string gameFolder = dir.string();
    const char* args[] = {gameFolder.c_str(), pipeMode};
    if (!Keep(Qo::Platform::ProcessStart(game.string().c_str(), args, 2))) return false;
    std::string ready;
    if (!AwaitFile(dir / "ready", 20000, &ready)) return false;
    gamePid = static_cast<uint32_t>(std::stoul(ready));
    if (kHasWindows) {
      // A minimised window can stay the foreground one: ours takes it first.
      window = Qo::Platform::TestWindowCreate("launcher test", false);
      Qo::Platform::WindowSetForeground(window);
      Qo::Platform::PumpMessages(50);
    }
    return true;
  }

  // The message as UTF-16 units, when the game received one within `ms`.
  bool ReceivedMessage(std::u16string* units, uint32_t ms) {
    std::string bytes;
    if (!AwaitFile(dir / "message.bin", ms, &bytes)) return false;
    units->clear();
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (bytes.size() % 2) units->push_back(u'?');
    return true;
  }

  static bool CollectGameWindow(Qo::Platform::WindowHandle w, uintptr_t context) {
    auto* self = reinterpret_cast<HandOff*>(context);
    // The game's one visible window; the system may give it hidden helper windows too.
    if (Qo::Platform::WindowProcessId(w) == self->gamePid &&
        (Qo::Platform::WindowStyle(w) & Qo::Platform::kWindowStyleVisible))
      self->gameWindow = w;
    return true;
  }

  // The game's window was restored and brought to the foreground.
  void ExpectGameWindowRaised() {
    if (!kHasWindows) return;  // nothing to raise on POSIX
    gameWindow = nullptr;
    Qo::Platform::EnumTopLevelWindows(CollectGameWindow, reinterpret_cast<uintptr_t>(this));
    ASSERT_NE(gameWindow, nullptr);
    EXPECT_FALSE(Qo::Platform::WindowIsMinimised(gameWindow));
    EXPECT_EQ(Qo::Platform::ForegroundWindow(), gameWindow);
  }

  uint32_t gamePid = 0;
  Qo::Platform::WindowHandle gameWindow = nullptr;
};

// Argument 0 of the message is the launcher's full module path: absolute, ending in its
// file name; the rest is compared unit for unit.
void ExpectMessage(const std::u16string& units, const std::u16string& tail) {
  ASSERT_GE(units.size(), tail.size() + 1);
  EXPECT_EQ(units.back(), u'\0');
  std::u16string program = units.substr(0, units.size() - 1 - tail.size());
  EXPECT_EQ(units.substr(program.size()), tail + u'\0');
  std::string name = QO_LAUNCHER_FILE_NAME;
  std::u16string wideName(name.begin(), name.end());
  ASSERT_GT(program.size(), wideName.size());
  EXPECT_EQ(program.substr(program.size() - wideName.size()), wideName);
  char16_t separator = program[program.size() - wideName.size() - 1];
  EXPECT_TRUE(separator == u'\\' || separator == u'/');
  EXPECT_TRUE(program[0] == u'/' || program[1] == u':') << "not absolute";
}

TEST_F(HandOff, SendsTheFoldedCommandLineAndRaisesTheGameWindow) {
  struct Case {
    std::vector<std::string> args;
    std::u16string tail;  // the units after argument 0, before the zero unit
  };
  const Case cases[] = {
      {{}, u""},
      {{"-x", "a b"}, u" -x \"a b\""},
      {{"no\xa0"
        "break"},
       u" \"no break\""},  // folded to a space after splitting: quoted
      {{"Don\x92t"}, u" Don't"},
      {{"\x93\x96upgrading\x94"}, u" \"-upgrading\""},  // quotes kept: no switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    StopChildren();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(StartGame("serve"));
    EXPECT_EQ(RunLauncher(c.args), kHandOff);
    std::u16string units;
    ASSERT_TRUE(ReceivedMessage(&units, 20000));
    ExpectMessage(units, c.tail);
    ExpectGameWindowRaised();
  }
  EXPECT_EQ(OpenedAddresses(), Strings{});
}

TEST_F(HandOff, WaitsOutABusyPipe) {
  ASSERT_TRUE(StartGame("busy"));
  // The game keeps the pipe for about a second after it is ready; the launcher starts
  // right away.
  EXPECT_EQ(RunLauncher({"-x"}), kHandOff);
  std::u16string units;
  ASSERT_TRUE(ReceivedMessage(&units, 20000));
  ExpectMessage(units, u" -x");
  ExpectGameWindowRaised();
}

TEST_F(HandOff, WithoutAPipeServerStillRaisesTheWindow) {
  ASSERT_TRUE(StartGame("none"));
  EXPECT_EQ(RunLauncher({"-x"}), kHandOff);
  ExpectGameWindowRaised();
}

// Not arranged here: a process list that shows the launcher before the game. Wine lists
// the oldest process first, and the game is always older than the launcher that finds it.

}  // namespace
