// The address forms, without any I/O: what is accepted, and the exact text of each refusal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "helper/transport/address.h"
#include "helper/transport/connect.h"
#include "platform/known_folders.h"

namespace {

using namespace tarnwell::helper::transport;

// Runs each address through parse_address and compares the whole error text, so a changed word or
// a lost context fails here.
TEST(TransportAddress, RefusalsCarryTheirTexts) {
  struct Case {
    std::string address;
    std::string report;
  };
  const Case cases[] = {
      {"tcp:localhost:9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:192.168.1.5:9000", "IPC must stay on loopback"},
      {"tcp:[::2]:9000", "IPC must stay on loopback"},
      {"tcp:[::ffff:127.0.0.1]:9000", "IPC must stay on loopback"},
      {"tcp:[fe80::1]:9000", "IPC must stay on loopback"},
      {"tcp:0.0.0.0:9000", "IPC must stay on loopback"},
      {"tcp:127.0.0.1", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:65536", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:-1", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:90x", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.000.0.1:9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.1:9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:::1:9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:[::1]9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:[::1%1]:9000", "bad tcp address: invalid socket address syntax"},
      {"tcp:", "bad tcp address: invalid socket address syntax"},
      {R"(pipe:\\.\pipe\..\x)", R"(bad pipe name \\.\pipe\..\x)"},
      {R"(pipe:\\.\pipe\a..b)", R"(bad pipe name \\.\pipe\a..b)"},
      {R"(pipe:\\.\pipe)", R"(bad pipe name \\.\pipe)"},
      {R"(pipe:\\.\other\tarnwelld)", R"(bad pipe name \\.\other\tarnwelld)"},
      {"pipe:tarnwelld", "bad pipe name tarnwelld"},
      // A slash would take the socket out of its folder here.
      {R"(pipe:\\.\pipe\/etc/x)", R"(bad pipe name \\.\pipe\/etc/x)"},
      {R"(pipe:\\.\pipe\a/b)", R"(bad pipe name \\.\pipe\a/b)"},
      {std::string(R"(pipe:\\.\pipe\a)") + '\0' + "b", std::string(R"(bad pipe name \\.\pipe\a)") + '\0' + "b"},
      {"unix:/tmp/s", "unix sockets unsupported here (/tmp/s)"},
      {R"(PIPE:\\.\pipe\tarnwelld)", R"(bad IPC address PIPE:\\.\pipe\tarnwelld)"},
      {"Tcp:127.0.0.1:9000", "bad IPC address Tcp:127.0.0.1:9000"},
      {"UNIX:/tmp/s", "bad IPC address UNIX:/tmp/s"},
      {"tcp", "bad IPC address tcp"},
      {"", "bad IPC address "},
      {"127.0.0.1:9000", "bad IPC address 127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_address(c.address);
    // ASSERT rather than EXPECT: the next line reads the error, which exists only when the parse
    // failed.
    ASSERT_FALSE(parsed) << c.address;
    EXPECT_EQ(parsed.error().report(), c.report) << c.address;
  }
}

TEST(TransportAddress, LoopbackAndPipeFormsAreAccepted) {
  struct Case {
    std::string address;
    std::string endpoint;  // the TCP endpoint, or the pipe path
  };
  // The endpoint is printed from its parsed value, so ::1 written out in full comes back in its
  // short form.
  const Case cases[] = {
      {"tcp:127.0.0.1:50731", "127.0.0.1:50731"},
      {"tcp:127.1.2.3:9000", "127.1.2.3:9000"},
      {"tcp:127.255.255.254:1", "127.255.255.254:1"},
      {"tcp:[::1]:9000", "[::1]:9000"},
      {"tcp:[0:0:0:0:0:0:0:1]:9000", "[::1]:9000"},
      {"tcp:127.0.0.1:0", "127.0.0.1:0"},
      {"tcp:127.0.0.1:65535", "127.0.0.1:65535"},
      {R"(pipe:\\.\pipe\tarnwelld)", R"(\\.\pipe\tarnwelld)"},
      {R"(pipe:\\.\pipe\)", R"(\\.\pipe\)"},
      {R"(pipe:\\.\pipe\a.b)", R"(\\.\pipe\a.b)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_address(c.address);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a good parse.
    ASSERT_TRUE(parsed) << c.address << ": " << parsed.error().report();
    if (auto* tcp = std::get_if<TcpAddress>(&*parsed)) {
      std::ostringstream shown;
      shown << tcp->endpoint;
      EXPECT_EQ(shown.str(), c.endpoint) << c.address;
      // The text stays as it was written: the long IPv6 spelling is expected here unchanged,
      // though the endpoint prints as [::1]:9000.
      EXPECT_EQ(tcp->text, c.address.substr(4));
    } else {
      EXPECT_EQ(std::get<PipeAddress>(*parsed).path, c.endpoint) << c.address;
    }
  }
}

#ifndef _WIN32
// Compares paths only, so neither the folders nor the sockets need to exist. Two folders show that
// the result follows the argument and is not fixed to the service's own.
TEST(TransportAddress, ThePipeNameBecomesASocketInThePipeFolder) {
  auto parsed = parse_address(R"(pipe:\\.\pipe\tarnwelld)");
  ASSERT_TRUE(parsed);
  const auto& pipe = std::get<PipeAddress>(*parsed);
  EXPECT_EQ(pipe_socket_path(pipe, "/run/tarnwell"), "/run/tarnwell/tarnwelld.sock");
  EXPECT_EQ(pipe_socket_path(pipe, "/tmp/t/run"), "/tmp/t/run/tarnwelld.sock");
  // The client's default folder leads the service's pipe to the service's socket.
  EXPECT_EQ(pipe_socket_path(pipe, ConnectOptions{}.pipe_folder), platform::service_socket_path());
}
#else
// Here the name is appended to the pipe folder with no ".sock" ending.
TEST(TransportAddress, ThePipeNameIsTheNamedPipeOfThatName) {
  auto parsed = parse_address(R"(pipe:\\.\pipe\tarnwelld)");
  ASSERT_TRUE(parsed);
  const auto& pipe = std::get<PipeAddress>(*parsed);
  // The folder is given without a closing backslash, as pipe_socket_path adds the separator
  // itself. native() compares the exact characters instead of going by the comparison rules for
  // paths.
  EXPECT_EQ(pipe_socket_path(pipe, LR"(\\.\pipe)").native(), LR"(\\.\pipe\tarnwelld)");
  // The client's default folder leads the service's pipe to the service's own.
  EXPECT_EQ(pipe_socket_path(pipe, ConnectOptions{}.pipe_folder), platform::service_socket_path());
}
#endif

}  // namespace
