#pragma once
// A child process of a test: the executable under test with its standard streams read
// back, a time limit on every wait, and a kill when the test ends early.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace process_test {

using namespace std::chrono_literals;

class Child {
 public:
  // Starts `program` with `args` and a small environment of its own.
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits until standard error holds `text`; false when the time ran out or the child ended.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit = 10s);
  // Waits for the end; the exit status, or -1 when the time ran out (the child is killed
  // then) or it died of a signal.
  int wait(std::chrono::milliseconds limit = 20s);
  void signal(int number) const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there, waiting at most `limit`; false once both streams ended.
  bool pump(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

// A process that only waits to be killed: the stand-in for the GUI whose end the helper
// watches.
class Sleeper {
 public:
  Sleeper();
  ~Sleeper();
  pid_t pid() const { return pid_; }
  // Kills it and reaps it.
  void kill();
  // Hands it a copy of descriptor `fd`, which it keeps open: it then holds the socket
  // as a GUI process would.
  bool hold(int fd);

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
};

// A loopback TCP listener and the one connection accepted on it, with timed line reads.
class GuiEnd {
 public:
  GuiEnd();
  ~GuiEnd();
  int port() const { return port_; }
  bool accept(std::chrono::milliseconds limit = 10s);
  bool send_line(const std::string& line);
  // The next line without its line feed; empty on time-out or at the end of the stream.
  std::string next_line(std::chrono::milliseconds limit = 5s);
  // The next line whose text contains `part`, skipping others (stats, logs).
  std::string line_with(const std::string& part, std::chrono::milliseconds limit = 5s);
  bool at_end(std::chrono::milliseconds limit = 5s);
  void close();
  int fd() const { return fd_; }

 private:
  int listener_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string buffer_;
  bool eof_ = false;
};

// A connection to a Unix socket with timed line reads (a client of the service).
class PipeClient {
 public:
  explicit PipeClient(const std::string& path);
  ~PipeClient();
  bool connected() const { return fd_ >= 0; }
  bool send_line(const std::string& line);
  std::string next_line(std::chrono::milliseconds limit = 5s);
  std::string line_with(const std::string& part, std::chrono::milliseconds limit = 5s);
  bool at_end(std::chrono::milliseconds limit = 5s);

 private:
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace process_test
