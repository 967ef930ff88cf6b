// A service for the service manager tests: registers its handler, writes its start
// arguments to the file named by its second command-line argument, reports running, and
// stops on the stop control.
#include <winsock2.h>
#include <windows.h>

#include <fstream>

#include "platform/service_dispatcher.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string name = argv[1];
  const std::string report = argv[2];
  auto& dispatcher = platform::system_service_dispatcher();
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto started = dispatcher.start_dispatcher(name, [&](std::vector<std::string> arguments) {
    auto handle = dispatcher.register_control_handler(name, [stop](std::uint32_t control, std::uint32_t, void*) {
      if (control == platform::kControlStop) {
        ::SetEvent(stop);
        return platform::kNoError;
      }
      return control == platform::kControlInterrogate ? platform::kNoError : platform::kErrorCallNotImplemented;
    });
    if (!handle) return;
    {
      // Whole before the manager reports running.
      std::ofstream out(report);
      for (const auto& a : arguments) out << a << "\n";
    }
    platform::ServiceStatus running{.current_state = platform::kServiceRunning,
                                    .controls_accepted = platform::kAcceptStop | platform::kAcceptShutdown};
    (void)dispatcher.set_status(*handle, running);
    ::WaitForSingleObject(stop, 30'000);
    (void)dispatcher.set_status(*handle, {.current_state = platform::kServiceStopped});
  });
  if (!started) {
    std::ofstream(report) << "dispatcher: " << started.error().report() << "\n"
                          << platform::service_error_code(started.error()) << "\n";
    return 1;
  }
  return 0;
}
