/*
 * Runs the self-test as one blocking call: it reads and parses the parameters, creates a runtime
 * and drives the coroutine on it to its end. A step that fails returns its error at once, so a bad
 * file never gets as far as a runtime.
 */
#include <thread>

#include "platform/private_dirs.h"
#include "selftest/selftest.h"
#include "store/data_dir.h"
#include "tw/async/runtime.h"

namespace tarnwell::main {

tw::Status run_selftest_connect(const std::filesystem::path& params_file) {
  // A start-parameters file is small; the cap keeps a wrong path from filling memory.
  constexpr std::size_t kParamsLimit = 16 * 1024 * 1024;
  auto text = platform::read_regular_file(params_file, kParamsLimit);
  if (!text) return tw::fail(std::move(text.error()));
  auto params = tw_protocol::StartParams::from_json(*text);
  if (!params) return tw::fail(tw::Error(params.error()));

  tw::async::RuntimeOptions runtime_options;
  // hardware_concurrency() may return 0 when the number is not known.
  runtime_options.workers = std::max(1u, std::thread::hardware_concurrency());
  runtime_options.name = "selftest-rt";
  auto runtime = tw::async::Runtime::create(runtime_options);
  if (!runtime) return tw::fail(std::move(runtime.error()));
  tw::Status outcome;
  {
    vpn::HelperVpn controller(**runtime, store::helper_dir());
    auto ran = (*runtime)->block_on([&]() { return selftest(std::move(*params), controller); });
    // A failure of block_on itself and the status the self-test returned are folded into one.
    outcome = ran ? std::move(*ran) : tw::Status(tw::fail(std::move(ran.error())));
  }
  return outcome;
}

}  // namespace tarnwell::main
