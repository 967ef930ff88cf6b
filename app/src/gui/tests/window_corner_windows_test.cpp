// The frameless window's rounded corners show what lies behind it on Windows: a backdrop
// window of one colour is put behind the app's window, whose frame fills every pixel of
// its drawable, and the screen is read back at the window's corners, before and after a
// resize.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/window.h"

namespace tarnwell::gui {
namespace {

constexpr COLORREF kBackdrop = RGB(255, 0, 255);
constexpr const wchar_t* kTitle = L"Tarnwell corner test";

LRESULT CALLBACK backdrop_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH brush = CreateSolidBrush(kBackdrop);
    FillRect(reinterpret_cast<HDC>(w), &r, brush);
    DeleteObject(brush);
    return 1;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// A borderless window of the backdrop's colour over the whole screen.
HWND show_backdrop() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = backdrop_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TarnwellCornerBackdrop";
  RegisterClassW(&wc);
  // Topmost, so that no other test's window comes between it and ours.
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"backdrop", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                              wc.hInstance, nullptr);
  UpdateWindow(hwnd);
  return hwnd;
}

COLORREF screen_pixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return c;
}

struct Corners {
  COLORREF top_left, top_right, bottom_left, bottom_right, centre, inside_top_left;
};

Corners read_corners(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {screen_pixel(r.left, r.top),          screen_pixel(r.right - 1, r.top),
          screen_pixel(r.left, r.bottom - 1),   screen_pixel(r.right - 1, r.bottom - 1),
          screen_pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2),
          screen_pixel(r.left + 8, r.top + 8)};
}

// Pumps this thread's messages until the backdrop is on the screen (a busy X server paints
// it late), at most 10 s.
bool backdrop_painted() {
  for (int i = 0; i < 1000; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (screen_pixel(GetSystemMetrics(SM_CXSCREEN) - 2, GetSystemMetrics(SM_CYSCREEN) - 2) == kBackdrop) return true;
    Sleep(10);
  }
  return false;
}

TEST(GuiWindowCorners, ShowWhatLiesBehindTheWindowAndFollowAResize) {
  HWND backdrop = show_backdrop();
  ASSERT_NE(backdrop, nullptr);
  ASSERT_TRUE(backdrop_painted());
  runtime::WindowOptions opts;
  opts.title = "Tarnwell corner test";
  opts.width = 400;
  opts.height = 300;
  opts.frameless = true;
  opts.corner_radius = 8;
  std::optional<Corners> before, after;
  RECT resized{};
  unsigned frame = 0;
  auto st = runtime::run_window(
      opts, [](Context&) {},
      [&](Context& ctx) {
        // Every pixel of the drawable is opaque white: only the window's shape can let the
        // backdrop through.
        Region region(ctx, Rect{{0, 0}, ctx.screen_size()}, ctx.content_layer());
        region.painter().rect_filled(Rect{{0, 0}, ctx.screen_size()}, 0, Color32::rgb(255, 255, 255));
        ++frame;
        HWND hwnd = FindWindowW(nullptr, kTitle);
        if (hwnd == nullptr) {
          if (frame > 300) ctx.send(ViewportCommand::Close);
          ctx.request_repaint();
          return;
        }
        if (frame == 10) {
          SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        } else if (frame == 30) {
          before = read_corners(hwnd);
          SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 500, 360, SWP_NOMOVE);
        } else if (frame == 50) {
          after = read_corners(hwnd);
          GetWindowRect(hwnd, &resized);
          ctx.send(ViewportCommand::Close);
        }
        ctx.request_repaint();
      });
  DestroyWindow(backdrop);
  ASSERT_TRUE(st) << st.error().report();
  ASSERT_TRUE(before && after) << "the window was never found";
  EXPECT_EQ(resized.right - resized.left, 500);
  const COLORREF white = RGB(255, 255, 255);
  for (const Corners* c : {&*before, &*after}) {
    SCOPED_TRACE(c == &*before ? "before the resize" : "after the resize");
    EXPECT_EQ(c->centre, white);
    EXPECT_EQ(c->inside_top_left, white);
    EXPECT_EQ(c->top_left, kBackdrop);
    EXPECT_EQ(c->top_right, kBackdrop);
    EXPECT_EQ(c->bottom_left, kBackdrop);
    EXPECT_EQ(c->bottom_right, kBackdrop);
  }
}

}  // namespace
}  // namespace tarnwell::gui
