// The traced start-up of the test builds (QO_STARTUP_TRACE): each step's build and
// teardown is recorded just before it runs. Not part of what modules see.
#pragma once

#include <cstdint>
#include <span>

namespace Qo {

// Each step's build and teardown is recorded just before it runs, with the performance
// counter's reading then (the step-cost measurement uses it), and handed to the hook
// when one is set. After the last teardown the hook is called once
// more with a null name.
using StartupTraceHook = void (*)(const char* step, bool teardown);
void SetStartupTraceHook(StartupTraceHook hook);
struct StartupTraceEvent {
  const char* step;
  bool teardown;
  uint64_t counter = 0;  // Platform::PerfCounter() as the step began
};
std::span<const StartupTraceEvent> StartupTrace();

}  // namespace Qo
