/*
 * Runs the GUI's frame cycle on its own ImGui context and keeps what outlives a frame: fonts,
 * laid-out text, image textures, animation values and the next repaint time. begin_frame feeds the
 * input to ImGui and the focus ring and opens a window covering the screen; drawing code then asks
 * for fonts, galleys and textures; end_frame renders and puts the tooltip layer on top. A font
 * asked for during a frame is queued, and update_imgui_fonts bakes it between frames. Repaint
 * requests share one atomic deadline, which take_repaint_delay reads and clears.
 */
#include "tarnwell/gui/context.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "tarnwell/gui/region.h"
#include "tw/log.h"

namespace tarnwell::gui {

namespace {

constexpr std::int64_t no_repaint = std::numeric_limits<std::int64_t>::max();

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Makes ctx current for the scope and puts the previous context back.
struct CurrentImGui {
  ImGuiContext* previous;
  explicit CurrentImGui(ImGuiContext* ctx) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~CurrentImGui() { ImGui::SetCurrentContext(previous); }
};

// ImGui's FreeType builder sizes a font by its height from ascender to descender, the text
// engine by its em: the face's height per em.
float height_per_em(const text::Face& face) {
  const FT_FaceRec_* ft = face.ft_face();
  // FreeType's descender is normally negative, so the subtraction adds the two: 950 and -250 on an
  // em of 1000 give 1.2. A face without usable metrics counts as 1, which also avoids dividing by
  // zero.
  if (ft == nullptr || ft->units_per_EM == 0 || ft->ascender - ft->descender <= 0) return 1.0f;
  return static_cast<float>(ft->ascender - ft->descender) / static_cast<float>(ft->units_per_EM);
}

// What ImGui's stock widgets may show: Latin, Cyrillic, punctuation, currency signs.
const ImWchar imgui_ranges[] = {0x0020, 0x024F, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x21FF,
                                0x2200, 0x22FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};

}  // namespace

// A deadline of 0 lies in the past, so the first take_repaint_delay gives 0 and the first frame is
// due at once.
Context::Context() : repaint_at_us_(0) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // Named keys for runners without a window system; SDL2's backend maps its own.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = 256 + k;
  ImGui::SetCurrentContext(previous);
}

Context::~Context() {
  set_texture_allocator(nullptr);
  if (imgui_) ImGui::DestroyContext(imgui_);
}

void Context::register_bytes(std::string uri, std::vector<unsigned char> bytes) {
  // New bytes make the old textures stale. The prefix covers the sized SVG entries and the plain
  // ones, remembered failures included, and its "@" keeps a longer name from matching.
  std::erase_if(textures_, [&](const auto& kv) {
    if (!kv.first.starts_with(uri + "@")) return false;
    if (kv.second && textures_allocator_) textures_allocator_->destroy(kv.second->id);
    return true;
  });
  bytes_[std::move(uri)] = std::move(bytes);
}

bool Context::has_bytes(std::string_view uri) const { return bytes_.contains(std::string(uri)); }

std::optional<TextureHandle> Context::image_texture(std::string_view uri, ImVec2 size_points) {
  const float ppp = input_.pixels_per_point > 0 ? input_.pixels_per_point : 1.0f;
  const int w = std::max(1, static_cast<int>(std::lround(size_points.x * ppp)));
  const int h = std::max(1, static_cast<int>(std::lround(size_points.y * ppp)));
  const bool svg = uri.ends_with(".svg");
  // An SVG gets a texture per pixel size, so 16 points at 1.5 pixels per point is kept as 24x24.
  // Other images are decoded once at their own size.
  const std::string key = svg ? fmt::format("{}@{}x{}", uri, w, h) : fmt::format("{}@", uri);
  if (auto it = textures_.find(key); it != textures_.end()) return it->second;
  auto bytes = bytes_.find(std::string(uri));
  if (bytes == bytes_.end() || !textures_allocator_) return std::nullopt;
  if (svg) ++svg_rasterizations_;
  auto img = !svg                ? decode_png(bytes->second)
             : svg_rasterizer_ ? svg_rasterizer_(bytes->second, w, h)
                               : rasterize_svg(bytes->second, w, h);
  std::optional<TextureHandle> handle;
  if (img)
    handle = textures_allocator_->create(*img);
  else
    TW_WARN("tarnwell::gui", "image {} not shown: {}", uri, img.error().report());
  // A failure is stored too, as an empty handle, so a broken image is not decoded and logged again
  // each frame; register_bytes or a new allocator clears it.
  textures_.emplace(key, handle);
  return handle;
}

void Context::set_texture_allocator(std::unique_ptr<TextureAllocator> allocator) {
  if (textures_allocator_)
    for (const auto& [key, handle] : textures_)
      if (handle) textures_allocator_->destroy(handle->id);
  textures_.clear();
  textures_allocator_ = std::move(allocator);
}

tw::Status Context::set_fonts(const FontDefinitions& defs) {
  auto set = text::FontSet::create(defs);
  if (!set) return tw::fail(set.error().context("install the fonts"));
  fonts_ = std::move(*set);
  font_defs_ = defs;
  // A fresh atlas on the same texture: its rows are all dirty, so the renderer uploads it whole.
  const ImTextureID texture = atlas_.texture_id();
  atlas_ = text::GlyphAtlas(atlas_.width(), atlas_.height());
  atlas_.set_texture_id(texture);
  // Layouts are looked up by job alone, so text shaped with the old fonts would still be found.
  galleys_.clear();
  // ImGui's fonts are rebaked from the new faces before the next frame; until then none is handed out.
  for (auto& baked : imgui_fonts_) baked.font = nullptr;
  imgui_fonts_dirty_ = true;
  return {};
}

// Gives the baked font for this id, or queues the id for update_imgui_fonts and meanwhile gives
// the nearest baked size of the same family, then the atlas's first font, or null when the atlas
// is empty. An id already queued is not added twice.
ImFont* Context::imgui_font(FontId id) {
  ImFont* nearest = nullptr;
  float best = std::numeric_limits<float>::infinity();
  bool pending = false;
  for (const auto& b : imgui_fonts_) {
    if (b.id == id) {
      if (b.font) return b.font;
      pending = true;
    }
    if (b.font && b.id.family == id.family && std::fabs(b.id.size - id.size) < best) {
      best = std::fabs(b.id.size - id.size);
      nearest = b.font;
    }
  }
  if (!pending) {
    imgui_fonts_.push_back({id, nullptr});
    imgui_fonts_dirty_ = true;
  }
  if (nearest) return nearest;
  CurrentImGui scope(imgui_);
  return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

ImFont* Context::imgui_password_font(FontId id) {
  ImFont* plain = imgui_font(id);
  if (plain == nullptr) return nullptr;
  for (auto& b : imgui_fonts_) {
    if (b.font != plain) continue;
    if (!b.masked && !plain->IndexLookup.empty()) {
      // A copy shares the atlas's pixels; only its lookup of '*' changes.
      auto masked = std::make_shared<ImFont>(*plain);
      // The copied pointer still points into the plain font's glyph array, so it is moved to the
      // same index in the copy's own array.
      if (plain->FallbackGlyph != nullptr)
        masked->FallbackGlyph = masked->Glyphs.Data + (plain->FallbackGlyph - plain->Glyphs.Data);
      if (plain->FindGlyphNoFallback(0x2022) != nullptr) masked->AddRemapChar('*', 0x2022, true);
      b.masked = std::move(masked);
    }
    return b.masked ? b.masked.get() : plain;
  }
  return plain;
}

// Rebakes the ImGui fonts when one was queued, the faces changed or the pixel density changed, and
// returns true if it did. Call it between frames, since ImGui locks the atlas from NewFrame to
// Render.
bool Context::update_imgui_fonts(float pixels_per_point) {
  if (!fonts_) return false;
  if (!imgui_fonts_dirty_ && imgui_fonts_ppp_ == pixels_per_point) return false;
  CurrentImGui scope(imgui_);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Frees the ImFont objects handed out so far; callers must ask imgui_font again instead of
  // keeping a pointer.
  atlas->Clear();
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  // The proportional family at 14 points is ImGui's default font, so it is always there.
  if (imgui_fonts_.empty() || imgui_fonts_.front().id != FontId{14.0f, FontFamily::Proportional})
    imgui_fonts_.insert(imgui_fonts_.begin(), BakedFont{FontId{14.0f, FontFamily::Proportional}, nullptr});
  std::vector<float> scales(imgui_fonts_.size(), 1.0f / ppp);
  for (std::size_t i = 0; i < imgui_fonts_.size(); ++i) {
    BakedFont& baked = imgui_fonts_[i];
    baked.font = nullptr;
    baked.masked.reset();
    bool merge = false;
    for (text::FaceIndex fi : fonts_->family(baked.id.family)) {
      const std::string& name = fonts_->face(fi).name();
      for (const auto& [data_name, bytes] : font_defs_.font_data) {
        if (data_name != name) continue;
        ImFontConfig cfg;
        cfg.FontDataOwnedByAtlas = false;  // the bytes are embedded and outlive the atlas
        cfg.MergeMode = merge;             // merged faces only add glyphs the font lacks
        cfg.OversampleH = 1;
        snprintf(cfg.Name, sizeof cfg.Name, "%s %.2f", name.c_str(), static_cast<double>(baked.id.size));
        // The builder rasterises whole pixel heights; the font's scale takes it from there
        // to points, at the em a StyledText of this size has.
        const float height = baked.id.size * ppp * height_per_em(fonts_->face(fi));
        // For 14 points at 1.5 pixels per point and a height per em of 1.2, height is 25.2: the
        // font is baked at 25 and scaled by 25.2 / 25 / 1.5 = 0.672, which shows it 16.8 points
        // high.
        const float pixels = std::max(1.0f, std::round(height));
        ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                                pixels, &cfg, imgui_ranges);
        if (!merge) {
          baked.font = f;
          scales[i] = height / pixels / ppp;
        }
        merge = true;
        break;
      }
    }
  }
  if (!atlas->Build()) TW_ERROR("tarnwell::gui", "ImGui font atlas could not be built");
  for (std::size_t i = 0; i < imgui_fonts_.size(); ++i)
    if (imgui_fonts_[i].font) imgui_fonts_[i].font->Scale = scales[i];
  imgui_fonts_dirty_ = false;
  imgui_fonts_ppp_ = pixels_per_point;
  return true;
}

std::shared_ptr<const text::Galley> Context::lay_out(const text::LayoutJob& job) {
  // Before the theme installs fonts there is nothing to shape with: no rows.
  if (!fonts_) return std::make_shared<text::Galley>();
  const std::uint64_t key = job.hash();
  auto it = galleys_.find(key);
  if (it != galleys_.end() && it->second.job == job) {
    it->second.last_used = frame_;
    return it->second.galley;
  }
  auto galley = text::lay_out(*fonts_, job, input_.pixels_per_point);
  galleys_[key] = CachedGalley{galley, frame_, job};
  return galley;
}

void Context::begin_frame(const FrameInput& input) {
  // Compared before input_ is overwritten. Layouts are made for one pixel density, which is not
  // part of their cache key, so a change drops them.
  const bool ppp_changed = input.pixels_per_point != input_.pixels_per_point;
  input_ = input;
  if (ppp_changed) galleys_.clear();
  ++frame_;
  // With a fixed step, time follows the frame count instead of the clock: with fixed_from_ 10 and
  // a step of 0.1, frame 11 is at 0 and frame 12 at 0.1.
  if (fixed_step_) input_.time = static_cast<double>(frame_ - fixed_from_ - 1) * *fixed_step_;
  if (probe_) probe_->frame_begins();
  // Drop laid-out text that went unused for a whole frame.
  std::erase_if(galleys_, [this](const auto& kv) { return kv.second.last_used + 1 < frame_; });
  atlas_.begin_frame();

  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = input.screen_size;
  io.DisplayFramebufferScale = ImVec2(input.pixels_per_point, input.pixels_per_point);
  // The first frame has no predecessor to measure from. Later steps are kept above zero, which
  // ImGui requires, even if the time stood still or went back.
  io.DeltaTime = frame_ == 1 ? 1.0f / 60.0f : std::max(1e-4f, static_cast<float>(input_.time - last_time_));
  last_time_ = input_.time;
  // Without a pointer, mouse and keys stay as io already holds them. With one, the mapped keys are
  // cleared first, so a key absent from keys_down counts as released.
  if (input.pointer) {
    io.MousePos = *input.pointer;
    io.MouseDown[0] = input.primary_down;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[256 + k] = false;
    for (ImGuiKey k : input.keys_down)
      if (k >= 0 && k < ImGuiKey_COUNT) io.KeysDown[256 + k] = true;
    io.KeyShift = input.shift;
    if (!input.typed.empty()) io.AddInputCharactersUTF8(input.typed.c_str());
  }
  if (input_shut_) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (bool& down : io.MouseDown) down = false;
    for (bool& down : io.KeysDown) down = false;
    io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
    io.MouseWheel = io.MouseWheelH = 0;
    io.InputQueueCharacters.resize(0);
  }
  auto key_down = [&io](ImGuiKey key) {
    const int k = io.KeyMap[key];
    return k >= 0 && k < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[k];
  };
  focus_.before_new_frame(key_down(ImGuiKey_Tab), io.KeyShift, key_down(ImGuiKey_Escape));
  // The focus ring has already read Tab, so it is hidden from ImGui before NewFrame; otherwise
  // ImGui would move between its text fields as well.
  if (const int tab = io.KeyMap[ImGuiKey_Tab]; tab >= 0 && tab < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[tab] = false;
  ImGui::NewFrame();
  focus_.after_new_frame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(input.screen_size);
  ImGui::Begin("##tarnwell", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  content_ = ImGui::GetWindowDrawList();
  if (!tooltip_) tooltip_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  tooltip_->_ResetForNewFrame();
  tooltip_->PushTextureID(io.Fonts->TexID);
  tooltip_->PushClipRect(ImVec2(0, 0), input.screen_size, false);
  in_frame_ = true;
}

ImDrawData* Context::end_frame() {
  ImGui::SetCurrentContext(imgui_);
  ImGui::End();
  ImGui::Render();
  in_frame_ = false;
  content_ = nullptr;
  if (probe_) probe_->frame_ends();
  if (atlas_.wants_repaint()) request_repaint();
  ImDrawData* data = ImGui::GetDrawData();
  // The tooltip layer goes after every list ImGui drew, its foreground list included.
  ImDrawList* top = tooltip_.get();
  if (top && !top->CmdBuffer.empty() && top->CmdBuffer.back().ElemCount == 0 && !top->CmdBuffer.back().UserCallback)
    top->CmdBuffer.pop_back();
  if (data && top && top->IdxBuffer.Size > 0) {
    // ImGui's array has no slot for another list, so the pointers are copied to draw_lists_, a
    // member because the returned data keeps pointing at it. The totals grow too, as renderers
    // size their buffers by them.
    draw_lists_.assign(data->CmdLists, data->CmdLists + data->CmdListsCount);
    draw_lists_.push_back(top);
    data->CmdLists = draw_lists_.data();
    data->CmdListsCount = static_cast<int>(draw_lists_.size());
    data->TotalVtxCount += top->VtxBuffer.Size;
    data->TotalIdxCount += top->IdxBuffer.Size;
  }
  return data;
}

ImDrawList* Context::content_layer() const { return content_; }

ImDrawList* Context::foreground_layer() const {
  CurrentImGui scope(imgui_);
  return ImGui::GetForegroundDrawList();
}

ImGuiID Context::make_id(std::string_view text, std::uint64_t salt) {
  const ImGuiID h = ImHashData(text.data(), text.size(), 0x7A3E5C1Du);
  return ImHashData(&salt, sizeof salt, h);
}

void Context::set_cursor(Cursor cursor) {
  // Indexed by the Cursor value, so the entries must keep that enum's order and cover all its
  // values.
  static constexpr ImGuiMouseCursor map[] = {
      ImGuiMouseCursor_Arrow,      ImGuiMouseCursor_Hand,       ImGuiMouseCursor_TextInput,
      ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNESW, ImGuiMouseCursor_ResizeNESW,
      ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNS,   ImGuiMouseCursor_ResizeNS,
      ImGuiMouseCursor_ResizeEW,   ImGuiMouseCursor_ResizeEW,
  };
  CurrentImGui scope(imgui_);
  ImGui::SetMouseCursor(map[static_cast<std::size_t>(cursor)]);
}

float& Context::memory_float(ImGuiID id, float initial) { return memory_.try_emplace(id, initial).first->second; }

float Context::animate_bool(ImGuiID id, bool value, float duration) {
  const float target = value ? 1.0f : 0.0f;
  auto [it, fresh] = animations_.try_emplace(id, Animation{target, input_.time});
  Animation& a = it->second;
  if (!fresh) {
    const float step = duration > 0 ? static_cast<float>(input_.time - a.last_time) / duration : 1.0f;
    a.value = a.value < target ? std::min(target, a.value + step) : std::max(target, a.value - step);
  }
  a.last_time = input_.time;
  if (a.value != target) request_repaint();
  return a.value;
}

void Context::request_repaint() { request_repaint_after(0.0); }

void Context::request_repaint_after(double seconds) {
  const std::int64_t at = now_us() + static_cast<std::int64_t>(std::max(0.0, seconds) * 1e6);
  std::int64_t cur = repaint_at_us_.load();
  // Keeps the earliest deadline among threads: a failed exchange reloads cur, and the loop stops
  // once another request is as early.
  while (at < cur && !repaint_at_us_.compare_exchange_weak(cur, at)) {
  }
  std::lock_guard lock(waker_mutex_);
  if (waker_) waker_();
}

double Context::take_repaint_delay() {
  // Read and cleared in one step, so a request made after it is kept for the next call. No request
  // gives infinity, an overdue one 0.
  const std::int64_t at = repaint_at_us_.exchange(no_repaint);
  if (at == no_repaint) return std::numeric_limits<double>::infinity();
  return std::max(0.0, static_cast<double>(at - now_us()) / 1e6);
}

}  // namespace tarnwell::gui
