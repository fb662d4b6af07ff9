// url_recorder ADDRESS
// Stands in for the desktop's handler of web addresses: appends ADDRESS and a newline
// to the file named by QO_URL_LOG. Registered as the http handler in the Wine prefix,
// and copied as `xdg-open` onto the PATH of native runs. Exit code 0, or 1 when the
// record could not be written.
#include <cstdio>

#include "platform/platform.h"

int main(int argc, char** argv) {
  char log[1024];
  if (argc < 2 || Qo::Platform::EnvGet("QO_URL_LOG", log, sizeof log) == 0) return 1;
  std::FILE* file = std::fopen(log, "ab");
  if (!file) return 1;
  std::fprintf(file, "%s\n", argv[argc - 1]);
  return std::fclose(file) == 0 ? 0 : 1;
}
