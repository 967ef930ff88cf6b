#pragma once
// One code point's simple upper- or lower-case mapping, by the system's Unicode tables;
// letters without one come back unchanged.

namespace tarnwell::gui::text {

char32_t upper_case_letter(char32_t c);
char32_t lower_case_letter(char32_t c);

}  // namespace tarnwell::gui::text
