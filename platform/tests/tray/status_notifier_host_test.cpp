// The tray's question to the desktop, against a real session bus (dbus-daemon) and a
// watcher served on it, as a desktop's panel serves one.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "../../linux/tray/status_notifier_host.h"
#include "tw/testing/env.h"
#include "tw/testing/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string escaped_address(const std::string& socket) {
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// A session bus of the test's own, listening on a socket in the given folder.
class Bus {
 public:
  explicit Bus(const std::string& socket) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      const std::string listen = std::string("--address=unix:path=") + escaped;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    if (f && std::fgets(line, sizeof line, f)) address_ = line;
    if (f) std::fclose(f);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~Bus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The panel's side: org.kde.StatusNotifierWatcher with its host property, answered from a
// main loop on a thread of its own.
class Watcher {
 public:
  Watcher(const std::string& address, bool host_registered) : registered_(host_registered) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto up = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      serve(address);
      ready.set_value();
      g_main_loop_run(loop_);
      if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
      }
      g_main_context_pop_thread_default(context_);
    });
    up.wait();
  }
  ~Watcher() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool serving() const { return serving_; }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
    if (std::string(name) != "IsStatusNotifierHostRegistered") return nullptr;
    return g_variant_new_boolean(static_cast<Watcher*>(self)->registered_);
  }

  void serve(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{nullptr, &Watcher::get_property, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                           this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    serving_ = object != 0 && owned != nullptr;
  }

  bool registered_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool serving_ = false;
  std::thread thread_;
};

// A socket that takes connections and never says a word: a stalled bus.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Where : std::uint8_t { Nowhere, Autolaunch, Environment, RuntimeFolder, Silent };
enum class Panel : std::uint8_t { None, NoHost, Host };

struct Case {
  const char* name;
  Where bus;
  Panel panel;
  const char* failure;  // the start of the failure text; empty: a host is there
};

TEST(StatusNotifierHost, OnlyAWatcherWithAHostOnTheSessionBusCounts) {
  const Case cases[] = {
      {"no bus anywhere", Where::Nowhere, Panel::None, "no session bus"},
      {"a bus only started on demand", Where::Autolaunch, Panel::None, "no session bus"},
      {"a bus without a panel", Where::Environment, Panel::None, "no StatusNotifier host: "},
      {"a panel without a host", Where::Environment, Panel::NoHost, "no StatusNotifier host registered"},
      {"a panel with a host", Where::Environment, Panel::Host, ""},
      {"the user's bus socket, no variable", Where::RuntimeFolder, Panel::Host, ""},
      {"a bus that never answers", Where::Silent, Panel::None, "the session bus did not answer in 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::testing::TempDir dir("tw-sni-ünïcode");
    const std::string socket = (dir.path() / "bus").string();
    std::optional<Bus> bus;
    std::optional<SilentSocket> silent;
    std::optional<Watcher> watcher;
    tw::testing::unset_env("DBUS_SESSION_BUS_ADDRESS");
    tw::testing::set_env("XDG_RUNTIME_DIR", dir.path().c_str());
    switch (c.bus) {
      case Where::Nowhere: break;
      case Where::Autolaunch: tw::testing::set_env("DBUS_SESSION_BUS_ADDRESS", "autolaunch:"); break;
      case Where::Environment:
      case Where::RuntimeFolder:
        bus.emplace(socket);
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        if (c.bus == Where::Environment) tw::testing::set_env("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
        break;
      case Where::Silent:
        silent.emplace(socket);
        ASSERT_TRUE(silent->ok());
        tw::testing::set_env("DBUS_SESSION_BUS_ADDRESS", escaped_address(socket).c_str());
        break;
    }
    if (c.panel != Panel::None) {
      watcher.emplace(bus->address(), c.panel == Panel::Host);
      ASSERT_TRUE(watcher->serving());
    }
    const auto began = std::chrono::steady_clock::now();
    const tw::Status host = status_notifier_host(500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    if (*c.failure == 0) {
      EXPECT_TRUE(host) << host.error().report();
    } else {
      ASSERT_FALSE(host);
      EXPECT_TRUE(host.error().display().starts_with(c.failure)) << host.error().display();
    }
    tw::testing::unset_env("DBUS_SESSION_BUS_ADDRESS");
  }
  tw::testing::unset_env("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace platform
