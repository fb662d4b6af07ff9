// fake_game DIR serve|busy|none
// Stands in for a running game: holds the mutex "Global\Quorvel", owns a visible
// minimised window and, unless told "none", serves the pipe \\.\pipe\CommandLine.
// "busy" keeps the pipe connected to a client of its own for about a second first.
// Once set up it writes its process id to DIR/ready; the first message it reads is
// stored byte for byte in DIR/message.bin. Then it pumps window messages until it is
// killed (at most a minute). Exit code 2 when the mutex or the pipe cannot be set up.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "thread/mutex.h"

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  // Renamed into place so that a reader never sees half a file.
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  const std::string dir = argv[1];
  const std::string mode = argv[2];
  const char kPipePath[] = "\\\\.\\pipe\\CommandLine";

  Qo::MutexParameters params(false, "Global\\Quorvel");
  Qo::Mutex mutex(&params);
  int locked = mutex.Lock(Qo::kTimeoutImmediate);
  if (locked == -1) locked = mutex.Lock(Qo::kTimeoutImmediate);  // taken over when abandoned
  if (locked < 1) return 2;

  Qo::Platform::WindowHandle window = Qo::Platform::TestWindowCreate("fake game", true);

  Qo::Platform::PipeHandle server = nullptr;
  Qo::Platform::PipeHandle own = nullptr;
  if (mode != "none") {
    server = Qo::Platform::PipeServerCreate(kPipePath);
    if (!server) return 2;
    if (mode == "busy") {
      own = Qo::Platform::PipeOpenForWrite(kPipePath, nullptr);
      if (!own || !Qo::Platform::PipeServerAccept(server)) return 2;
    }
  }
  if (!WriteFile(dir + "/ready", std::to_string(Qo::Platform::CurrentProcessId()))) return 2;

  if (own) {
    Qo::Platform::PumpMessages(1000);
    Qo::Platform::PipeClose(own);
    Qo::Platform::PipeServerDisconnect(server);
  }
  if (server && Qo::Platform::PipeServerAccept(server)) {
    std::string message;
    char buffer[4096];
    int n;
    while ((n = Qo::Platform::PipeRead(server, buffer, sizeof buffer)) > 0)
      message.append(buffer, n);
    WriteFile(dir + "/message.bin", message);
    Qo::Platform::PipeServerDisconnect(server);
  }
  Qo::Platform::PumpMessages(60000);
  Qo::Platform::TestWindowDestroy(window);
  Qo::Platform::PipeClose(server);
  return 0;
}
