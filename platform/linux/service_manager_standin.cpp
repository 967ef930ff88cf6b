// The stand-in service manager. An entry is a "key=value" file written whole through a
// temporary sibling; a started service is a grandchild in a session of its own, so it
// outlives the installer and is never its zombie. Its pid file records the process's start
// time too, so a pid reused by another process is not taken for the service.
#include "platform/standin_service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "platform/secure_folder.h"

// Handed to execve, so a started service inherits the environment of the calling process.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Applies to pid files too, since both kinds are read through read_small_file.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// One entry in memory. An empty optional means that the entry has no such line, and encode and
// decode both keep that apart from an empty text.
struct Record {
  ServiceConfig config;
  std::optional<std::string> description;
  std::optional<FailureActions> failure_actions;
};

// The name becomes part of two file names, so slashes and dots are kept out: "../x" is refused,
// "my-service_2" passes.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A line break inside a value would make decode read the rest as a line of its own.
bool one_line(const std::string& text) { return text.find_first_of("\n\r") == std::string::npos; }

// All texts are checked before anything is built. Arguments and restart delays repeat their key,
// one line each, and decode restores them in the order of the lines.
tw::Result<std::string> encode(const Record& record) {
  const ServiceConfig& c = record.config;
  std::vector<std::string> texts{c.display_name, c.executable.string()};
  texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
  if (record.description) texts.push_back(*record.description);
  for (const auto& text : texts) {
    if (!one_line(text)) return tw::fail(service_call_error(EINVAL));
  }
  std::string out;
  out += "display_name=" + c.display_name + "\n";
  out += "executable=" + c.executable.string() + "\n";
  for (const auto& argument : c.arguments) out += "argument=" + argument + "\n";
  out += std::string("start=") + (c.auto_start ? "auto" : "demand") + "\n";
  if (record.description) out += "description=" + *record.description + "\n";
  if (record.failure_actions) {
    for (auto delay : record.failure_actions->restart_delays) out += fmt::format("restart_delay_ms={}\n", delay.count());
    // Written even when there are no delays, so that failure actions with an empty list are still
    // present after decoding.
    out += fmt::format("reset_period_s={}\n", record.failure_actions->reset_period.count());
  }
  return out;
}

// Accepts the text only if all of it is one number that fits T: "250" passes, while "", " 5" and
// "12x" give nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits each line at its first '=', so "argument=a=b" yields the value "a=b". Unknown keys are
// passed over, a line without '=' fails the whole entry, and a repeated single-valued key keeps
// its last value.
tw::Result<Record> decode(const std::string& text) {
  Record record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return tw::fail(service_call_error(EINVAL));
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "display_name") {
      record.config.display_name = value;
    } else if (key == "executable") {
      record.config.executable = value;
    } else if (key == "argument") {
      record.config.arguments.push_back(value);
    } else if (key == "start") {
      // Any value other than "auto" counts as start on demand.
      record.config.auto_start = value == "auto";
    } else if (key == "description") {
      record.description = value;
    } else if (key == "restart_delay_ms" || key == "reset_period_s") {
      auto n = number<long long>(value);
      if (!n) return tw::fail(service_call_error(EINVAL));
      // Either key may come first, so whichever does creates the actions.
      if (!record.failure_actions) record.failure_actions.emplace();
      if (key == "restart_delay_ms") {
        record.failure_actions->restart_delays.emplace_back(*n);
      } else {
        record.failure_actions->reset_period = std::chrono::seconds(*n);
      }
    }
  }
  // The pid file and the working folder are both derived from this path, so an entry without it is
  // of no use.
  if (record.config.executable.empty()) return tw::fail(service_call_error(EINVAL));
  return record;
}

// A regular file under the size cap, read without following a link.
tw::Result<std::string> read_small_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  struct stat st {};
  std::string out;
  // Collects the failure so that the descriptor is closed in one place and close cannot disturb
  // the errno to be returned.
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxEntryBytes) {
    error = EINVAL;
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // The file can grow after fstat, so the cap is applied again to the bytes actually read.
      if (out.size() > kMaxEntryBytes) {
        error = EINVAL;
        break;
      }
    }
  }
  ::close(fd);
  if (error != 0) return tw::fail(tw::Error::from_os(error));
  return out;
}

// Writes the whole file through "<file>.<pid>.tmp" moved over it.
tw::Status write_whole(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The temporary lies in the same folder, as rename cannot cross file systems, and the pid in its
  // name keeps two processes from writing to the same one.
  const fs::path temp = path.string() + fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  auto written = write_all(fd, bytes);
  // The content is flushed before the rename, so the final name is not given to data that has yet
  // to reach the disk. Each step runs only if the earlier ones succeeded; after a failure the
  // temporary is removed and the old file stays as it was.
  if (written && ::fsync(fd) != 0) written = tw::fail(tw::Error::from_os(errno));
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = tw::fail(tw::Error::from_os(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

// Field 22 of /proc/<pid>/stat (the start time in clock ticks), or nothing when the
// process is gone or only a zombie is left.
std::optional<unsigned long long> live_start_time(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces and ')'.
  // Counting therefore starts after the last ')', where field 3, the state, follows.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string field;
  // These 18 reads leave the stream just before field 22.
  for (int i = 4; i < 22; ++i) fields >> field;  // fields 4..21
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

// Content of a pid file, stored as two numbers with a space between them. Both must match for the
// process to count as the service.
struct PidRecord {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

bool alive(const PidRecord& record) {
  auto start = live_start_time(record.pid);
  return start && *start == record.start_time;
}

bool socket_answers(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for a closing zero byte, which is already there because address
  // starts out zeroed.
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  // Non-blocking, so a listener with a full queue answers at once with EAGAIN instead of holding
  // up the status query.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool answers = rc == 0 || errno == EAGAIN;  // EAGAIN: listening with a full queue
  ::close(fd);
  return answers;
}

// Starts `argv` detached: the child makes a session of its own and forks the service, so
// the service is reparented to init at once. Returns the service's pid once it has exec'd.
tw::Result<pid_t> spawn_detached(const fs::path& executable, const std::vector<std::string>& arguments,
                                 const fs::path& folder) {
  std::vector<std::string> texts{executable.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  // The pointers lead into texts, which must not change from here on. They are built before the
  // fork because the child may not allocate memory.
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return tw::fail(tw::Error::from_os(errno));
  int report[2];
  // Close-on-exec carries the good news: a successful exec closes the service's write end without
  // writing, and the parent sees end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_fd);
    return tw::fail(tw::Error::from_os(error));
  }
  const std::string folder_text = folder.string();

  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return tw::fail(tw::Error::from_os(error));
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    // The session leader is the process in between, which exits right away. The service is
    // therefore not a leader and cannot pick up a controlling terminal by opening one.
    const pid_t service = ::fork();
    if (service == 0) {
      // A blocked or ignored signal stays so across exec. Without this reset, a caller that
      // ignores SIGTERM would start a service that send_stop cannot end by that signal. The calls
      // for SIGKILL and SIGSTOP fail, which does no harm.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
      int error = 0;
      if (::chdir(folder_text.c_str()) != 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 ||
          ::dup2(null_fd, 2) < 0) {
        error = errno;
      } else {
        ::execve(argv[0], argv.data(), environ);
        error = errno;
      }
      [[maybe_unused]] auto n = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    // The first number says what the second is: 0 goes with the service's pid, -1 with the errno
    // of the failed fork.
    int message[2] = {service < 0 ? -1 : 0, service < 0 ? errno : static_cast<int>(service)};
    [[maybe_unused]] auto n = ::write(report[1], message, sizeof message);
    ::_exit(0);
  }

  ::close(report[1]);
  ::close(null_fd);
  int status = 0;
  // The process in between exits at once, so this wait is short, and it keeps that process from
  // staying behind as a zombie. A signal merely restarts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A read may bring fewer bytes than asked for, so it goes on until count whole numbers have
  // arrived. End of file or an error before that gives false.
  auto read_ints = [&](int* out, std::size_t count) {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(out);
    while (got < count * sizeof(int)) {
      const ssize_t n = ::read(report[0], bytes + got, count * sizeof(int) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got == count * sizeof(int);
  };
  int message[2] = {-1, EIO};
  const bool reported = read_ints(message, 2);
  int exec_error = 0;
  const bool exec_failed = reported && message[0] == 0 && read_ints(&exec_error, 1);
  ::close(report[0]);
  if (!reported) return tw::fail(tw::Error::from_os(EIO));
  if (message[0] != 0) return tw::fail(tw::Error::from_os(message[1]));
  if (exec_failed) return tw::fail(tw::Error::from_os(exec_error));
  return static_cast<pid_t>(message[1]);
}

// Keeps no file open and no copy of the entry: the calls that need the record load it again, and
// so see what other handles have saved. Only stop_sent_ lives in the handle itself.
class StandinService final : public ServiceHandle {
 public:
  StandinService(StandinSettings settings, std::string name) : settings_(std::move(settings)), name_(std::move(name)) {}

  // The order of the tests decides the answer. Without a live process the state is Stopped,
  // whatever the socket says; after a stop sent through this handle it is StopPending, even while
  // the socket still answers. Another handle does not know of that stop and goes by the socket.
  tw::Result<ServiceState> query_status() override {
    auto record = TW_TRY(load());
    auto pid = read_pid(record);
    if (!pid || !alive(*pid)) return ServiceState::Stopped;
    if (stop_sent_) return ServiceState::StopPending;
    return socket_answers(settings_.socket_path) ? ServiceState::Running : ServiceState::StartPending;
  }

  tw::Status start() override {
    auto record = TW_TRY(load());
    if (auto pid = read_pid(record); pid && alive(*pid)) return tw::fail(service_call_error(EALREADY));
    const fs::path folder = record.config.executable.parent_path();
    auto pid = spawn_detached(record.config.executable, record.config.arguments, folder);
    if (!pid) return tw::fail(service_call_error(pid.error().os_code()));
    // 0 is stored when the process has already ended by now. A later look then finds no process
    // with that start time and reports Stopped.
    const auto start = live_start_time(*pid).value_or(0);
    stop_sent_ = false;
    auto written = write_whole(pid_file(record), fmt::format("{} {}\n", *pid, start), 0644);
    if (!written) return tw::fail(service_call_error(written.error().os_code()));
    return {};
  }

  // Success means that the signal was sent, not that the service has ended. The call waits up to
  // stop_wait and returns success in either case, so a caller who needs the outcome asks
  // query_status. The pid file is removed only once the process is gone, because until then it is
  // the way to find it.
  tw::Status send_stop() override {
    auto record = TW_TRY(load());
    auto pid = read_pid(record);
    if (!pid || !alive(*pid)) return tw::fail(service_call_error(ESRCH));
    if (::kill(pid->pid, SIGTERM) != 0) return tw::fail(service_call_error(errno));
    stop_sent_ = true;
    const auto deadline = Clock::now() + settings_.stop_wait;
    while (alive(*pid) && Clock::now() < deadline) std::this_thread::sleep_for(kStopPoll);
    if (!alive(*pid)) ::unlink(pid_file(record).c_str());
    return {};
  }

  // Replaces the whole configuration, while the description and the failure actions are carried
  // over from the loaded record.
  tw::Status change_config(const ServiceConfig& config) override {
    auto record = TW_TRY(load());
    record.config = config;
    return save(record);
  }

  tw::Status set_description(const std::string& description) override {
    auto record = TW_TRY(load());
    record.description = description;
    return save(record);
  }

  tw::Status set_failure_actions(const FailureActions& actions) override {
    auto record = TW_TRY(load());
    record.failure_actions = actions;
    return save(record);
  }

  // Takes away the entry alone: a running process is not stopped, and its pid file stays.
  tw::Status remove() override {
    if (::unlink(entry_file().c_str()) != 0) return tw::fail(service_call_error(errno));
    return {};
  }

  tw::Result<Record> load() const {
    auto text = read_small_file(entry_file());
    if (!text) return tw::fail(service_call_error(text.error().os_code()));
    return decode(*text);
  }

  // encode comes first, so a value it refuses leaves the stored entry untouched.
  tw::Status save(const Record& record) const {
    auto bytes = TW_TRY(encode(record));
    auto written = write_whole(entry_file(), bytes, 0644);
    if (!written) return tw::fail(service_call_error(written.error().os_code()));
    return {};
  }

 private:
  fs::path entry_file() const { return settings_.registry_dir / (name_ + ".service"); }
  fs::path pid_file(const Record& record) const { return record.config.executable.parent_path() / (name_ + ".pid"); }

  std::optional<PidRecord> read_pid(const Record& record) const {
    auto text = read_small_file(pid_file(record));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    PidRecord pid;
    // A pid of 0 or below is refused because kill would take it for a group of processes or for
    // all of them.
    if (!(in >> pid.pid >> pid.start_time) || pid.pid <= 0) return std::nullopt;
    return pid;
  }

  StandinSettings settings_;
  std::string name_;
  bool stop_sent_ = false;
};

class StandinConnection final : public ServiceManagerConnection {
 public:
  explicit StandinConnection(StandinSettings settings) : settings_(std::move(settings)) {}

  tw::Result<std::unique_ptr<ServiceHandle>> open(const std::string& name, ServiceAccess) override {
    if (!plain_name(name)) return tw::fail(service_call_error(EINVAL));
    auto service = std::make_unique<StandinService>(settings_, name);
    // Loading proves that the entry exists and can be decoded; the record itself is dropped, as
    // the handle loads it again when needed.
    TW_TRY(service->load());
    return std::unique_ptr<ServiceHandle>(std::move(service));
  }

  tw::Result<std::unique_ptr<ServiceHandle>> create(const std::string& name, const ServiceConfig& config,
                                                    ServiceAccess) override {
    if (!plain_name(name)) return tw::fail(service_call_error(EINVAL));
    std::error_code ec;
    fs::create_directories(settings_.registry_dir.parent_path(), ec);
    // Runs before the entry is written, so a link or file in the place of the registry folder is
    // replaced by a real folder first. With no observer, a failed change of owner passes silently,
    // while a failure to create the folder or set its mode ends the call.
    auto secured = secure_folder_chain(settings_.registry_dir, settings_.registry_dir.parent_path(), {});
    if (!secured) return tw::fail(service_call_error(secured.error().os_code()));
    auto service = std::make_unique<StandinService>(settings_, name);
    if (service->load()) return tw::fail(service_call_error(EEXIST));
    TW_TRY(service->save(Record{config, std::nullopt, std::nullopt}));
    return std::unique_ptr<ServiceHandle>(std::move(service));
  }

 private:
  StandinSettings settings_;
};

}  // namespace

StandinServiceManager::StandinServiceManager(StandinSettings settings) : settings_(std::move(settings)) {}

tw::Result<std::unique_ptr<ServiceManagerConnection>> StandinServiceManager::connect(ManagerAccess) {
  // Nothing is opened here, so connecting succeeds even when the registry folder does not exist
  // yet.
  return std::make_unique<StandinConnection>(settings_);
}

ServiceManager& system_service_manager() {
  // Built on the first call and shared by all later ones. Its send_stop waits at most 20 seconds.
  static StandinServiceManager manager(
      StandinSettings{privileged_data_dir() / "services", service_socket_path(), std::chrono::milliseconds(20'000)});
  return manager;
}

}  // namespace platform
