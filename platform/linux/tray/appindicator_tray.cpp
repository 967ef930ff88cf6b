// The tray on a Linux desktop: a status-notifier indicator (libayatana-appindicator) run by
// a GTK loop on a thread of its own. The indicator takes its picture from a file, so each
// icon is written as a PNG into the user's runtime folder; it has no tooltip, so the
// tooltip becomes its title; and it reports no clicks on the icon itself, only the menu.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "fmt/format.h"
#include "platform/tray.h"
#include "status_notifier_host.h"

namespace platform {
namespace {

constexpr auto gtk_wait = std::chrono::seconds(5);

// Runs `job` on the GTK thread and waits for it, at most gtk_wait.
tw::Status on_gtk_thread(std::function<tw::Status()> job) {
  struct Call {
    std::function<tw::Status()> job;
    std::promise<tw::Status> done;
  };
  auto* call = new Call{std::move(job), {}};
  auto result = call->done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value(c->job());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  if (result.wait_for(gtk_wait) != std::future_status::ready) return tw::fail("tray thread did not answer in 5 s");
  return result.get();
}

// Starts the GTK loop once per process; later calls report how that start went.
tw::Status start_gtk() {
  static std::once_flag once;
  static tw::Status started = tw::fail("tray thread not started");
  std::call_once(once, [] {
    auto ready = std::make_shared<std::promise<bool>>();
    auto ok = ready->get_future();
    std::thread([ready] {
      if (!gtk_init_check(nullptr, nullptr)) {
        ready->set_value(false);
        return;
      }
      ready->set_value(true);
      gtk_main();
    }).detach();
    if (ok.wait_for(gtk_wait) != std::future_status::ready)
      started = tw::fail("start the tray thread: no answer in 5 s");
    else if (!ok.get())
      started = tw::fail("no system tray on this desktop (GTK cannot open the display)");
    else
      started = {};
  });
  return started;
}

std::filesystem::path icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && *runtime ? runtime : fmt::format("/tmp/tarnwell-{}", ::getuid());
  return base / "tarnwell";
}

void on_activate(GtkMenuItem* item, gpointer) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tw-id"));
  if (id) dispatch_tray_menu_event(id);
}

GtkWidget* build_gtk_menu(const TrayMenu& menu) {
  GtkWidget* shell = gtk_menu_new();
  for (const auto& entry : menu) {
    GtkWidget* w = nullptr;
    switch (entry.kind) {
      case TrayMenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case TrayMenuItem::Kind::Submenu:
        w = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_gtk_menu(entry.children));
        break;
      case TrayMenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // Set before the handler is connected: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), entry.checked);
        break;
      case TrayMenuItem::Kind::Item:
        w = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
    }
    if (!entry.id.empty()) {
      g_object_set_data_full(G_OBJECT(w), "tw-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), nullptr);
    }
    gtk_widget_set_sensitive(w, entry.enabled);
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
  return shell;
}

class IndicatorIcon final : public TrayIcon {
 public:
  ~IndicatorIcon() override {
    auto* indicator = indicator_;
    (void)on_gtk_thread([indicator] {
      if (indicator) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
      }
      return tw::Status{};
    });
    std::error_code ec;
    if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
  }

  tw::Status init(const TrayIconContent& content) {
    folder_ = icon_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return tw::fail(fmt::format("create folder {}: {}", folder_.string(), ec.message()));
    ::chmod(folder_.c_str(), 0700);
    auto name = write_icon(content.icon);
    if (!name) return std::unexpected(name.error());
    return on_gtk_thread([this, &content, n = *name] {
      indicator_ = app_indicator_new_with_path("tarnwell", n.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               folder_.c_str());
      if (!indicator_) return tw::Status(tw::fail("create the indicator"));
      app_indicator_set_title(indicator_, content.tooltip.c_str());
      app_indicator_set_menu(indicator_, GTK_MENU(build_gtk_menu(content.menu)));
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
      return tw::Status{};
    });
  }

  tw::Status set_menu(const TrayMenu& menu) override {
    return on_gtk_thread([this, &menu] {
      app_indicator_set_menu(indicator_, GTK_MENU(build_gtk_menu(menu)));
      return tw::Status{};
    });
  }
  tw::Status set_tooltip(std::string_view tooltip) override {
    std::string t(tooltip);
    return on_gtk_thread([this, &t] {
      app_indicator_set_title(indicator_, t.c_str());
      return tw::Status{};
    });
  }
  tw::Status set_icon(const TrayImage& icon) override {
    auto old = icon_file_;
    auto name = write_icon(icon);
    if (!name) return std::unexpected(name.error());
    auto done = on_gtk_thread([this, n = *name] {
      app_indicator_set_icon_full(indicator_, n.c_str(), "Tarnwell");
      return tw::Status{};
    });
    std::error_code ec;
    if (done && !old.empty()) std::filesystem::remove(old, ec);
    return done;
  }

 private:
  // A new file name per picture: the indicator caches pictures by name.
  tw::Result<std::string> write_icon(const TrayImage& icon) {
    auto checked = make_tray_image(icon.rgba, icon.width, icon.height);
    if (!checked) return std::unexpected(checked.error());
    std::string name = fmt::format("tarnwell-tray-{}-{}", ::getpid(), ++serial_);
    auto path = folder_ / (name + ".png");
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return tw::fail(fmt::format("write icon {}: {}", path.string(), text));
    }
    icon_file_ = path;
    return name;
  }

  std::filesystem::path folder_;
  std::filesystem::path icon_file_;
  unsigned serial_ = 0;
  AppIndicator* indicator_ = nullptr;
};

class IndicatorTray final : public Tray {
 public:
  tw::Result<std::unique_ptr<TrayIcon>> create(const TrayIconContent& content) override {
    // An indicator no host shows is no tray: closing the window must then end the program.
    if (auto host = status_notifier_host(); !host)
      return tw::fail(fmt::format("no system tray on this desktop ({})", host.error().display()));
    auto started = start_gtk();
    if (!started) return std::unexpected(started.error());
    auto icon = std::make_unique<IndicatorIcon>();
    auto made = icon->init(content);
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<TrayIcon>(std::move(icon));
  }
};

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

}  // namespace

Tray& system_tray() {
  static NullTray none;
  static IndicatorTray indicator;
  if (has_display()) return indicator;
  return none;
}

}  // namespace platform
