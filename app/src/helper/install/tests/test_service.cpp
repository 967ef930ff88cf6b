// A stand-in for `tarnwell --service` in tests of the service manager: it records its
// arguments and working folder, then listens on TW_TEST_SERVICE_SOCKET until SIGTERM.
// TW_TEST_SERVICE_MODE "exit" ends it at once with status 1; "slow" listens after 300 ms.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  const char* socket_path = std::getenv("TW_TEST_SERVICE_SOCKET");
  const char* mode_env = std::getenv("TW_TEST_SERVICE_MODE");
  const std::string mode = mode_env ? mode_env : "";
  if (socket_path == nullptr) return 2;
  {
    char cwd[4096] = {};
    std::ofstream info(std::string(socket_path) + ".info", std::ios::trunc);
    info << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    for (int i = 1; i < argc; ++i) info << "arg=" << argv[i] << "\n";
  }
  if (mode == "exit") return 1;
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  if (mode == "slow") ::usleep(300'000);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  ::unlink(socket_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return 3;
  while (!stop) ::pause();
  ::unlink(socket_path);
  return 0;
}
