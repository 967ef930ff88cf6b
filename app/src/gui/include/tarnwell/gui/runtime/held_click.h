#pragma once
// A click as a hand makes it, for drivers of off-screen frames (tests, the lab's walk): the
// pointer rests on the point, the button goes down, stays down across several frames while
// the pointer drifts by a pixel, and comes up there.
#include <vector>

#include <imgui.h>

namespace tarnwell::gui::runtime {

struct PointerStep {
  ImVec2 at;
  bool down = false;
};

// Frames the button stays down after the frame it went down in.
inline constexpr int held_click_frames = 6;

inline std::vector<PointerStep> held_click(ImVec2 at) {
  const ImVec2 drifted{at.x + 1, at.y};
  std::vector<PointerStep> steps{{at, false}, {at, true}};
  for (int i = 0; i < held_click_frames; ++i) steps.push_back({i < held_click_frames / 2 ? at : drifted, true});
  steps.push_back({drifted, false});
  return steps;
}

}  // namespace tarnwell::gui::runtime
