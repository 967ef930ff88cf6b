// The tray on Windows: a thread of its own runs a message-only window, which owns the
// notification icon (Shell_NotifyIconW) and receives its mouse messages; the context menu
// is shown there with TrackPopupMenu, and its choice goes to the process-wide handler.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/tray_win32.h"
#include "wintun_win32.h"

namespace platform {
namespace win32_tray {
namespace {

using winnet::widen;

// Recursive: the whole menu tree shares one ids vector, and a choosable item's command number is
// its position there plus one. For item A, a submenu holding B, then item C, the commands are A=1,
// B=2 and C=3; separators and submenu headings take no number. On failure the caller still owns
// menu and has to destroy it.
tw::Status append(HMENU menu, const TrayMenu& items, std::vector<std::string>& ids) {
  for (const auto& item : items) {
    const std::wstring label = widen(item.label);
    UINT flags = item.enabled ? MF_ENABLED : MF_GRAYED;
    BOOL ok = FALSE;
    switch (item.kind) {
      case TrayMenuItem::Kind::Separator: ok = ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
      case TrayMenuItem::Kind::Submenu: {
        HMENU sub = ::CreatePopupMenu();
        if (sub == nullptr) return tw::fail(winnet::last_win32_error("create submenu"));
        // Until AppendMenuW attaches it, the submenu has no other owner, so both failure paths
        // destroy it here. Once attached, it goes with its parent.
        if (auto s = append(sub, item.children, ids); !s) {
          ::DestroyMenu(sub);
          return s;
        }
        ok = ::AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), label.c_str());
        if (!ok) ::DestroyMenu(sub);
        break;
      }
      case TrayMenuItem::Kind::Check: flags |= item.checked ? MF_CHECKED : MF_UNCHECKED; [[fallthrough]];
      case TrayMenuItem::Kind::Item:
        ids.push_back(item.id);
        // The id is pushed first, so the number passed is at least 1. That keeps 0 free, which
        // TrackPopupMenu returns when nothing was chosen.
        ok = ::AppendMenuW(menu, flags | MF_STRING, ids.size(), label.c_str());
        break;
    }
    if (!ok) return tw::fail(winnet::last_win32_error("add menu item \"" + item.label + "\""));
  }
  return {};
}

}  // namespace

// DestroyMenu also frees attached submenus, so the top handle is enough.
NativeMenu::~NativeMenu() { ::DestroyMenu(static_cast<HMENU>(menu_)); }

std::string NativeMenu::id_of(unsigned command) const {
  // With three ids, command 3 gives ids_[2], while 0 (menu dismissed) and 4 give an empty string.
  if (command == 0 || command > ids_.size()) return {};
  return ids_[command - 1];
}

// The popup belongs to this function until NativeMenu takes it over together with the ids, whose
// order must stay as append left it for id_of to work.
tw::Result<std::unique_ptr<NativeMenu>> build_menu(const TrayMenu& menu) {
  HMENU popup = ::CreatePopupMenu();
  if (popup == nullptr) return tw::fail(winnet::last_win32_error("create menu"));
  std::vector<std::string> ids;
  if (auto s = append(popup, menu, ids); !s) {
    ::DestroyMenu(popup);
    return tw::fail(std::move(s).error());
  }
  return std::make_unique<NativeMenu>(popup, std::move(ids));
}

// Returns an HICON as void*. The caller owns it and must call DestroyIcon, as notify does when it
// replaces the icon.
tw::Result<void*> make_icon(const TrayImage& image) {
  // The loop below writes image.rgba.size() bytes into a bitmap sized from width and height, so
  // the two must agree exactly: 16x16 needs 1024 bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return tw::fail("icon image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " does not match its bytes");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // The masks describe a 32-bit little-endian pixel, so in memory blue is byte 0, green 1, red 2
  // and alpha 3.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return tw::fail(winnet::last_win32_error("create icon bitmap"));
  // Rows of 32-bit pixels have no padding, so one running index covers the whole bitmap. A source
  // pixel 10 20 30 FF is stored as 30 20 10 FF.
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  // The icon gets its own copies of both bitmaps, so ours are deleted whether or not the call
  // succeeds.
  HICON icon = ::CreateIconIndirect(&info);
  // Saved at once, because the DeleteObject calls may change the thread's last error.
  const DWORD error = ::GetLastError();
  ::DeleteObject(color);
  ::DeleteObject(mask);
  if (icon == nullptr) return tw::fail(winnet::win32_error(error).context("create icon"));
  return static_cast<void*>(icon);
}

}  // namespace win32_tray

namespace {

// Numbers from WM_APP upwards are left to applications, so these two do not collide with system
// messages.
constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kApplyMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"TarnwellTrayWindow";

// The icon's state, changed from any thread and applied on the window's thread.
class Win32TrayIcon final : public TrayIcon {
 public:
  explicit Win32TrayIcon(TrayIconContent content) : content_(std::move(content)) {}

  // A window can be destroyed only by the thread that created it, so the close is posted. WM_CLOSE
  // leads to WM_DESTROY, which ends the message loop and lets run return; the join is needed
  // because that thread uses this object.
  ~Win32TrayIcon() override {
    if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  // Blocks until run has added the icon or failed. The wait releases mu_, which notify and run
  // both need before ready_ can become true.
  tw::Status start() {
    std::unique_lock lock(mu_);
    thread_ = std::thread([this] { run(); });
    started_.wait(lock, [this] { return ready_; });
    if (!start_error_.empty()) return tw::fail(start_error_);
    return {};
  }

  tw::Status set_menu(const TrayMenu& menu) override {
    return apply([&] { content_.menu = menu; });
  }
  tw::Status set_tooltip(std::string_view tooltip) override {
    return apply([&] { content_.tooltip = std::string(tooltip); });
  }
  tw::Status set_icon(const TrayImage& icon) override {
    return apply([&] { content_.icon = icon; });
  }

 private:
  template <class Fn>
  tw::Status apply(Fn change) {
    {
      // The lock must end before SendMessageW: the window's thread takes mu_ in notify, and the
      // two would otherwise wait for each other forever.
      std::lock_guard lock(mu_);
      change();
    }
    // Answered once the window's thread has put the change on the icon.
    if (::SendMessageW(window_, kApplyMessage, 0, 0) == 0) return tw::fail("the tray icon could not be updated");
    return {};
  }

  // Sends the full state whether what is NIM_ADD or NIM_MODIFY. It runs on the window's thread, so
  // icon_ needs no lock.
  bool notify(DWORD what) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
    data.uCallbackMessage = kCallbackMessage;
    TrayIconContent content;
    {
      std::lock_guard lock(mu_);
      content = content_;
    }
    // Cut to leave room for the terminator, which the copy below includes: a field of 128 units
    // takes at most 127 of text.
    const std::wstring tip = winnet::widen(content.tooltip).substr(0, std::size(data.szTip) - 1);
    std::memcpy(data.szTip, tip.c_str(), (tip.size() + 1) * sizeof(wchar_t));
    // The new icon is made before the old one is destroyed, so an unusable image leaves the
    // current one in place.
    auto icon = win32_tray::make_icon(content.icon);
    if (!icon) return false;
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    icon_ = static_cast<HICON>(*icon);
    data.hIcon = icon_;
    return ::Shell_NotifyIconW(what, &data) != FALSE;
  }

  void show_menu() {
    TrayMenu menu;
    {
      std::lock_guard lock(mu_);
      // A copy, so that mu_ is free while the menu is open. TrackPopupMenu keeps dispatching
      // messages, and a kApplyMessage arriving then needs the lock.
      menu = content_.menu;
    }
    auto native = win32_tray::build_menu(menu);
    if (!native) return;
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in front.
    ::SetForegroundWindow(window_);
    // TPM_RETURNCMD makes the call block and return the chosen number instead of sending
    // WM_COMMAND. A dismissed menu gives 0, for which id_of returns an empty string, and nothing
    // is dispatched.
    const auto command = static_cast<unsigned>(::TrackPopupMenu(static_cast<HMENU>((*native)->handle()),
                                                                TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                                                at.y, 0, window_, nullptr));
    ::PostMessageW(window_, WM_NULL, 0, 0);
    if (const std::string id = (*native)->id_of(command); !id.empty()) dispatch_tray_menu_event(id);
  }

  void on_mouse(UINT message) {
    TrayIconEvent event;
    switch (message) {
      case WM_LBUTTONDOWN: event = {TrayIconEvent::Kind::Click, TrayButton::Left, TrayButtonState::Down}; break;
      case WM_LBUTTONUP: event = {TrayIconEvent::Kind::Click, TrayButton::Left, TrayButtonState::Up}; break;
      case WM_RBUTTONDOWN: event = {TrayIconEvent::Kind::Click, TrayButton::Right, TrayButtonState::Down}; break;
      case WM_RBUTTONUP: event = {TrayIconEvent::Kind::Click, TrayButton::Right, TrayButtonState::Up}; break;
      case WM_MBUTTONDOWN: event = {TrayIconEvent::Kind::Click, TrayButton::Middle, TrayButtonState::Down}; break;
      case WM_MBUTTONUP: event = {TrayIconEvent::Kind::Click, TrayButton::Middle, TrayButtonState::Up}; break;
      case WM_LBUTTONDBLCLK: event = {TrayIconEvent::Kind::DoubleClick, TrayButton::Left, TrayButtonState::Up}; break;
      case WM_MOUSEMOVE: event = {TrayIconEvent::Kind::Move, TrayButton::Left, TrayButtonState::Up}; break;
      default: return;
    }
    // Dispatched before the menu is shown, since show_menu does not return until the menu closes.
    dispatch_tray_icon_event(event);
    bool left_menu = false;
    {
      std::lock_guard lock(mu_);
      left_menu = content_.menu_on_left_click;
    }
    if (message == WM_RBUTTONUP || (left_menu && message == WM_LBUTTONUP)) show_menu();
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for the messages sent during CreateWindowExW, before run stores the pointer; those take
    // the default handling.
    auto* self = reinterpret_cast<Win32TrayIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kCallbackMessage) {
        self->on_mouse(static_cast<UINT>(LOWORD(lparam)));
        return 0;
      }
      // apply reads this result: 0 becomes its error.
      if (message == kApplyMessage) return self->notify(NIM_MODIFY) ? 1 : 0;
      if (message == WM_CLOSE) {
        ::DestroyWindow(window);
        return 0;
      }
      if (message == WM_DESTROY) {
        // The shell finds the icon by window and id, so these must match what notify sent. The
        // quit message then ends the loop in run.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = kIconId;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        ::PostQuitMessage(0);
        return 0;
      }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void run() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &Win32TrayIcon::procedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = kWindowClass;
    ::RegisterClassExW(&cls);  // a second icon finds the class registered
    HWND window = ::CreateWindowExW(0, kWindowClass, L"Tarnwell tray", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    cls.hInstance, nullptr);
    std::string error;
    if (window == nullptr) {
      error = winnet::last_win32_error("create the tray's window").report();
    } else {
      window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      if (!notify(NIM_ADD)) error = "no system tray on this desktop (the shell refused the icon)";
    }
    {
      std::lock_guard lock(mu_);
      // Both are set under mu_, so start() cannot miss the wake-up between testing ready_ and
      // going to sleep.
      start_error_ = error;
      ready_ = true;
    }
    started_.notify_all();
    if (!error.empty()) {
      // The pointer is cleared first, so WM_DESTROY gets the default handling: no icon removal and
      // no quit message.
      if (window != nullptr) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
        window_ = nullptr;
      }
      return;
    }
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (icon_ != nullptr) ::DestroyIcon(icon_);
  }

  std::mutex mu_;
  std::condition_variable started_;
  bool ready_ = false;
  std::string start_error_;
  TrayIconContent content_;
  std::thread thread_;
  // Set before ready_ becomes true, so a caller for whom start() succeeded can read it without the
  // lock.
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
};

class Win32Tray final : public Tray {
 public:
  tw::Result<std::unique_ptr<TrayIcon>> create(const TrayIconContent& content) override {
    // The result is dropped; the call only rejects an unusable image before a thread is started
    // for it.
    TW_TRY(make_tray_image(content.icon.rgba, content.icon.width, content.icon.height));
    auto icon = std::make_unique<Win32TrayIcon>(content);
    // On failure the unique_ptr destroys the icon object, whose destructor joins the thread.
    TW_TRY(icon->start());
    return std::unique_ptr<TrayIcon>(std::move(icon));
  }
};

}  // namespace

Tray& system_tray() {
  static Win32Tray tray;
  return tray;
}

}  // namespace platform
