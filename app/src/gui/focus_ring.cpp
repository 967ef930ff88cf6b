/*
 * Moves keyboard focus with Tab through clickable areas and text fields, in the order they were
 * drawn in the previous frame. before_new_frame runs first and turns held keys into single
 * presses, after_new_frame picks the new focus, and then click_area and text_field record this
 * frame's order and tell the widget when to activate or take the keyboard.
 */
#include "tarnwell/gui/focus_ring.h"

#include <algorithm>

#include <imgui_internal.h>

#include "tarnwell/gui/region.h"

namespace tarnwell::gui {

namespace {

bool editing_text() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

}  // namespace

void FocusRing::before_new_frame(bool tab_down, bool shift, bool escape_down) {
  tab_ = tab_down && !tab_was_down_ ? (shift ? -1 : 1) : 0;
  tab_was_down_ = tab_down;
  if (escape_down && !escape_was_down_ && editing_text()) ImGui::ClearActiveID();
  escape_was_down_ = escape_down;
  last_drawn_ = std::move(drawn_);
  drawn_.clear();
  focused_rect_.reset();
  paused_ = false;
}

void FocusRing::after_new_frame() {
  const bool editing = editing_text();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) shown_ = false;  // the pointer took over
  activate_ = !editing && focused_ != 0 &&
              (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false) ||
               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false));
  // A focused area that is no longer drawn leaves the focus to nobody.
  auto at = std::find_if(last_drawn_.begin(), last_drawn_.end(), [&](const Entry& e) { return e.id == focused_; });
  // An empty list, as after a paused frame, says nothing about what vanished, so the focus is
  // kept.
  if (focused_ != 0 && at == last_drawn_.end() && !last_drawn_.empty()) {
    focused_ = 0;
    shown_ = false;
    activate_ = false;
  }
  if (tab_ == 0 || last_drawn_.empty()) return;
  const auto n = static_cast<std::ptrdiff_t>(last_drawn_.size());
  std::ptrdiff_t next;
  // Without a current entry Tab starts at the first and Shift+Tab at the last; otherwise it wraps:
  // with three entries, back from index 0 is (0 - 1 + 3) % 3 = 2.
  if (at == last_drawn_.end()) next = tab_ > 0 ? 0 : n - 1;
  else next = ((at - last_drawn_.begin()) + tab_ + n) % n;
  const Entry& e = last_drawn_[static_cast<std::size_t>(next)];
  if (editing) ImGui::ClearActiveID();
  focused_ = e.id;
  shown_ = true;
  activate_ = false;
  field_to_focus_ = e.field ? e.id : 0;
}

bool FocusRing::click_area(ImGuiID id, const Rect& visible, bool pressed_by_pointer) {
  if (paused_) return false;
  drawn_.push_back({id, false});
  if (id == focused_ || pressed_by_pointer) focused_rect_ = std::pair{visible.min, visible.max};
  if (pressed_by_pointer) {
    focused_ = id;
    shown_ = false;
    return false;
  }
  if (id != focused_ || !activate_) return false;
  // Cleared on use, so one key press activates a single area.
  activate_ = false;
  return true;
}

bool FocusRing::text_field(ImGuiID id, bool editing) {
  if (paused_) return false;
  drawn_.push_back({id, true});
  if (editing && focused_ != id) {
    focused_ = id;
    shown_ = false;
  }
  if (field_to_focus_ != id) return false;
  field_to_focus_ = 0;
  return true;
}

}  // namespace tarnwell::gui
