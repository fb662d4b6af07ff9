#include "platform/entry.h"

namespace Qo::Platform {

// The runtime's rule for the GUI entry argument: the program name runs to the first blank
// or control character outside quotes, and every quote inside the name switches quoting on
// or off, so C:\"My Games"\Launcher.exe is one name. Bytes compare as unsigned: a byte of
// 0x80 or above belongs to the name and is no blank after it.
const char* CommandLineTail(const char* line) {
  if (!line) return "";
  auto p = reinterpret_cast<const unsigned char*>(line);
  bool quoted = false;
  while (*p > ' ' || (*p && quoted)) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  while (*p && *p <= ' ') ++p;
  return reinterpret_cast<const char*>(p);
}

}  // namespace Qo::Platform
