// tarnwell-lab-walk: the main job of the product, end to end against the lab, on off-screen
// frames with injected input: sign in, Home, connect, a page fetched through the tunnel by
// curl, Servers, another country, disconnect, then every write the screens make (redeem a
// code, remove a device, ask for the sign-in code and the Happ link, open a support request
// and reply to it), sign out. Each step prints when it passes and leaves a PNG of its
// screen; the first step that fails ends the walk with its name. A check that makes an
// attempt of its own (a fetch) prints one line for each failed attempt.
//
// It runs inside the lab's client namespace (scripts/lab walk), next to the tunnel service
// of the test build. A step whose control is not on the frame fails. The areas it clicks, by
// the text (and salt) of their Context::make_id: "login-field" 1 and 2 (e-mail and password)
// and "login-submit" (sign-in page), "nav-house", "nav-globe", "nav-user" (sidebar),
// "home-power" (Home's connect control), "srv-card:NL" (a country of the Servers grid),
// "account-redeem" and "account-sign-out" (Account), "redeem-code" and "redeem-submit"
// (Redeem), "nav-smartphone", "dev-rm" and "dev-yes" with the device's id,
// "devices-show-code" and "devices-happ-show" (Devices), "nav-message-circle",
// "support-new", "support-subject", "support-message" and "support-submit" (Support and
// the new request), "ticket-reply" and "ticket-send" (a request's thread).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backend/handle.h"
#include "gui/testing/control_map.h"
#include "internet.h"
#include "logging/file_logger.h"
#include "store/data_dir.h"
#include "tw/log.h"
#include "lab_data.h"
#include "platform/tray.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/held_click.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/runtime/png.h"
#include "tw_api/client/agent.h"
#include "version.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnwell;
using namespace tarnwell::gui;

namespace {

struct Options {
  fs::path lab;  // the lab's state folder
  fs::path out;
  bool inject = false;  // the lab's URLs and CA in place of the compiled-in ones
  std::string stop_nodes_after;  // a step name: the nodes stop once it has passed
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string state_value(const fs::path& lab, const std::string& key) {
  std::istringstream lines(read_text(lab / "state"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

// Runs argv (no shell) and returns its exit status and standard output, or -1 when it could
// not run; it is killed after `limit`. Its standard error goes to `errors` when given (else
// to the walk's own).
std::pair<int, std::string> run(const std::vector<std::string>& argv, std::chrono::seconds limit = 20s,
                                std::FILE* errors = nullptr) {
  int out[2];
  if (::pipe(out) != 0) return {-1, {}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (errors != nullptr) ::dup2(::fileno(errors), 2);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool done = false;
  while (!done) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else done = true;
  }
  ::close(out[0]);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(10ms);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The device the kernel picks for an address of the lab's internet.
std::string route_device(const std::string& address) {
  auto [rc, text] = run({"ip", "-o", "route", "get", address});
  if (rc != 0) return {};
  const auto at = text.find(" dev ");
  if (at == std::string::npos) return {};
  std::istringstream rest(text.substr(at + 5));
  std::string device;
  rest >> device;
  return device;
}

class Walk {
 public:
  Walk(Options options, std::unique_ptr<App> app, std::unique_ptr<runtime::OffscreenRunner> runner)
      : options_(std::move(options)), app_(std::move(app)), runner_(std::move(runner)), controls_(runner_->ctx()) {}

  // Frames until `done` holds or the limit passes; false with the time out.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      frame();
      if (done()) {
        // Two more frames so the screen shows what the last event changed.
        frame();
        frame();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(30ms);
    }
  }

  void frame(std::optional<ImVec2> pointer = std::nullopt, bool down = false, std::string typed = {}) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The process's own frame: the app's logic, then App::ui over the whole target.
    auto draw = [this](Context& ctx) {
      app_->logic();
      Region region(ctx, Rect{{0, 0}, size_}, ctx.content_layer());
      app_->ui(region);
    };
    // Typed text needs the input path; a pointer outside the window leaves the focus alone.
    if (pointer || !typed.empty())
      runner_->frame_with_input(draw, t, pointer.value_or(ImVec2(-100, -100)), down, std::move(typed));
    else
      runner_->frame(draw, t);
    (void)runner_->take_applied_commands();
  }

  // Clicks the centre of the area with this id in the last frame; false when there is none.
  bool click(std::string_view id_text, std::uint64_t salt = 0) {
    // A screen just opened draws its controls in the next frames and settles its measured
    // heights (a card moves once it knows its content, fonts are baked for the next frame):
    // wait, bounded, until the area stands still for a frame.
    const ImGuiID id = Context::make_id(id_text, salt);
    std::optional<Rect> rect;
    for (int tries = 0; tries < 60; ++tries) {
      const std::optional<Rect> before = controls_.rect_of(id);
      frame();
      rect = controls_.rect_of(id);
      if (rect && before && *rect == *before) break;
      rect.reset();
    }
    if (!rect) return false;
    // Held across frames and drifting by a pixel, as a hand clicks.
    for (const runtime::PointerStep& s : runtime::held_click(rect->center())) frame(s.at, s.down);
    frame();
    return true;
  }
  // Clicks a text field and types into it.
  bool type_into(std::string_view id_text, std::uint64_t salt, const std::string& text) {
    if (!click(id_text, salt)) return false;
    frame(std::nullopt, false, text);
    frame();
    return true;
  }

  // Carries out one step: `act` by click (true) or by the action (false, with the reason),
  // then `check` until it passes or its limit ends.
  bool step(const std::string& name, const std::function<std::optional<std::string>()>& act,
            const std::function<std::optional<std::string>()>& check, std::chrono::milliseconds limit) {
    ++number_;
    const std::optional<std::string> no_control = act();
    if (no_control) return failed(name, "no control on the frame: " + *no_control);
    std::optional<std::string> why;
    const bool passed = frames_until(
        [&] {
          why = check();
          return !why;
        },
        limit);
    save_png(name);
    if (!passed) return failed(name, why.value_or("timed out"));
    std::printf("walk: step %d %s passed\n", number_, name.c_str());
    std::fflush(stdout);
    if (options_.stop_nodes_after == name) stop_nodes();
    return true;
  }

  // A check that makes an attempt of its own (a fetch through the tunnel): at most one
  // attempt a second, and one line for each that fails; between attempts it repeats the
  // last answer.
  std::function<std::optional<std::string>()> attempts(std::function<std::optional<std::string>()> attempt) {
    struct Tries {
      int count = 0;
      std::optional<std::chrono::steady_clock::time_point> last;
      std::optional<std::string> why;
    };
    auto tries = std::make_shared<Tries>();
    return [this, attempt = std::move(attempt), tries]() -> std::optional<std::string> {
      const auto now = std::chrono::steady_clock::now();
      if (tries->last && now - *tries->last < 1s) return tries->why;
      tries->why = attempt();
      tries->last = std::chrono::steady_clock::now();
      ++tries->count;
      if (tries->why) {
        std::printf("walk: step %d attempt %d: %s\n", number_, tries->count, tries->why->c_str());
        std::fflush(stdout);
      }
      return tries->why;
    };
  }

  bool failed(const std::string& name, const std::string& why) {
    std::printf("walk: step %d %s FAILED: %s\n", number_, name.c_str(), why.c_str());
    std::fflush(stdout);
    failed_step_ = name;
    return false;
  }

  void save_png(const std::string& name) {
    runner_->finish();
    auto image = runner_->capture();
    runtime::unpremultiply(image.rgba);
    const fs::path file = options_.out / fmt::format("{:02d}-{}.png", number_, name);
    if (auto s = runtime::write_png(file.string(), image); !s) {
      std::printf("walk: cannot write %s: %s\n", file.c_str(), s.error().report().c_str());
      png_failed_ = true;
    }
  }

  void stop_nodes() {
    const std::string pid = state_value(options_.lab, "inet_pid");
    if (!pid.empty() && ::kill(static_cast<pid_t>(std::stol(pid)), SIGUSR1) == 0) {
      std::printf("walk: the lab's nodes are told to stop\n");
      std::this_thread::sleep_for(1s);
    }
  }

  // Ends the backend the way quitting does (the tunnel is stopped first).
  void quit() {
    app_->disconnect_before_quit();
  }

  App& app() { return *app_; }
  bool png_failed() const { return png_failed_; }

 private:
  Options options_;
  std::unique_ptr<App> app_;
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  gui::testing::ControlMap controls_;  // after runner_: gone before its context
  ImVec2 size_{1120, 760};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int number_ = 0;
  std::string failed_step_;
  bool png_failed_ = false;
};

// The GUI process's log so far (the data folder's logs).
std::string gui_log() {
  tw::log::flush();
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(store::data_dir(), ec)) {
    if (e.is_regular_file() && e.path().extension() == ".log") all += read_text(e.path());
  }
  return all;
}

// The first line of what was written to `file`, without its line end.
std::string first_line(std::FILE* file) {
  std::string text;
  if (file == nullptr) return text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF && c != '\n' && text.size() < 300; c = std::fgetc(file)) {
    if (c != '\r') text.push_back(static_cast<char>(c));
  }
  return text;
}

std::optional<std::string> fetch_through_tunnel() {
  const std::string device = route_device(tw_lab::kWebAddress);
  if (device != "twtun0") return fmt::format("the route to {} leaves by \"{}\", not the tunnel", tw_lab::kWebAddress, device);
  // curl's complaint becomes part of the attempt's one line.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> errors(std::tmpfile(), &std::fclose);
  auto [rc, body] =
      run({"curl", "-sS", "--max-time", "15", fmt::format("http://{}/", tw_lab::kWebAddress)}, 20s, errors.get());
  if (rc != 0) {
    const std::string why = first_line(errors.get());
    return fmt::format("curl http://{}/ ended with {}{}{}", tw_lab::kWebAddress, rc, why.empty() ? "" : ": ", why);
  }
  if (body != tw_lab::web_page_body()) return fmt::format("curl got {:?}", body);
  return std::nullopt;
}

// The process's services (runner::process_services), with the lab's URLs and CA when asked
// and no tray.
AppServices services(const Options& options, platform::Tray& tray, std::shared_ptr<runner::WindowLink> link) {
  AppServices s = runner::process_services(std::move(link));
  std::optional<backend::BackendSetup> setup;
  if (options.inject) {
    backend::BackendSetup b;
    std::istringstream urls(read_text(options.lab / "api.txt"));
    std::string url;
    while (std::getline(urls, url)) {
      if (!url.empty()) b.base_urls.push_back(url);
    }
    b.agent = std::make_shared<tw_api::client::CurlAgent>(tw_api::client::AgentSettings{
        .roots_pem = read_text(options.lab / "ca.pem"), .user_agent = tw_api::client::user_agent_for(kVersion)});
    setup = std::move(b);
  }
  if (!setup) {
    s.exit_process = [](int) {};
    s.tray = &tray;
    return s;
  }
  s.start_backend = [setup](BackendStart start) -> std::unique_ptr<BackendPort> {
    auto handle = backend::start(std::move(start.repaint), std::move(start.token), std::move(start.language),
                                 std::move(start.device_id), *setup);
    return port_over(std::move(handle));
  };
  s.exit_process = [](int) {};
  s.tray = &tray;
  return s;
}

// Every write the screens can make, each through its screen's controls, checked by what
// the lab's answer changed in the application.
bool writes(Walk& walk, App& a) {
  using Check = std::function<std::optional<std::string>()>;
  auto on = [&](Screen::Kind kind, const char* name) -> std::optional<std::string> {
    if (a.screen.kind != kind) return std::string("not on ") + name + ": " + to_string(a.screen);
    return std::nullopt;
  };
  auto act = [](bool done, const char* missing) -> std::optional<std::string> {
    if (done) return std::nullopt;
    return std::string(missing);
  };
  const auto device_listed = [&](std::int64_t id) {
    const auto* list = a.devices.value();
    return list != nullptr && std::any_of(list->devices.begin(), list->devices.end(),
                                          [id](const tw_api::DeviceInfo& d) { return d.id == id; });
  };
  const std::string subject = "Проверка из лаборатории";
  const std::string message = "Сообщение из обхода: всё работает, и длинная строка переносится внутри поля.";
  const std::string reply = "Ответ из обхода лаборатории";
  const std::int64_t removed = 28;  // a device of the fixture list that is not this one

  const struct {
    const char* name;
    std::function<std::optional<std::string>()> act;
    Check check;
    std::chrono::milliseconds limit;
  } steps[] = {
      {"redeem",
       [&] {
         return act(walk.click("nav-user") && walk.click("account-redeem") &&
                        walk.type_into("redeem-code", 0, tw_lab::kRedeemCode) && walk.click("redeem-submit"),
                    "Account has no account-redeem area, or Redeem no redeem-code field or redeem-submit button");
       },
       [&]() -> std::optional<std::string> {
         if (a.redeem_error) return "refused: " + *a.redeem_error;
         if (a.redeem_busy) return "still redeeming";
         if (auto why = on(Screen::Kind::Home, "Home")) return why;
         if (!a.redeem_code.empty()) return "the code is still in its field";
         return std::nullopt;
       },
       20s},
      {"devices",
       [&] { return act(walk.click("nav-smartphone"), "the sidebar has no nav-smartphone area"); },
       [&]() -> std::optional<std::string> {
         if (auto why = on(Screen::Kind::Devices, "Devices")) return why;
         if (const auto* failure = a.devices.failure()) return "the devices did not load: " + *failure;
         if (!device_listed(removed)) return "the lab's devices have not arrived";
         return std::nullopt;
       },
       20s},
      {"remove-device",
       [&] {
         return act(walk.click("dev-rm", static_cast<std::uint64_t>(removed)) &&
                        walk.click("dev-yes", static_cast<std::uint64_t>(removed)),
                    "Devices has no dev-rm or dev-yes area for the device");
       },
       [&]() -> std::optional<std::string> {
         if (device_listed(removed)) return "the device is still listed";
         if (!a.devices.loaded()) return "the list is not loaded again";
         return std::nullopt;
       },
       20s},
      {"sign-in-code",
       [&] { return act(walk.click("devices-show-code"), "Devices has no devices-show-code area"); },
       [&]() -> std::optional<std::string> {
         if (!a.pair_code) return "no code yet";
         if (a.pair_code->first.code != tw_lab::kPairCode) return "the code is " + a.pair_code->first.code;
         return std::nullopt;
       },
       20s},
      {"happ-link",
       [&] { return act(walk.click("devices-happ-show"), "Devices has no devices-happ-show area"); },
       [&]() -> std::optional<std::string> {
         if (!a.happ_link) return "no link yet";
         if (*a.happ_link != tw_lab::kHappLink) return "the link is " + *a.happ_link;
         return std::nullopt;
       },
       20s},
      {"new-ticket",
       [&] {
         return act(walk.click("nav-message-circle") && walk.click("support-new") &&
                        walk.type_into("support-subject", 0, subject) &&
                        walk.type_into("support-message", 0, message) && walk.click("support-submit"),
                    "Support has no support-new area, or the new request no fields or support-submit button");
       },
       [&]() -> std::optional<std::string> {
         if (a.ticket_error) return "refused: " + *a.ticket_error;
         if (auto why = on(Screen::Kind::Ticket, "the new request's thread")) return why;
         const auto* detail = a.ticket_detail.value();
         if (detail == nullptr || detail->ticket.slug != a.screen.slug) return "the thread has not loaded";
         if (detail->ticket.subject != subject) return "the thread's subject is " + detail->ticket.subject;
         if (detail->messages.size() != 1 || detail->messages[0].text != message) return "the thread lacks the message";
         return std::nullopt;
       },
       20s},
      {"ticket-reply",
       [&] {
         return act(walk.type_into("ticket-reply", 0, reply) && walk.click("ticket-send"),
                    "the thread has no ticket-reply field or ticket-send button");
       },
       [&]() -> std::optional<std::string> {
         if (a.reply_sending) return "still sending";
         const auto* detail = a.ticket_detail.value();
         if (detail == nullptr || detail->messages.empty() || detail->messages.back().text != reply) {
           return "the thread does not end in the reply";
         }
         if (!a.reply_text.empty()) return "the reply is still in its field";
         return std::nullopt;
       },
       20s},
  };
  for (const auto& s : steps) {
    if (!walk.step(s.name, s.act, s.check, s.limit)) return false;
  }
  return true;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "tarnwell-lab-walk: %s\nusage: tarnwell-lab-walk --lab DIR --out DIR [--inject] "
               "[--stop-nodes-after STEP]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--inject") options.inject = true;
    else if (a == "--lab") options.lab = value().value_or("");
    else if (a == "--out") options.out = value().value_or("");
    else if (a == "--stop-nodes-after") options.stop_nodes_after = value().value_or("");
    else if (a == "--lab-script" || a == "--build" || a == "--prefix") (void)value();  // the script's own
    else return usage(("unknown option " + a).c_str());
  }
  if (options.lab.empty() || options.out.empty()) return usage("--lab and --out are needed");
  fs::create_directories(options.out);

  logging::init_gui();
  auto runner = runtime::OffscreenRunner::create({1120, 760});
  if (!runner) {
    std::printf("walk: no off-screen frames: %s\n", runner.error().report().c_str());
    return 1;
  }
  runner::install_visuals((*runner)->ctx());
  platform::NullTray tray;
  auto link = std::make_shared<runner::WindowLink>((*runner)->ctx());
  auto app = create_app(services(options, tray, link), std::nullopt, i18n::Lang::En, ChromeStyle::Windows);
  Walk walk(options, std::move(app), std::move(*runner));
  App& a = walk.app();

  const bool all = [&] {
    // Sign in with the lab account through the sign-in form.
    if (!walk.step(
            "sign-in",
            [&]() -> std::optional<std::string> {
              if (walk.type_into("login-field", 1, tw_lab::kEmail) &&
                  walk.type_into("login-field", 2, tw_lab::kPassword) && walk.click("login-submit")) {
                return std::nullopt;
              }
              return "the sign-in page has no e-mail field, password field or submit button";
            },
            [&]() -> std::optional<std::string> {
              if (!a.config.token) return "no token yet";
              if (!a.profile || a.profile->email != std::optional<std::string>(tw_lab::kEmail)) return "no profile of the lab account";
              return std::nullopt;
            },
            30s)) {
      return false;
    }
    if (!walk.step(
            "home",
            [&]() -> std::optional<std::string> {
              if (walk.click("nav-house")) return std::nullopt;
              return "the sidebar has no nav-house area";
            },
            [&]() -> std::optional<std::string> {
              if (a.screen.kind != Screen::Kind::Home) return "not on Home: " + to_string(a.screen);
              if (a.countries.size() < 2) return "the lab's countries have not arrived";
              return std::nullopt;
            },
            30s)) {
      return false;
    }
    // The first country (Germany) names the refusing node first: the connect moves on to the next.
    if (!walk.step(
            "connect",
            [&]() -> std::optional<std::string> {
              if (walk.click("home-power")) return std::nullopt;
              return "Home has no home-power area";
            },
            [&]() -> std::optional<std::string> {
              if (!a.conn.connected()) return "not connected";
              if (a.conn.server != tw_lab::kGoodNode) return "connected to " + a.conn.server + ", not the serving node";
              // The refusing node came first and failed before the next one was tried.
              if (gui_log().find(fmt::format("server {} failed", tw_lab::kRefusingNode)) == std::string::npos) {
                return "the log shows no failed attempt at the refusing node";
              }
              return std::nullopt;
            },
            90s)) {
      return false;
    }
    if (!walk.step(
            "fetch", [] { return std::optional<std::string>(); }, walk.attempts(fetch_through_tunnel), 25s)) {
      return false;
    }
    if (!walk.step(
            "servers",
            [&]() -> std::optional<std::string> {
              if (walk.click("nav-globe")) return std::nullopt;
              return "the sidebar has no nav-globe area";
            },
            [&]() -> std::optional<std::string> {
              if (a.screen.kind != Screen::Kind::Servers) return "not on Servers: " + to_string(a.screen);
              return std::nullopt;
            },
            15s)) {
      return false;
    }
    const auto fetch_in_nl = walk.attempts(fetch_through_tunnel);
    if (!walk.step(
            "switch-country",
            [&]() -> std::optional<std::string> {
              if (walk.click("srv-card:NL")) return std::nullopt;
              return "Servers has no srv-card:NL area";
            },
            [&]() -> std::optional<std::string> {
              if (!a.conn.connected() || a.conn.country != "NL") return "not connected in NL";
              return fetch_in_nl();
            },
            90s)) {
      return false;
    }
    if (!walk.step(
            "disconnect",
            [&]() -> std::optional<std::string> {
              if (walk.click("nav-house") && walk.click("home-power")) return std::nullopt;
              return "Home has no home-power area";
            },
            [&]() -> std::optional<std::string> {
              if (!a.conn.disconnected()) return "still connected";
              if (route_device(tw_lab::kWebAddress) == "twtun0") return "the tunnel's routes are still there";
              return std::nullopt;
            },
            30s)) {
      return false;
    }
    if (!writes(walk, a)) return false;
    return walk.step(
        "sign-out",
        [&]() -> std::optional<std::string> {
          if (walk.click("nav-user") && walk.click("account-sign-out")) return std::nullopt;
          return "Account has no account-sign-out area";
        },
        [&]() -> std::optional<std::string> {
          if (a.config.token) return "still signed in";
          return std::nullopt;
        },
        15s);
  }();
  walk.quit();
  link->detach();
  if (!all) return 1;
  if (walk.png_failed()) return 1;
  std::printf("walk: every step passed; screens in %s\n", options.out.c_str());
  return 0;
}
