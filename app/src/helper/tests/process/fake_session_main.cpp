// The test build of the executable with a fake network session behind the helper and the
// service: commands can be driven by a test without touching the machine's network. A
// session's teardown takes half a second and then says so in the log, so that a test can
// see that the process waited for it.
#include <string>
#include <thread>
#include <vector>

#include "../fakes.h"
#include "helper/helper_mode.h"
#include "helper/service_host.h"
#include "main/roles.h"
#include "main/run.h"
#include "tw/log.h"

namespace {

std::shared_ptr<tarnwell::helper::SessionStarter> fake_starter(tw::async::RuntimeHandle) {
  auto starter = std::make_shared<helper_test::FakeStarter>();
  starter->knobs()->on_teardown = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TW_INFO("tarnwell::helper", "fake session torn down");
  };
  return starter;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tarnwell::main::RoleBodies bodies = tarnwell::main::default_role_bodies();
  bodies.helper = [](const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid) {
    tarnwell::helper::HelperOptions options;
    options.make_starter = fake_starter;
    return tarnwell::helper::run(ipc, token_file, parent_pid, std::move(options));
  };
  bodies.service = [](std::optional<std::uint32_t>) {
    auto options = tarnwell::helper::service::win::ServiceOptions::fixed();
    options.make_starter = fake_starter;
    return tarnwell::helper::service::win::run(std::move(options));
  };
  return tarnwell::main::run(args, bodies);
}
