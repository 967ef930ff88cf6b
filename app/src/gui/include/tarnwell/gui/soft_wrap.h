#pragma once
// Soft line breaks for a multi-line text edit, which ImGui cannot wrap: the text it edits
// carries "\r\n" where a line passes the field's width. ImGui draws and measures '\r' as
// nothing and its filter keeps typed and pasted text free of it, so those pairs are ours
// and come out again before the text goes back to its owner.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwell::gui {

// Where the line starting at `begin` (ending before `end`, a '\n' or the text's end) must
// break to fit: a point after `begin` and up to `end`, at the end of a word or before the
// blanks that follow it (ImFont::CalcWordWrapPositionA). Those blanks stay on the line.
using BreakAt = std::function<const char*(const char* begin, const char* end)>;

// The text with a soft break wherever break_at says a line must break. A '\r' of the text
// itself is dropped.
std::string soft_wrap(std::string_view plain, const BreakAt& break_at);

// The text without its soft breaks.
std::string strip_soft_breaks(std::string_view shown);

// A byte offset into the shown text as an offset into the plain text and back. An offset
// inside or at a soft break maps to the plain offset of the break; a plain offset at a
// break maps to the start of the line after it.
std::size_t shown_to_plain(std::string_view shown, std::size_t at);
std::size_t plain_to_shown(std::string_view shown, std::size_t at);

}  // namespace tarnwell::gui
