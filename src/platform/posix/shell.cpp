#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace Qo::Platform {
namespace {

std::string ToUtf8(const char16_t* address) {
  std::string utf8;
  for (const char16_t* p = address; p && *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Every place on PATH the opener may be, in search order; worked out before forking, since
// a forked child may only make async-signal-safe calls.
std::vector<std::string> Candidates(const char* program) {
  std::vector<std::string> paths;
  const char* path = std::getenv("PATH");
  if (!path) path = "/usr/local/bin:/usr/bin:/bin";
  for (const char* p = path;; ++p) {
    const char* end = p;
    while (*end && *end != ':') ++end;
    std::string dir(p, end);
    paths.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (!*end) break;
    p = end;
  }
  return paths;
}

void WriteAll(int fd, const void* data, size_t size) {
  while (write(fd, data, size) < 0 && errno == EINTR) {
  }
}

}  // namespace

// The desktop's opener (xdg-open, found on PATH) stands in for the shell. Like the shell,
// this reports whether the opener could be started, not what became of the address: the
// opener may wait for the browser, which the launcher must not. It runs as a grandchild so
// that nothing here waits for it; a close-on-exec pipe tells whether its exec succeeded (the
// pipe closes) or failed (the child writes the error). No wait loops on anything but EINTR,
// so an inherited ignored SIGCHLD (children reaped by the system, waitpid failing with
// ECHILD) cannot keep this spinning. 31 mirrors the shell's "no association" code.
intptr_t ShellOpen(const char16_t* address) {
  std::string utf8 = ToUtf8(address);
  std::vector<std::string> candidates = Candidates("xdg-open");
  char opener[] = "xdg-open";
  char* argv[] = {opener, utf8.data(), nullptr};

  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return 31;
  const pid_t child = fork();
  if (child < 0) {
    close(status[0]);
    close(status[1]);
    return 31;
  }
  if (child == 0) {
    close(status[0]);
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      int error = errno;
      WriteAll(status[1], &error, sizeof error);
      _exit(127);
    }
    if (grandchild > 0) _exit(0);
    // The opener starts with the signal state a program expects, whatever ours was.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = ENOENT;
    for (const std::string& candidate : candidates) {
      execve(candidate.c_str(), argv, environ);
      if (errno == EACCES) error = EACCES;  // as the shell's search reports it
    }
    WriteAll(status[1], &error, sizeof error);
    _exit(127);
  }
  close(status[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  // The middle child ends at once. With SIGCHLD ignored the system reaps it and this
  // returns ECHILD once it has ended; either way the call returns.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return got == 0 ? 42 : 31;
}

}  // namespace Qo::Platform
