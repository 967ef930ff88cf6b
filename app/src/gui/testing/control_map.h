#pragma once
// The tests' and the lab walk's view of where the controls are: installed on a context, it
// keeps the visible rectangle of every click area and text field of the last whole frame
// (during a frame: the one before it), by id. Header-only and outside the product's sources: the product never records this.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tarnwell/gui/context.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::testing {

class ControlMap final : public InteractProbe {
 public:
  explicit ControlMap(Context& ctx) : ctx_(ctx) { ctx_.set_interact_probe(this); }
  ~ControlMap() override { ctx_.set_interact_probe(nullptr); }
  ControlMap(const ControlMap&) = delete;
  ControlMap& operator=(const ControlMap&) = delete;

  // The control's rectangle on the last whole frame; none when it was not drawn there.
  std::optional<Rect> rect_of(ImGuiID id) const {
    const auto found = last_.find(id);
    if (found == last_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<Rect> rect_of(std::string_view name, std::uint64_t salt = 0) const {
    return rect_of(Context::make_id(name, salt));
  }

  void frame_begins() override { now_.clear(); }
  void area(ImGuiID id, const Rect& visible) override { now_.insert_or_assign(id, visible); }
  void frame_ends() override { last_ = now_; }

 private:
  Context& ctx_;
  std::unordered_map<ImGuiID, Rect> now_, last_;
};

}  // namespace tarnwell::gui::testing
