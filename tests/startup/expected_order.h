// The order a module's statics are built in, and their teardowns in exactly the reverse
// order, written out step by step so that the sequence is checked against it.
#pragma once

#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "startup/startup_sequence.h"
#include "startup/startup_trace.h"

namespace QoTest {

// Plain constants: the teardowns are checked after every other static has gone.
inline constexpr const char* kExpectedBuildNames[] = {
    "heap guard",
    "thread-handle table",
    "TLS index",
    "registry attachment",
    "timer calibration",
    "AssertDialogEnabled",
    "AssertWaitCallback",
    "DiagnosticsObjectSlotA",
    "DiagnosticsObjectSlotB",
    "AssertHandlerSlot",
    "static mutex",
    "static variant",
    "listener table",
    "keep-alive policies",
    "seed state",
    "DiagnosticsFlag",
    "converter map",
    "state words",
    "directory-change function",
};

inline constexpr const char* kExpectedTeardownNames[] = {
    "directory-change function",
    "converter map",
    "DiagnosticsFlag",
    "keep-alive policies",
    "listener table",
    "static variant",
    "static mutex",
    "AssertHandlerSlot",
    "DiagnosticsObjectSlotB",
    "DiagnosticsObjectSlotA",
    "AssertWaitCallback",
    "AssertDialogEnabled",
    "registry attachment",
    "TLS index",
    "thread-handle table",
    "heap guard",
};

inline std::vector<std::string> ExpectedBuilds() {
  return {std::begin(kExpectedBuildNames), std::end(kExpectedBuildNames)};
}
inline std::vector<std::string> ExpectedTeardowns() {
  return {std::begin(kExpectedTeardownNames), std::end(kExpectedTeardownNames)};
}

#if defined(QO_STARTUP_TRACE)
// The recorded events by name; a teardown among them shows as "teardown <step>".
inline std::vector<std::string> BuildsOf(std::span<const Qo::StartupTraceEvent> trace) {
  std::vector<std::string> names;
  for (const Qo::StartupTraceEvent& event : trace)
    names.push_back(event.teardown ? std::string("teardown ") + event.step : event.step);
  return names;
}
#endif

}  // namespace QoTest
