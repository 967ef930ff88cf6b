#pragma once
// The GUI context: the ImGui context, the fonts, the glyph atlas, the laid-out text cache,
// the frame clock and repaint requests. One per window, used on the GUI thread.
//
// A runner (runtime::run_window for a desktop window, runtime::OffscreenRunner without a
// display) drives each frame: begin_frame, the app's drawing into a Region over
// content_layer(), end_frame, then the renderer; window commands sent during the frame
// (close, minimise, screenshot, ...) are applied after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "tarnwell/gui/focus_ring.h"
#include "tarnwell/gui/image.h"
#include "tarnwell/gui/images.h"
#include "tarnwell/gui/text/font_set.h"
#include "tarnwell/gui/text/glyph_atlas.h"
#include "tarnwell/gui/text/layout.h"
#include "tarnwell/gui/theme.h"
#include "tw/result.h"

namespace tarnwell::gui {

class Painter;
struct Rect;

// Paints a named icon, tinted, into a square (the icon set installs it).
using IconPainter = std::function<void(const Painter&, std::string_view name, const Rect& square, Color32 tint)>;

// Window commands an app sends; the runner applies them between frames. StartMove and the
// StartResize ones hand a press on the app's own frame to the system, which then moves or
// resizes the window until the button is released.
enum class ViewportCommand : std::uint8_t {
  Close, CancelClose, Hide, Show, Focus, Minimize, Maximize, Restore, Screenshot,
  StartMove,
  StartResizeNorthWest, StartResizeNorthEast, StartResizeSouthWest, StartResizeSouthEast,
  StartResizeNorth, StartResizeSouth, StartResizeWest, StartResizeEast,
};

// What the window system reports about the window before a frame (runners without one
// keep their own account of the commands they were sent).
struct WindowFacts {
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  std::optional<ImVec2> work_area;  // points: the usable part of the window's display
};

// What the runner knows about a frame before it is drawn.
struct FrameInput {
  ImVec2 screen_size{960, 600};  // points
  float pixels_per_point = 1.0f;
  double time = 0.0;  // seconds since start, the input clock
  // Pointer state for runners without a window system (tests, screenshots): applied when
  // given; the window runner leaves it empty and lets SDL2 report the pointer.
  std::optional<ImVec2> pointer;
  bool primary_down = false;
  std::string typed;              // text typed this frame
  std::vector<ImGuiKey> keys_down;  // ImGui's named keys held this frame (Enter, Backspace, ...)
  bool shift = false;               // Shift held with them
  WindowFacts window;
};

// Told where each click area and text field lies on every frame, for automation that
// finds controls by id (the tests, the lab's walk). The product installs none, so it keeps
// nothing of the kind.
class InteractProbe {
 public:
  virtual ~InteractProbe() = default;
  virtual void frame_begins() = 0;
  // An area sensed the pointer in this frame; `visible` is the part inside its clip.
  virtual void area(ImGuiID id, const Rect& visible) = 0;
  // The frame is whole: its areas are the last frame's from now on.
  virtual void frame_ends() = 0;
};

enum class Cursor : std::uint8_t {
  Default, PointingHand, Text,
  ResizeNorthWest, ResizeNorthEast, ResizeSouthWest, ResizeSouthEast,
  ResizeNorth, ResizeSouth, ResizeWest, ResizeEast,
};

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Replaces the fonts; takes effect for the next frame.
  tw::Status set_fonts(const FontDefinitions& defs);
  const text::FontSet& fonts() const { return *fonts_; }
  bool has_fonts() const { return fonts_ != nullptr; }
  text::GlyphAtlas& atlas() { return atlas_; }
  ImGuiContext* imgui() const { return imgui_; }

  // ImGui's own font for its stock widgets (text fields), baked from the family's faces
  // with the same fallback order. A size not baked yet is baked before the next frame;
  // until then the nearest baked one stands in.
  ImFont* imgui_font(FontId id);
  // The same font for masked text: its '*' is drawn as the bullet '•', the glyph that
  // ImGui masks password text with.
  ImFont* imgui_password_font(FontId id);
  // Bakes the wanted ImGui fonts when something changed; true when the atlas was rebuilt
  // and the renderer must upload it again. Called by the runner before begin_frame.
  bool update_imgui_fonts(float pixels_per_point);

  // Laid-out text, cached by the job's content until it goes unused for a frame.
  std::shared_ptr<const text::Galley> lay_out(const text::LayoutJob& job);

  // Forgets every laid-out text (the benchmark measures layout with it).
  void clear_layout_cache() { galleys_.clear(); }

  void begin_frame(const FrameInput& input);  // ImGui::NewFrame included
  ImDrawData* end_frame();                    // ImGui::Render; the data lives until the next frame

  float pixels_per_point() const { return input_.pixels_per_point; }
  ImVec2 screen_size() const { return input_.screen_size; }
  double time() const { return input_.time; }
  // From the next frame on, time() is 0 and advances by `step` seconds per frame, whatever
  // the runner's clock says, so that the same frames give the same image.
  void use_fixed_frame_time(double step) {
    fixed_step_ = step;
    fixed_from_ = frame_;
    last_time_ = -step;
  }
  // From the next frame on, the frames see no pointer, button or key, whatever the runner
  // or the window system reports: a screenshot is the same image wherever the pointer of a
  // shared display happens to rest (the scroll bar and every control show hover).
  void shut_out_input() { input_shut_ = true; }
  std::uint64_t frame_number() const { return frame_; }
  const WindowFacts& window_facts() const { return input_.window; }

  // The full-window draw list (content) and the one above it (layers over the content).
  ImDrawList* content_layer() const;
  ImDrawList* foreground_layer() const;
  // The topmost layer, above the foreground one: the toasts lie on it.
  ImDrawList* tooltip_layer() const { return tooltip_.get(); }

  // How controls paint named icons; unset, they fall back to plain strokes.
  void set_icon_painter(IconPainter painter) { icon_painter_ = std::move(painter); }
  const IconPainter& icon_painter() const { return icon_painter_; }

  // Image bytes registered under a URI ("bytes://svg/brand.svg"); an SVG is rasterised
  // at the pixel size it is drawn at, a PNG used at its own size. Textures are kept per
  // URI and size; a failure is logged once and gives nothing.
  void register_bytes(std::string uri, std::vector<unsigned char> bytes);
  bool has_bytes(std::string_view uri) const;
  std::optional<TextureHandle> image_texture(std::string_view uri, ImVec2 size_points);
  // What makes the SVG rasters; unset, rasterize_svg. Set before the first frame.
  using SvgRasterizer = std::function<tw::Result<Image>(std::span<const unsigned char> svg, int width, int height)>;
  void set_svg_rasterizer(SvgRasterizer rasterizer) { svg_rasterizer_ = std::move(rasterizer); }
  // How many SVG rasters were made so far (each URI and pixel size once).
  std::uint64_t svg_rasterizations() const { return svg_rasterizations_; }
  // Set by the renderer; replacing it drops every texture the old one made.
  void set_texture_allocator(std::unique_ptr<TextureAllocator> allocator);

  // Ids for areas that sense the pointer: a fixed text combined with an item's key.
  static ImGuiID make_id(std::string_view text, std::uint64_t salt = 0);
  void set_cursor(Cursor cursor);

  // Where click areas are reported; none (the product's case) reports nothing. The probe
  // outlives the frames it is installed for.
  void set_interact_probe(InteractProbe* probe) { probe_ = probe; }
  void report_interact(ImGuiID id, const Rect& visible) const {
    if (probe_) probe_->area(id, visible);
  }

  // Keyboard focus over the click areas and text fields.
  FocusRing& focus() { return focus_; }

  // Small values kept per id between frames.
  float& memory_float(ImGuiID id, float initial);
  // Moves a value for id towards 1 (flag set) or 0 over the duration in seconds and asks
  // for frames while it moves; the first call starts at the flag's end.
  float animate_bool(ImGuiID id, bool value, float duration);

  // Repaints: asked for by anyone, also from other threads; the runner reads and clears them.
  void request_repaint();
  void request_repaint_after(double seconds);
  // Seconds until the next wanted frame: 0 = at once, infinity = none wanted.
  double take_repaint_delay();
  // Set once by the runner before frames start: wakes its event wait from any thread.
  void set_repaint_waker(std::function<void()> wake) {
    std::lock_guard lock(waker_mutex_);
    waker_ = std::move(wake);
  }

  // Window commands, queued during a frame and taken by the runner after it.
  void send(ViewportCommand command) { commands_.push_back(command); }
  std::vector<ViewportCommand> take_commands() { return std::exchange(commands_, {}); }
  // A screenshot asked for with ViewportCommand::Screenshot arrives in a later frame as
  // premultiplied RGBA in physical pixels.
  void deliver_screenshot(Image image) { screenshot_ = std::move(image); }
  std::optional<Image> take_screenshot() { return std::exchange(screenshot_, std::nullopt); }

  // The system asked to close the window during this frame; ViewportCommand::CancelClose
  // keeps it open.
  bool close_requested() const { return close_requested_; }
  void set_close_requested(bool requested) { close_requested_ = requested; }

  // The colour the window is cleared to before each frame (premultiplied); transparent by
  // default, so a window's rounded corners show what lies behind it.
  void set_clear_color(Color32 c) { clear_color_ = c; }
  Color32 clear_color() const { return clear_color_; }

  // Theme preference chosen by install_theme.
  bool dark_mode() const { return dark_mode_; }
  void set_dark_mode(bool dark) { dark_mode_ = dark; }

 private:

  ImGuiContext* imgui_ = nullptr;
  std::unique_ptr<text::FontSet> fonts_;
  FontDefinitions font_defs_;
  text::GlyphAtlas atlas_;
  struct CachedGalley {
    std::shared_ptr<const text::Galley> galley;
    std::uint64_t last_used = 0;
    text::LayoutJob job;  // compared on a hit, so a hash collision cannot show the wrong text
  };
  std::unordered_map<std::uint64_t, CachedGalley> galleys_;
  FrameInput input_;
  std::uint64_t frame_ = 0;
  double last_time_ = 0.0;
  std::optional<double> fixed_step_;
  std::uint64_t fixed_from_ = 0;
  bool input_shut_ = false;
  bool in_frame_ = false;
  bool dark_mode_ = false;
  struct BakedFont {
    FontId id;
    ImFont* font = nullptr;
    std::shared_ptr<ImFont> masked;  // a copy of font with '*' remapped, made on first use
  };
  std::vector<BakedFont> imgui_fonts_;
  bool imgui_fonts_dirty_ = true;
  float imgui_fonts_ppp_ = 0.0f;
  ImDrawList* content_ = nullptr;
  std::unique_ptr<ImDrawList> tooltip_;
  std::vector<ImDrawList*> draw_lists_;  // ImGui's lists of the frame and the tooltip layer after them
  IconPainter icon_painter_;
  std::vector<ViewportCommand> commands_;
  std::optional<Image> screenshot_;
  bool close_requested_ = false;
  Color32 clear_color_ = Color32::transparent();
  std::atomic<std::int64_t> repaint_at_us_{0};
  std::unordered_map<ImGuiID, float> memory_;
  FocusRing focus_;
  InteractProbe* probe_ = nullptr;
  std::unordered_map<std::string, std::vector<unsigned char>> bytes_;
  std::unordered_map<std::string, std::optional<TextureHandle>> textures_;  // "uri@WxH"
  std::unique_ptr<TextureAllocator> textures_allocator_;
  std::uint64_t svg_rasterizations_ = 0;
  SvgRasterizer svg_rasterizer_;
  struct Animation {
    float value;
    double last_time;
  };
  std::unordered_map<ImGuiID, Animation> animations_;
  std::mutex waker_mutex_;
  std::function<void()> waker_;  // steady-clock microseconds; max = none
};

}  // namespace tarnwell::gui
