// The pipe client and the process lookup of the hand-off, against a pipe server of the
// test's own that reads on a thread of its own.
#include "launcher/handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace {

std::string PipePath(const char* name) {
  return std::string("\\\\.\\pipe\\") + name;
}

std::string ReadAll(Qo::Platform::PipeHandle server) {
  std::string bytes;
  if (!Qo::Platform::PipeServerAccept(server)) return "<no client>";
  char buffer[1024];
  int n;
  while ((n = Qo::Platform::PipeRead(server, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  Qo::Platform::PipeServerDisconnect(server);
  return bytes;
}

TEST(SendPipeMessage, WritesTheBytesInOneMessage) {
  const char kName[] = "QoHandoffTestSend";
  Qo::Platform::PipeHandle server = Qo::Platform::PipeServerCreate(PipePath(kName).c_str());
  ASSERT_NE(server, nullptr);
  // The empty text still carries its zero unit; the long one fills several buffers.
  const std::string cases[] = {std::string(2, '\0'), std::string("C\0:\0\\\0x\0\0\0", 10),
                               std::string(200000, 'q') + std::string(2, '\0')};
  for (const std::string& message : cases) {
    std::string got;
    std::thread reader([&] { got = ReadAll(server); });
    EXPECT_TRUE(Qo::SendPipeMessage(kName, message.data(), message.size()));
    reader.join();
    EXPECT_TRUE(got == message) << got.size() << " bytes: " << got.substr(0, 40);
  }
  Qo::Platform::PipeClose(server);
}

TEST(SendPipeMessage, FailsWithoutAServer) {
  EXPECT_FALSE(Qo::SendPipeMessage("QoHandoffTestNobody", "x\0", 2));
}

// A server that stays connected to another client keeps the pipe busy past the 5 s wait.
TEST(SendPipeMessage, GivesUpWhenTheBusyWaitTimesOut) {
  const char kName[] = "QoHandoffTestBusy";
  const std::string path = PipePath(kName);
  Qo::Platform::PipeHandle server = Qo::Platform::PipeServerCreate(path.c_str());
  ASSERT_NE(server, nullptr);
  Qo::Platform::PipeHandle other = Qo::Platform::PipeOpenForWrite(path.c_str(), nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Qo::Platform::PipeServerAccept(server));

  uint32_t error = 0;
  EXPECT_EQ(Qo::Platform::PipeOpenForWrite(path.c_str(), &error), nullptr);
  EXPECT_EQ(error, Qo::Platform::kErrorPipeBusy);
  const uint32_t start = Qo::Platform::TickCount();
  EXPECT_FALSE(Qo::SendPipeMessage(kName, "y\0", 2));
  EXPECT_GE(Qo::Platform::TickCount() - start, 4000u);

  Qo::Platform::PipeClose(other);
  Qo::Platform::PipeClose(server);
}

TEST(GetProcessBaseName, NamesTheExecutableFile) {
  char16_t path[1024];
  int n = Qo::Platform::GetModulePath(path, 1024);
  ASSERT_GT(n, 0);
  std::string expected;
  for (int i = 0; i < n; ++i) expected += static_cast<char>(path[i]);
  expected = expected.substr(expected.find_last_of("\\/") + 1);

  char name[Qo::kBaseNameSize];
  ASSERT_TRUE(Qo::GetProcessBaseName(Qo::Platform::CurrentProcessId(), name, sizeof name));
  EXPECT_EQ(std::string(name), expected);

  // A buffer that is too small gets the name's start and keeps its terminator.
  char small[5];
  ASSERT_TRUE(Qo::GetProcessBaseName(Qo::Platform::CurrentProcessId(), small, sizeof small));
  EXPECT_EQ(std::string(small), expected.substr(0, 4));

  EXPECT_FALSE(Qo::GetProcessBaseName(0xFFFFFFF0u, name, sizeof name));
}

}  // namespace
