// The order a module's statics are built in, and their teardowns in exactly the reverse
// order, written out step by step so that the sequence is checked against it.
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "startup/startup_sequence.h"

namespace QoTest {

inline const std::vector<std::string> kExpectedBuilds = {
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

inline const std::vector<std::string> kExpectedTeardowns = {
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
