#pragma once
// Keyboard focus over the click areas and text fields of a window: Tab and Shift+Tab move
// it through them in the order they were drawn (the layout's reading order), Enter and
// Space activate the focused click area. ImGui never sees Tab, so its own tabbing between
// text fields does not run beside this.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

namespace tarnwell::gui {

struct Rect;

class FocusRing {
 public:
  // Before ImGui's new frame: takes Tab out of ImGui's input and notes its press; an
  // Escape pressed in a text field ends the editing keeping what was typed (ImGui would
  // put the text back as it was).
  void before_new_frame(bool tab_down, bool shift, bool escape_down);
  // After ImGui's new frame: moves the focus over the areas of the last frame, and reads
  // the activation keys.
  void after_new_frame();

  // A click area drawn this frame; true when it was activated by the keyboard.
  bool click_area(ImGuiID id, const Rect& visible, bool pressed_by_pointer);
  // A text field drawn this frame, and whether it is being edited; true when the field
  // should take ImGui's keyboard focus now.
  bool text_field(ImGuiID id, bool editing);

  // For this frame the keyboard reaches no area: a modal dialog without keyboard
  // selection is open over the window.
  void pause_for_frame() { paused_ = true; }

  // The focused area, 0 for none; shown is true once the keyboard moved it there (a click
  // moves it silently).
  ImGuiID focused() const { return focused_; }
  bool shown() const { return shown_; }
  // Where the focused click area was drawn this frame (corners), when it was.
  std::optional<std::pair<ImVec2, ImVec2>> focused_rect() const { return focused_rect_; }

 private:
  struct Entry {
    ImGuiID id;
    bool field;
  };
  std::vector<Entry> drawn_, last_drawn_;
  ImGuiID focused_ = 0;
  bool shown_ = false;
  bool tab_was_down_ = false, escape_was_down_ = false;
  int tab_ = 0;  // +1 Tab, -1 Shift+Tab, 0 none this frame
  bool activate_ = false;
  bool paused_ = false;
  ImGuiID field_to_focus_ = 0;
  std::optional<std::pair<ImVec2, ImVec2>> focused_rect_;
};

}  // namespace tarnwell::gui
