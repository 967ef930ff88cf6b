#include "main/fatal.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "logging/file_logger.h"
#include "main/args.h"
#include "platform/thread.h"
#include "store/data_dir.h"
#include "tw/log.h"

namespace tarnwell::main {
namespace {

std::terminate_handler g_previous_handler = nullptr;  // the process-wide hook chain

std::string panicking_thread_name() {
  std::string name = platform::current_thread_name();
  if (!name.empty()) return name;
  return platform::is_main_thread() ? "main" : "?";
}

std::string current_panic_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

[[noreturn]] void terminate_handler() {
  panic_hook(current_panic_text());
  if (g_previous_handler != nullptr) g_previous_handler();
  std::abort();
}

}  // namespace

void fatal_report(std::string_view message, platform::MessageBox& box) {
  TW_ERROR("tarnwell", "{}", message);
  tw::log::flush();
  // The report names the log only when lines reach it; otherwise it says why none does.
  const auto in_use = logging::log_file_in_use();
  const std::string log = in_use.unavailable ? "none (" + *in_use.unavailable + ")"
                                             : (store::data_dir() / "logs" / "tarnwell.log").string();
  box.show_error("Tarnwell", fmt::format("Tarnwell {} {}\n\nLog: {}", kVersion, message, log));
}

void panic_hook(std::string_view location_and_message, platform::MessageBox& box) {
  const std::string name = panicking_thread_name();
  TW_ERROR("tarnwell", "panic on thread {}: {}", name, location_and_message);
  tw::log::flush();
  if (name == "main") fatal_report(fmt::format("crashed: {}", location_and_message), box);
}

void install_panic_hook() {
  std::terminate_handler previous = std::set_terminate(terminate_handler);
  if (previous != terminate_handler) g_previous_handler = previous;
}

[[noreturn]] void panic(std::string_view location_and_message) {
  panic_hook(location_and_message);
  if (g_previous_handler != nullptr) g_previous_handler();
  std::abort();
}

}  // namespace tarnwell::main
