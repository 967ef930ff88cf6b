// The application's services in the real process.
#include <cstdio>
#include <cstdlib>

#include "fixtures/mock_data.h"
#include "routing/countries.h"
#include "routing/routing_lists.h"
#include "tarnwell/gui/runner.h"
#if defined(_WIN32)
#include "platform/main_window.h"
#endif

namespace tarnwell::gui::runner {

void WindowLink::repaint() {
  std::lock_guard lock(mutex_);
  if (ctx_) ctx_->request_repaint();
}

void WindowLink::show_main_window() {
#if defined(_WIN32)
  // The system brings the window titled "Tarnwell" to the front when it is this process's;
  // the toolkit is asked in every case.
  platform::show_main_window("Tarnwell");
#endif
  std::lock_guard lock(mutex_);
  if (!ctx_) return;
  ctx_->send(ViewportCommand::Show);
  if (ctx_->window_facts().minimized) ctx_->send(ViewportCommand::Restore);
  ctx_->send(ViewportCommand::Focus);
}

void WindowLink::detach() {
  std::lock_guard lock(mutex_);
  ctx_ = nullptr;
}

AppServices process_services(std::shared_ptr<WindowLink> link) {
  AppServices s = system_services();
  s.start_backend = start_process_backend;
  s.routing.routing_lists = [](const store::Config& config, std::string_view list,
                              const std::vector<tw_api::RoutingRule>& rules) {
    const std::optional<std::string> slug = list.empty() ? std::nullopt : std::optional(std::string(list));
    return routing::routing_lists(config, slug, rules);
  };
  s.routing.country_try_order = [](const std::string& chosen, const std::optional<std::string>& fallback,
                                   const std::vector<std::string>& codes) {
    return routing::country_try_order(chosen, fallback, codes);
  };
  s.routing.home_country = [](const store::Config& config) { return routing::home_country(config); };
  s.routing.locale_country = [] { return routing::locale_country(); };
  s.mock_data = [](App& app, std::string_view screen, bool connected) { fixtures::mock_data(app, screen, connected); };
  s.show_main_window = [link] { link->show_main_window(); };
  s.repaint = [link] { link->repaint(); };
  // The statuses set by the frame (a screenshot not written, a capture that never came)
  // end the process at once, whatever threads still run.
  s.exit_process = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return s;
}

}  // namespace tarnwell::gui::runner
