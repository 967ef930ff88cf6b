// The eight resize borders: their areas, ids and directions, the cursor they show, the
// resize a press asks for, and their absence while maximised.
#include <gtest/gtest.h>

#include <imgui.h>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/frame.h"

namespace tarnwell::gui::testing {
namespace {

using VC = ViewportCommand;

// One border as the tests expect it. The index is both the position in the array from
// resize_borders and the number in the border's id, so reordering that array changes the ids too.
struct BorderCase {
  int index;
  Rect area;
  VC command;
  ImGuiMouseCursor cursor;
};

// A 1120 x 760 window at the origin.
const BorderCase border_cases[] = {
    {0, {{0, 0}, {12, 12}}, VC::StartResizeNorthWest, ImGuiMouseCursor_ResizeNWSE},
    {1, {{1108, 0}, {1120, 12}}, VC::StartResizeNorthEast, ImGuiMouseCursor_ResizeNESW},
    {2, {{0, 748}, {12, 760}}, VC::StartResizeSouthWest, ImGuiMouseCursor_ResizeNESW},
    {3, {{1108, 748}, {1120, 760}}, VC::StartResizeSouthEast, ImGuiMouseCursor_ResizeNWSE},
    {4, {{12, 0}, {1108, 6}}, VC::StartResizeNorth, ImGuiMouseCursor_ResizeNS},
    {5, {{12, 754}, {1108, 760}}, VC::StartResizeSouth, ImGuiMouseCursor_ResizeNS},
    {6, {{0, 12}, {6, 748}}, VC::StartResizeWest, ImGuiMouseCursor_ResizeEW},
    {7, {{1114, 12}, {1120, 748}}, VC::StartResizeEast, ImGuiMouseCursor_ResizeEW},
};

// The corners are 12 x 12 and the edges 6 thick. The edges run between the corners, so the areas
// do not overlap: the top one spans x from 12 to 1120 - 12 = 1108.
TEST(ShellResizeBorders, TableOfAreasIdsAndDirections) {
  const auto borders = frame::resize_borders(Rect{{0, 0}, {1120, 760}});
  for (const auto& c : border_cases) {
    const auto& b = borders[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(b.area, c.area) << c.index;
    EXPECT_EQ(b.command, c.command) << c.index;
    EXPECT_EQ(b.id, Context::make_id("resize", static_cast<std::uint64_t>(c.index))) << c.index;
  }
}

// Relies on the eight resize commands standing together in the enum, from StartResizeNorthWest to
// StartResizeEast.
bool is_resize(VC c) { return c >= VC::StartResizeNorthWest && c <= VC::StartResizeEast; }

// ImGui reads the cursor from its current context, so the scene's context is made current for the
// call and the previous one put back.
ImGuiMouseCursor cursor_of(Context& ctx) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  const ImGuiMouseCursor c = ImGui::GetMouseCursor();
  ImGui::SetCurrentContext(previous);
  return c;
}

TEST(ShellResizeBorders, HoverShowsTheArrowAndAPressAsksForThatResize) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  for (const auto& c : border_cases) {
    SCOPED_TRACE(c.index);
    // The centre lies well inside the area: (6, 6) for the first corner, (560, 3) for the top
    // edge.
    const ImVec2 at = c.area.center();
    // Hover first with the button up, so the cursor is checked before any press. Commands pending
    // from this frame are then dropped, leaving those of the press to be counted.
    scene.frame(&Scene::ui, at, false);
    EXPECT_EQ(cursor_of(scene.ctx()), c.cursor);
    (void)scene.window_commands();
    scene.frame(&Scene::ui, at, true);
    const auto commands = scene.window_commands();
    ASSERT_EQ(commands.size(), 1u) << "the border alone takes the press, not the strip or a caption button";
    EXPECT_EQ(commands[0], c.command);
    scene.frame(&Scene::ui, at, false);
    // The pointer idles in the middle of the window, away from the borders, so each border starts
    // from a released button and an unhovered state.
    for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui, ImVec2{560, 400}, false);
    (void)scene.window_commands();
  }
  // Just inside the borders nothing resizes.
  scene.frame(&Scene::ui, ImVec2{560, 7}, false);
  // At y = 7 the pointer is just past the 6-high top edge. Other commands may result from this
  // press, so the loop below rejects resizes alone.
  scene.frame(&Scene::ui, ImVec2{560, 7}, true);
  scene.frame(&Scene::ui, ImVec2{560, 7}, false);
  for (VC c : scene.window_commands()) EXPECT_FALSE(is_resize(c)) << static_cast<int>(c);
}

TEST(ShellResizeBorders, AbsentWhileMaximised) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  // Set before the first frame, so no border from a normal-sized window is left over.
  scene.window().maximized = true;
  for (const auto& c : border_cases) {
    scene.frame(&Scene::ui, c.area.center(), false);
    EXPECT_EQ(cursor_of(scene.ctx()), ImGuiMouseCursor_Arrow) << c.index;
    scene.frame(&Scene::ui, c.area.center(), true);
    scene.frame(&Scene::ui, c.area.center(), false);
    // Taking the commands here also empties the list for the next border.
    for (VC command : scene.window_commands()) EXPECT_FALSE(is_resize(command)) << c.index;
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
