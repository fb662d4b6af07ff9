// What each step of a module's start-up and shut-down costs, read off the performance
// counter: built with the traced sequence, which notes the counter as each step begins.
// A build step ends where the next begins (the last one where main begins); a teardown
// where the next begins (the last one where the trace's final call comes). One run is one
// process, as the launcher's start-up happens once per process; bench/launcher_run.sh
// runs it several times and takes the medians.
// Prints one line per step: "build|teardown<TAB>name<TAB>microseconds".
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "startup/startup_sequence.h"
#include "startup/startup_trace.h"

namespace {

uint64_t gMainEntry = 0;

void Print(const char* phase, const char* name, uint64_t ticks) {
  const double us =
      static_cast<double>(ticks) * 1e6 / static_cast<double>(Qo::Platform::PerfFrequency());
  std::printf("%s\t%s\t%.1f\n", phase, name, us);
}

// Called just before each teardown and once more, with a null name, after the last.
void OnTrace(const char* step, bool) {
  if (step) return;
  const uint64_t end = Qo::Platform::PerfCounter();
  const auto trace = Qo::StartupTrace();
  for (size_t i = 0; i < trace.size(); ++i) {
    const bool last = i + 1 == trace.size();
    uint64_t next = last ? end : trace[i + 1].counter;
    if (!trace[i].teardown && (last || trace[i + 1].teardown)) next = gMainEntry;
    Print(trace[i].teardown ? "teardown" : "build", trace[i].step, next - trace[i].counter);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main() {
  gMainEntry = Qo::Platform::PerfCounter();
  Qo::SetStartupTraceHook(OnTrace);
  return 1;  // the final trace call ends the process with 0
}
