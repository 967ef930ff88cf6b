#include "status_notifier_host.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace platform {
namespace {

// The session bus's address from the environment, or the user's bus socket; GIO would
// otherwise start a bus of its own on an X display ("autolaunch:").
tw::Result<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) {
    std::string address(a);
    if (address.starts_with("autolaunch:")) return tw::fail("no session bus (only one started on demand)");
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string path = std::string(runtime) + "/bus";
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // Bytes beyond plain ASCII are escaped in an address.
      gchar* escaped = g_dbus_address_escape_value(path.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return tw::fail("no session bus");
}

std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

tw::Status ask(const std::string& address, int timeout_ms) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return tw::fail(fmt::format("no session bus: {}", gerror_text(error)));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  tw::Status result;
  if (!reply) {
    result = tw::fail(fmt::format("no StatusNotifier host: {}", gerror_text(error)));
  } else {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    if (!registered) result = tw::fail("no StatusNotifier host registered");
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return result;
}

}  // namespace

tw::Status status_notifier_host(std::chrono::milliseconds timeout) {
  auto address = session_bus_address();
  if (!address) return std::unexpected(address.error());
  // Connecting has no time limit of its own: a bus that accepts and never answers would
  // hold the caller. The question runs on a thread that may outlive the wait.
  auto done = std::make_shared<std::promise<tw::Status>>();
  auto answer = done->get_future();
  std::thread([done, a = *address, ms = static_cast<int>(timeout.count())] { done->set_value(ask(a, ms)); }).detach();
  if (answer.wait_for(timeout) != std::future_status::ready)
    return tw::fail(fmt::format("the session bus did not answer in {} ms", timeout.count()));
  return answer.get();
}

}  // namespace platform
