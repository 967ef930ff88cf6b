// The sign-in page's rules without drawing: what an e-mail form must hold before it is
// sent, the code filter and the gap that pins the bottom link.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwell/gui/screens/login_parts.h"

namespace tarnwell::gui::screens::login {
namespace {

// Runs the functions behind the sign-in form over tables of inputs and expected results, with no
// window, font or App involved. Each test walks its table with a non-fatal EXPECT, so one wrong
// row does not hide the rows after it, and the name or input streamed at the end tells which row
// failed. The tests share no state and may run in any order.
struct FormCase {
  const char* name;
  EmailForm form;
  std::optional<std::string_view> error;  // the key, or nothing: the form may be sent
};

// Emptiness is checked first, then length, then the match, and only the first failure is reported:
// "abc" against "abd" breaks the last two rules and yields err_password_length. Length and match
// count only when the last field of the form is true, that is when registering.
TEST(LoginRules, EmailFormChecksInOrder) {
  // Length is counted in characters, not bytes: "пароц" takes 10 bytes but is 5 characters and
  // fails, while the 6 of "пароль" pass. The e-mail is judged after trimming, the password as
  // typed.
  const FormCase cases[] = {
      {"empty form", {"", "", "", false}, "err_fill_fields"},
      {"e-mail of spaces", {"   ", "secret", "", false}, "err_fill_fields"},
      {"e-mail of tabs and no-break spaces", {"\t\u00a0\u3000", "secret", "", false}, "err_fill_fields"},
      {"no password", {"a@b.c", "", "", false}, "err_fill_fields"},
      {"password of one space is a password", {"a@b.c", " ", "", false}, std::nullopt},
      {"sign-in takes a one-letter password", {"a@b.c", "x", "", false}, std::nullopt},
      {"sign-in ignores the confirmation", {"a@b.c", "x", "other", false}, std::nullopt},
      {"register without confirmation", {"a@b.c", "abc", "", true}, "err_fill_fields"},
      {"register, emptiness before length", {"a@b.c", "", "abc", true}, "err_fill_fields"},
      {"register, three letters", {"a@b.c", "abc", "abc", true}, "err_password_length"},
      {"register, length before match", {"a@b.c", "abc", "abd", true}, "err_password_length"},
      {"register, last letter differs", {"a@b.c", "abcdef", "abcdeg", true}, "err_password_mismatch"},
      {"register, case differs", {"a@b.c", "abcdef", "abcdeF", true}, "err_password_mismatch"},
      {"register, six letters", {"a@b.c", "abcdef", "abcdef", true}, std::nullopt},
      {"six Cyrillic letters are six characters", {"a@b.c", "пароль", "пароль", true}, std::nullopt},
      {"five two-byte letters are five characters", {"a@b.c", "пароц", "пароц", true}, "err_password_length"},
      {"two four-byte characters are two", {"a@b.c", "\U0001F600\U0001F601", "\U0001F600\U0001F601", true},
       "err_password_length"},
      {"register, e-mail of spaces", {"  ", "abcdef", "abcdef", true}, "err_fill_fields"},
  };
  for (const FormCase& c : cases) EXPECT_EQ(check_email_form(c.form), c.error) << c.name;
}

TEST(LoginRules, TrimTakesWhiteSpaceFromBothEndsOnly) {
  // Inner spaces stay, as in "anna @example.com". Spaces of several bytes, such as U+2003, must go
  // whole, or stray bytes would be left in the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {"  anna@example.com ", "anna@example.com"},
      {"\tanna @example.com\n", "anna @example.com"},
      {"\u00a0\u2003anna\u3000", "anna"},
      {"анна@пример.рф", "анна@пример.рф"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

TEST(LoginRules, CodeFilterKeepsDashesAsciiLettersAndDigits) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view out;
  };
  // The limit counts characters kept, so skipped ones use up no room: the spaced input holds 14
  // letters and gives the first 12. "ß" is dropped and does not become "SS".
  const Case cases[] = {
      {"", 12, ""},
      {"abcd2345", 12, "ABCD2345"},
      {"ab-cd 23 45", 12, "AB-CD2345"},
      {"Ж1ё2ÄßZ", 12, "12Z"},                             // non-ASCII letters vanish
      {"\tA\u00a0B\nc", 12, "ABC"},                        // every kind of space vanishes
      {"a.b_c/d+e", 12, "ABCDE"},                          // punctuation other than "-" vanishes
      {"ABCDEFGHJKLMNPQRSTUV", 12, "ABCDEFGHJKLM"},        // a pasted 20-character code
      {"ab cd ef gh ij kl mn", 12, "ABCDEFGHIJKL"},        // twelve kept, not twelve read
      {"------------------", 12, "------------"},
      {"abc", 2, "AB"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_code(c.in, c.max), c.out) << c.in;
}

TEST(LoginRules, BottomGapPinsTheLinkOnlyInTheCompactLayout) {
  struct Case {
    bool compact, short_page;
    float inner, used, gap;
  };
  // In the compact layout the gap is inner - used - 38, but at least the base of 24 (tall) or 14
  // (short): 700 - 650 - 38 = 12 becomes 24. The result is rounded to the nearest 1/32, so 362.01
  // falls to 362 and 362.02 rises to 362.03125.
  const Case cases[] = {
      {false, false, 700, 300, 24},     // wide: the link follows the form
      {false, true, 620, 300, 14},
      {true, false, 700, 300, 362},     // 700 - 300 - 38
      {true, true, 620, 300, 282},
      {true, false, 700, 650, 24},      // no room left: the base gap
      {true, true, 620, 600, 14},
      {true, false, 700.01f, 300, 362}, // to a 32nd of a point
      {true, false, 700.02f, 300, 362.03125f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(bottom_gap(c.compact, c.short_page, c.inner, c.used), c.gap)
        << c.compact << c.short_page << " " << c.inner << " " << c.used;
}

}  // namespace
}  // namespace tarnwell::gui::screens::login
