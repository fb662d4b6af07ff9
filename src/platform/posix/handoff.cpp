// Pipes as Unix-domain stream sockets. The socket path derives from the pipe path: the
// part after "\\.\pipe\" under the temporary folder. A server connected to a client
// closes its listener but keeps the path, so a client then meets "connection refused"
// and sees the pipe as busy; the server listens again by renaming a fresh socket over
// the path, so the path never goes missing in between.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace Qo::Platform {
namespace {

bool SocketPath(const char* pipePath, sockaddr_un* address) {
  static const char kPrefix[] = "\\\\.\\pipe\\";
  const char* name = pipePath;
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && dir[0] ? dir : "/tmp") + "/qo.pipe.";
  for (const char* p = name; *p; ++p) path += (*p == '/' || *p == '\\') ? '_' : *p;
  if (!name[0] || path.size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Writing to a socket whose reader left must fail, not kill the process.
void IgnoreSigpipe() {
  static bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

struct Pipe {
  int fd;        // the connection (client side, or the server's accepted client)
  int listener;  // server only: the listening socket while listening, else -1
  sockaddr_un address;
};

int Listen(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Bound under a temporary name and renamed over the pipe path in one step.
  sockaddr_un temporary = address;
  std::string tmp = std::string(address.sun_path) + ".new";
  if (tmp.size() >= sizeof temporary.sun_path) {
    close(fd);
    return -1;
  }
  std::memcpy(temporary.sun_path, tmp.c_str(), tmp.size() + 1);
  unlink(temporary.sun_path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&temporary), sizeof temporary) != 0 ||
      listen(fd, 4) != 0 || rename(temporary.sun_path, address.sun_path) != 0) {
    unlink(temporary.sun_path);
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket appears in /proc/net/unix with the accept flag, under the name it
// was bound to: the pipe path, or the temporary name it was renamed from.
bool IsListening(const char* path) {
  const std::string renamed = std::string(path) + ".new";
  FILE* table = std::fopen("/proc/net/unix", "r");
  if (!table) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, table)) {
    unsigned long flags = 0;
    char name[256] = "";
    if (std::sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %255s", &flags, name) == 2)
      found = (flags & 0x10000) != 0 && (std::strcmp(name, path) == 0 || renamed == name);
  }
  std::fclose(table);
  return found;
}

}  // namespace

PipeHandle PipeOpenForWrite(const char* path, uint32_t* error) {
  IgnoreSigpipe();
  uint32_t code = kErrorFileNotFound;
  sockaddr_un address;
  if (SocketPath(path, &address)) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        shutdown(fd, SHUT_RD);
        if (auto* pipe = new (std::nothrow) Pipe{fd, -1, address}) {
          if (error) *error = 0;
          return pipe;
        }
      } else if (errno == ECONNREFUSED) {
        code = kErrorPipeBusy;
      }
      close(fd);
    }
  }
  if (error) *error = code;
  return nullptr;
}

bool PipeWaitAvailable(const char* path, uint32_t ms) {
  sockaddr_un address;
  if (!SocketPath(path, &address)) return false;
  const uint32_t start = TickCount();
  for (;;) {
    struct stat st;
    if (stat(address.sun_path, &st) != 0) return false;
    if (IsListening(address.sun_path)) return true;
    if (TickCount() - start >= ms) return false;
    SleepMs(5);
  }
}

bool PipeWrite(PipeHandle pipe, const void* data, uint32_t size) {
  auto* p = static_cast<Pipe*>(pipe);
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(p->fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

void PipeClose(PipeHandle pipe) {
  auto* p = static_cast<Pipe*>(pipe);
  if (!p) return;
  if (p->fd >= 0) close(p->fd);
  if (p->listener >= 0) {
    close(p->listener);
    unlink(p->address.sun_path);
  }
  delete p;
}

PipeHandle PipeServerCreate(const char* path) {
  IgnoreSigpipe();
  sockaddr_un address;
  if (!SocketPath(path, &address)) return nullptr;
  int listener = Listen(address);
  if (listener < 0) return nullptr;
  auto* pipe = new (std::nothrow) Pipe{-1, listener, address};
  if (!pipe) {
    close(listener);
    unlink(address.sun_path);
  }
  return pipe;
}

bool PipeServerAccept(PipeHandle pipe) {
  auto* p = static_cast<Pipe*>(pipe);
  if (p->fd >= 0) return true;
  if (p->listener < 0) return false;
  int fd;
  do {
    fd = accept4(p->listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  p->fd = fd;
  // One client at a time: without a listener, later clients are refused (busy).
  close(p->listener);
  p->listener = -1;
  return true;
}

int PipeRead(PipeHandle pipe, void* buffer, uint32_t size) {
  auto* p = static_cast<Pipe*>(pipe);
  if (p->fd < 0) return -1;
  ssize_t n;
  do {
    n = recv(p->fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool PipeServerDisconnect(PipeHandle pipe) {
  auto* p = static_cast<Pipe*>(pipe);
  if (p->fd >= 0) {
    close(p->fd);
    p->fd = -1;
  }
  if (p->listener < 0) p->listener = Listen(p->address);
  return p->listener >= 0;
}

int ProcessIdList(uint32_t* ids, int capacity) {
  if (capacity <= 0) return -1;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  int count = 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0) continue;
    if (count == capacity) break;
    ids[count++] = static_cast<uint32_t>(id);
  }
  closedir(proc);
  return count;
}

bool ProcessBaseName(uint32_t processId, char* buffer, uint32_t size) {
  if (size == 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u/exe", processId);
  char path[4096];
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  // Cut to fit, as the Windows call does.
  size_t length = std::strlen(base);
  if (length >= size) length = size - 1;
  std::memcpy(buffer, base, length);
  buffer[length] = 0;
  return length != 0;
}

bool EnumTopLevelWindows(bool (*)(WindowHandle, uintptr_t), uintptr_t) {
  return true;
}
uint32_t WindowProcessId(WindowHandle) {
  return 0;
}
uint32_t WindowStyle(WindowHandle) {
  return 0;
}
bool WindowIsValid(WindowHandle) {
  return false;
}
void WindowShow(WindowHandle, int) {}
bool WindowSetForeground(WindowHandle) {
  return false;
}
WindowHandle TestWindowCreate(const char*, bool) {
  return nullptr;
}
void TestWindowDestroy(WindowHandle) {}
bool WindowIsMinimised(WindowHandle) {
  return false;
}
WindowHandle ForegroundWindow() {
  return nullptr;
}
void PumpMessages(uint32_t ms) {
  SleepMs(ms);
}

}  // namespace Qo::Platform
