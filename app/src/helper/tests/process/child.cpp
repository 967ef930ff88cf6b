/*
 * Starts a program as a child process and plays the peers it talks to, with time limits on the
 * waits. Child collects standard output and error, but only while a caller is inside one of its
 * waits, since no thread reads in the background. GuiEnd takes a connection on a loopback TCP port
 * and PipeClient connects to a Unix socket path; both exchange lines through the same helpers,
 * which share a descriptor, a buffer and an end flag. Sleeper is a forked process that keeps
 * copies of descriptors handed to it until it is killed.
 */
#include "child.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace process_test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever".
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The next line of `fd` from `buffer`, reading more until `limit`.
std::string read_line(int fd, std::string& buffer, bool& eof, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Buffered lines are served before any reading, even after the end of the stream. If one read
    // brings "a\nb\nc", this call returns "a", the next "b", and "c" waits for its newline.
    const auto end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    // An empty result stands for the end, a timeout or a blank line alike; callers tell the end by
    // the flag.
    if (eof || fd < 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready <= 0) return {};
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read error counts as the end too; the next round then returns through the check above.
    if (n <= 0) {
      eof = true;
      continue;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error result instead of a SIGPIPE that would kill the test.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string line_containing(int fd, std::string& buffer, bool& eof, const std::string& part,
                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // All lines share one deadline, so a stream of other lines cannot extend the wait. Lines that
    // do not match are dropped.
    std::string line = read_line(fd, buffer, eof, std::chrono::milliseconds(remaining_ms(deadline)));
    if (line.empty()) return {};
    if (line.find(part) != std::string::npos) return line;
  }
}

bool ends_within(int fd, std::string& buffer, bool& eof, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!eof) {
    // Only the end matters here, so lines that arrive meanwhile are discarded and later reads will
    // not see them.
    buffer.clear();
    (void)read_line(fd, buffer, eof, std::chrono::milliseconds(remaining_ms(deadline)));
    if (Clock::now() >= deadline) return eof;
  }
  return true;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of the child; the copies made by dup2 below lose the
  // flag and survive as its standard output and error.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // A fixed environment, so the program does not depend on the variables of whoever runs the
  // tests.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  std::vector<char*> env;
  // The pointers lead into the strings of env_text, which must not grow or go away before the
  // spawn; argv_text below is bound by the same rule.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Reports failure by its return value and does not search PATH, so the program must be given as
  // a path.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With the parent's write ends closed above, a read reaches the end once no other process holds
  // them open.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (spawned == 0) pid_ = pid;
}

Child::~Child() {
  // A reaped pid may already belong to another process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// One round of reading, at most one chunk from each stream. True means a stream is still open,
// even if nothing arrived in time.
bool Child::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) return true;
  int* owners[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up is read as well: bytes may remain in the pipe, and only a read without data closes
    // it. A stream closed earlier is -1, which poll ignores.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char chunk[4096];
    const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
    if (n > 0) {
      sinks[i]->append(chunk, static_cast<std::size_t>(n));
    } else {
      ::close(fds[i].fd);
      *owners[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    if (!pump(std::chrono::milliseconds(std::min(remaining_ms(deadline), 100)))) {
      return err_.find(text) != std::string::npos;
    }
  }
  return true;
}

int Child::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    // Does not block, so the loop can go on emptying the pipes; a child facing a full pipe would
    // otherwise never get to exit.
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // What the child wrote just before exiting is still in the pipes and is collected before the
      // status is returned.
      while (pump(std::chrono::milliseconds(50))) {
      }
      reaped_ = true;
      // A child ended by a signal has no exit code and gives -1, as a timeout does. The stored
      // status answers later calls.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return status_;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return -1;
    }
    pump(std::chrono::milliseconds(50));
  }
}

void Child::signal(int number) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

Sleeper::Sleeper() {
  int pair[2];
  // Datagrams keep each byte and its descriptor together as one message.
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) pair[0] = pair[1] = -1;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Keeps every descriptor it is handed until it is killed.
    for (;;) {
      char byte;
      iovec io{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      // Receiving puts a copy of the descriptor into this process, where nothing closes it.
      // Without a working channel it just sleeps until killed.
      if (pair[1] < 0 || ::recvmsg(pair[1], &message, 0) <= 0) ::pause();
    }
  }
  if (pair[1] >= 0) ::close(pair[1]);
  channel_ = pair[0];
}

Sleeper::~Sleeper() {
  kill();
  if (channel_ >= 0) ::close(channel_);
}

void Sleeper::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second call harmless, which matters because the destructor calls kill() too.
  pid_ = -1;
}

bool Sleeper::hold(int fd) {
  char byte = 'f';
  iovec io{&byte, 1};
  // Aligned for the header placed in it. CMSG_SPACE counts the trailing padding, while the length
  // stored in the header, CMSG_LEN, leaves it out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // One byte sent means success. The sleeper gets its own duplicate, so the caller still has to
  // close fd.
  return channel_ >= 0 && ::sendmsg(channel_, &message, 0) == 1;
}

GuiEnd::GuiEnd() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the system choose one; getsockname then reads it back for port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  if (::listen(listener_, 4) != 0) return;
  socklen_t len = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len);
  port_ = ntohs(address.sin_port);
}

GuiEnd::~GuiEnd() {
  close();
  if (listener_ >= 0) ::close(listener_);
}

bool GuiEnd::accept(std::chrono::milliseconds limit) {
  pollfd p{listener_, POLLIN, 0};
  // Polling first gives accept4 a time limit, which it lacks on a blocking socket.
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd_ >= 0;
}

bool GuiEnd::send_line(const std::string& line) { return write_all(fd_, line + "\n"); }
std::string GuiEnd::next_line(std::chrono::milliseconds limit) { return read_line(fd_, buffer_, eof_, limit); }
std::string GuiEnd::line_with(const std::string& part, std::chrono::milliseconds limit) {
  return line_containing(fd_, buffer_, eof_, part, limit);
}
bool GuiEnd::at_end(std::chrono::milliseconds limit) { return ends_within(fd_, buffer_, eof_, limit); }

void GuiEnd::close() {
  // Ended for every process holding a copy (the stand-in GUI process too).
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PipeClient::PipeClient(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and the last byte left out, so the path always ends in a null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // Marks the failed connection: sends then return false and reads an empty line.
    fd_ = -1;
  }
}

PipeClient::~PipeClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool PipeClient::send_line(const std::string& line) { return write_all(fd_, line + "\n"); }
std::string PipeClient::next_line(std::chrono::milliseconds limit) { return read_line(fd_, buffer_, eof_, limit); }
std::string PipeClient::line_with(const std::string& part, std::chrono::milliseconds limit) {
  return line_containing(fd_, buffer_, eof_, part, limit);
}
bool PipeClient::at_end(std::chrono::milliseconds limit) { return ends_within(fd_, buffer_, eof_, limit); }

}  // namespace process_test
