// The dialog against the system's real message box (Windows builds, under Wine with a
// virtual display in the test runs). A second thread does what a person would: finds
// the box, reads it, and presses a button with the mouse or Enter on the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace Qo {
namespace {

using Platform::WindowHandle;

constexpr char kSuffix[] = "\n\nSelect Abort to break, Retry to continue, Ignore to remove assert.";

std::string Text(WindowHandle window) {
  char text[2048];
  Platform::WindowText(window, text, sizeof text);
  return text;
}

std::string ClassName(WindowHandle window) {
  char name[64];
  Platform::WindowClassName(window, name, sizeof name);
  return name;
}

// The visible dialog-class window of this process, or null.
WindowHandle BoxOfThisProcess() {
  WindowHandle found = nullptr;
  Platform::EnumTopLevelWindows(
      [](WindowHandle window, uintptr_t context) {
        if (Platform::WindowProcessId(window) != Platform::CurrentProcessId() ||
            !(Platform::WindowStyle(window) & Platform::kWindowStyleVisible) ||
            ClassName(window) != "#32770")
          return true;
        *reinterpret_cast<WindowHandle*>(context) = window;
        return false;
      },
      reinterpret_cast<uintptr_t>(&found));
  return found;
}

struct Button {
  int id;
  std::string text;  // without the mnemonic's '&'
  bool isDefault;
};

// What a person sees of the box.
struct BoxSeen {
  bool found = false;
  std::string title;
  std::vector<std::string> texts;  // of the static controls that have one
  std::vector<Button> buttons;
};

BoxSeen Read(WindowHandle box) {
  BoxSeen seen;
  seen.found = true;
  seen.title = Text(box);
  Platform::EnumChildWindowsOf(
      box,
      [](WindowHandle child, uintptr_t context) {
        auto* s = reinterpret_cast<BoxSeen*>(context);
        std::string name = ClassName(child);
        std::string text = Text(child);
        if (name == "Button") {
          std::string plain;
          for (char c : text)
            if (c != '&') plain += c;
          s->buttons.push_back(
              {Platform::WindowControlId(child), plain, Platform::ButtonIsDefault(child)});
        } else if (name == "Static" && !text.empty()) {
          s->texts.push_back(text);
        }
        return true;
      },
      reinterpret_cast<uintptr_t>(&seen));
  return seen;
}

WindowHandle ButtonOf(WindowHandle box, int id) {
  struct Search {
    int id;
    WindowHandle found;
  } search{id, nullptr};
  Platform::EnumChildWindowsOf(
      box,
      [](WindowHandle child, uintptr_t context) {
        auto* s = reinterpret_cast<Search*>(context);
        if (Platform::WindowControlId(child) != s->id || ClassName(child) != "Button") return true;
        s->found = child;
        return false;
      },
      reinterpret_cast<uintptr_t>(&search));
  return search.found;
}

// The person at the screen, on a thread of its own.
struct Person {
  int press = 0;  // the button's id, or 0 for Enter
  const std::atomic<int>* callbacks = nullptr;
  int waitForCallbacks = 0;  // answer only after the wait callback ran this often

  BoxSeen seen;
  std::atomic<WindowHandle> box{nullptr};
  std::atomic<uint32_t> pressedAt{0};
  std::atomic<uint32_t> goneAt{0};  // when the box window was destroyed
};

uint32_t PersonThread(void* argument) {
  auto* p = static_cast<Person*>(argument);
  const uint32_t start = Platform::TickCount();
  WindowHandle box = nullptr;
  while (!(box = BoxOfThisProcess()) && Platform::TickCount() - start < 20000)
    Platform::SleepMs(10);
  if (!box) return 1;
  p->seen = Read(box);
  p->box.store(box);
  while (p->callbacks && p->callbacks->load() < p->waitForCallbacks &&
         Platform::TickCount() - start < 60000)
    Platform::SleepMs(5);
  p->pressedAt.store(Platform::TickCount());
  if (p->press == 0) {
    Platform::WindowPressEnter(box);
  } else {
    WindowHandle button = ButtonOf(box, p->press);
    if (!button) return 2;
    Platform::ButtonClick(button);
  }
  while (Platform::WindowIsValid(box) && Platform::TickCount() - start < 60000)
    Platform::SleepMs(1);
  p->goneAt.store(Platform::TickCount());
  return 0;
}

// Shows the assertion while `person` answers it; returns the handler's result.
int32_t AssertWith(Person& person, const char* caption, const char* message) {
  Platform::ThreadHandle thread = Platform::ThreadCreate(PersonThread, &person, 0);
  EXPECT_NE(thread, nullptr);
  int32_t result = ShowAssertDialog(caption, message);
  if (thread) {
    EXPECT_EQ(Platform::ThreadWait(thread, 60000), Platform::WaitResult::kObtained);
    uint32_t code = 99;
    EXPECT_TRUE(Platform::ThreadExitCode(thread, &code));
    EXPECT_EQ(code, 0u) << "1: no box appeared, 2: the button was not there";
    Platform::ThreadClose(thread);
  }
  return result;
}

class AssertBox : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FetchDiagnosticsSingletons(), 6); }
  void TearDown() override {
    ReleaseDiagnosticsSingletons();
    SingleMgr::Detach();  // the attachment the first fetch made
    EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
  }
};

TEST_F(AssertBox, ButtonsAnswerBreakContinueAndIgnore) {
  const struct {
    int press;
    int32_t result;
  } cases[] = {
      {Platform::kAnswerAbort, kAssertBreak},
      {Platform::kAnswerRetry, kAssertContinue},
      {Platform::kAnswerIgnore, kAssertIgnore},
      {0, kAssertContinue},  // Enter presses the default button, Retry
  };
  for (const auto& c : cases) {
    Person person;
    person.press = c.press;
    EXPECT_EQ(AssertWith(person, "Assertion failed", "x == y"), c.result) << "press " << c.press;
    const BoxSeen& seen = person.seen;
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "Assertion failed");
    ASSERT_EQ(seen.texts.size(), 1u);
    EXPECT_EQ(seen.texts[0], std::string("x == y") + kSuffix);
    ASSERT_EQ(seen.buttons.size(), 3u);
    const char* names[] = {"Abort", "Retry", "Ignore"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(seen.buttons[i].id, Platform::kAnswerAbort + static_cast<int>(i));
      EXPECT_EQ(seen.buttons[i].text, names[i]);
      EXPECT_EQ(seen.buttons[i].isDefault, i == 1) << names[i];
    }
    EXPECT_EQ(BoxOfThisProcess(), nullptr);  // gone with the answer
  }
}

TEST_F(AssertBox, SuffixUpTo955CharactersAndLongMessagesCut) {
  for (size_t length : {955u, 956u, 2000u}) {
    std::string message(length, 'm');
    message[length - 1] = 'z';
    Person person;
    person.press = Platform::kAnswerIgnore;
    EXPECT_EQ(AssertWith(person, "Assertion failed", message.c_str()), kAssertIgnore);
    ASSERT_EQ(person.seen.texts.size(), 1u);
    EXPECT_EQ(person.seen.texts[0], length <= 955 ? message + kSuffix : message.substr(0, 1023))
        << "length " << length;
  }
}

TEST_F(AssertBox, NullCaptionShowsTheSystemsDefaultTitle) {
  Person person;
  person.press = Platform::kAnswerRetry;
  EXPECT_EQ(AssertWith(person, nullptr, "x == y"), kAssertContinue);
  EXPECT_EQ(person.seen.title, "Error");
}

TEST_F(AssertBox, SwitchedOffShowsNoWindowAndBreaks) {
  ASSERT_TRUE(SetAssertDialogEnabled(0));
  EXPECT_EQ(ShowAssertDialog("Assertion failed", "x == y"), kAssertBreak);
  EXPECT_EQ(BoxOfThisProcess(), nullptr);
}

struct CallbackTimes {
  std::atomic<int> count{0};
  std::vector<uint32_t> at;
  std::vector<bool> boxOpen;  // the box was on its way or still there
  Person* person = nullptr;
};
CallbackTimes* gTimes = nullptr;

void RecordCall(uint32_t argument) {
  EXPECT_EQ(argument, 0x5eedu);
  WindowHandle box = gTimes->person->box.load();
  gTimes->at.push_back(Platform::TickCount());
  gTimes->boxOpen.push_back(!box || Platform::WindowIsValid(box));
  gTimes->count.fetch_add(1);
}

TEST_F(AssertBox, WaitCallbackRunsWhileTheBoxIsOpenAndOnceAfter) {
  CallbackTimes times;
  Person person;
  person.press = Platform::kAnswerRetry;
  person.callbacks = &times.count;
  person.waitForCallbacks = 4;
  times.person = &person;
  gTimes = &times;
  ASSERT_TRUE(SetAssertWaitCallback(RecordCall, 0x5eed));
  const uint32_t start = Platform::TickCount();
  EXPECT_EQ(AssertWith(person, "Assertion failed", "x == y"), kAssertContinue);
  const uint32_t end = Platform::TickCount();
  gTimes = nullptr;
  SetAssertWaitCallback(nullptr, 0);

  ASSERT_GE(times.at.size(), 5u);
  const uint32_t gone = person.goneAt.load();
  size_t whileOpen = 0;
  for (size_t i = 0; i < times.at.size(); ++i) {
    whileOpen += times.boxOpen[i];
    if (i == 0) continue;
    EXPECT_TRUE(times.boxOpen[i - 1] || !times.boxOpen[i]) << "call " << i;
    // A poll is a 100 ms wait and a 100 ms sleep; once the box has gone the wait ends
    // at once.
    EXPECT_GE(times.at[i] - times.at[i - 1], times.boxOpen[i] ? 180u : 90u) << "call " << i;
  }
  // Every 200 ms or so while open, never more often; at least the four calls the person
  // waited for; and once more after the box, followed by the loop's last sleep.
  EXPECT_GE(whileOpen, 4u);
  EXPECT_LE(whileOpen, (gone - start) / 180 + 1);
  EXPECT_FALSE(times.boxOpen.back());
  EXPECT_GE(end - times.at.back(), 90u);
  std::printf(
      "box open %u ms (pressed after %u ms), %zu calls while open, %zu after; the handler "
      "returned %u ms after the box was destroyed\n",
      gone - start, person.pressedAt.load() - start, whileOpen, times.at.size() - whileOpen,
      end - gone);
  RecordProperty("ms_after_box", static_cast<int>(end - gone));
}

}  // namespace
}  // namespace Qo
