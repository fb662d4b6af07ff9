// url_recorder ADDRESS
// Stands in for the desktop's handler of web addresses: appends ADDRESS and a newline
// to the file named by QO_URL_LOG. Registered as the http handler in the Wine prefix,
// and copied as `xdg-open` onto the PATH of native runs. When QO_URL_GATE names a system
// mutex, it then keeps running, as an opener that waits for the browser does, until it can
// take that mutex (the test lets go of it) and appends "released", or gives up after a
// minute and appends "gave up". Exit code 0, or 1 when the record could not be written.
#include <cstdio>

#include "platform/platform.h"

namespace {

bool Append(const char* log, const char* line) {
  std::FILE* file = std::fopen(log, "ab");
  if (!file) return false;
  std::fprintf(file, "%s\n", line);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char log[1024];
  if (argc < 2 || Qo::Platform::EnvGet("QO_URL_LOG", log, sizeof log) == 0) return 1;
  if (!Append(log, argv[argc - 1])) return 1;
  char gateName[64];
  if (Qo::Platform::EnvGet("QO_URL_GATE", gateName, sizeof gateName) == 0) return 0;
  Qo::Platform::SysMutex gate = Qo::Platform::SysMutexCreate(gateName);
  Qo::Platform::WaitResult waited = Qo::Platform::SysMutexWait(gate, 60000);
  bool released = waited == Qo::Platform::WaitResult::kObtained;
  if (released) Qo::Platform::SysMutexRelease(gate);
  Qo::Platform::SysMutexClose(gate);
  return Append(log, released ? "released" : "gave up") ? 0 : 1;
}
