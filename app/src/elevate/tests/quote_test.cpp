// Quoting against our splitter of Windows command lines, the splitter against the examples
// Microsoft documents for the C runtime, the long-path prefix rule and UTF-16 conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elevate/elevate.h"
#include "platform/elevated_launch.h"

namespace {

using tarnwell::helper::service::win::join_args;
using tarnwell::helper::service::win::quote_arg;
using Args = std::vector<std::string>;

TEST(CommandLineSplit, FollowsTheDocumentedExamples) {
  struct Case {
    const char* line;
    Args args;
  };
  const Case cases[] = {
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {"  \t x\t\ty  ", {"x", "y"}},
      {R"("" x)", {"", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::split_command_line(c.line), c.args) << c.line;
}

TEST(QuoteArg, PlainArgumentsPassUnchangedAndOthersAreQuoted) {
  EXPECT_EQ(quote_arg("--helper"), "--helper");
  EXPECT_EQ(quote_arg(R"(C:\x\y)"), R"(C:\x\y)");
  EXPECT_EQ(quote_arg(""), R"("")");
  EXPECT_EQ(quote_arg("a b"), R"("a b")");
  EXPECT_EQ(quote_arg(R"(C:\dir with space\)"), R"("C:\dir with space\\")");
  EXPECT_EQ(quote_arg(R"(say "hi")"), R"("say \"hi\"")");
  EXPECT_EQ(quote_arg(R"(a\"b)"), R"("a\\\"b")");
}

TEST(QuoteArg, EveryArgumentComesBackFromTheSplitter) {
  const Args args = {"",
                     "--token-file",
                     R"(C:\Users\Jane Doe\AppData\Local\Tarnwell\tarnwell\helper-42.token)",
                     R"(ends in backslashes\\)",
                     R"(\\server\share\)",
                     R"(quote " inside)",
                     R"(\")",
                     "\"",
                     "tab\there",
                     "line\nfeed",
                     "vertical\vtab",
                     R"(\\\\)",
                     R"(a\\"b c)",
                     "tcp:127.0.0.1:50123",
                     "  ",
                     "ünïcødé with space"};
  EXPECT_EQ(platform::split_command_line(join_args(args)), args) << join_args(args);
  for (const auto& a : args) EXPECT_EQ(platform::split_command_line(quote_arg(a)), Args{a}) << a;
  EXPECT_EQ(join_args({}), "");
}

TEST(OwnExe, LongPathPrefixTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(\\?\C:\Program Files\Tarnwell\tarnwell.exe)", R"(C:\Program Files\Tarnwell\tarnwell.exe)"},
      {R"(\\?\UNC\server\share\tarnwell.exe)", R"(\\server\share\tarnwell.exe)"},
      {R"(\\?\C:)", "C:"},
      {R"(\\?\C)", R"(\\?\C)"},
      {R"(\\?\Volume{1234}\x.exe)", R"(\\?\Volume{1234}\x.exe)"},
      {R"(C:\plain\tarnwell.exe)", R"(C:\plain\tarnwell.exe)"},
      {R"(\\server\share\x.exe)", R"(\\server\share\x.exe)"},
      {"/usr/bin/tarnwell", "/usr/bin/tarnwell"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwell::elevate::strip_long_path_prefix(c.in), c.out) << c.in;
}

TEST(OwnExe, IsTheRunningTestBinary) {
  auto exe = tarnwell::elevate::own_exe();
  ASSERT_TRUE(exe) << exe.error().report();
  EXPECT_TRUE(exe->is_absolute());
#ifdef _WIN32
  EXPECT_EQ(exe->filename(), "tarnwell-elevate-tests.exe");
#else
  EXPECT_EQ(exe->filename(), "tarnwell-elevate-tests");
#endif
}

TEST(ToWideNul, EncodesUtf16WithATerminatingZero) {
  using tarnwell::elevate::to_wide_nul;
  EXPECT_EQ(to_wide_nul(""), std::u16string(1, u'\0'));
  EXPECT_EQ(to_wide_nul("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\u20AC\U0001F600\0", 6));
  EXPECT_EQ(to_wide_nul("x\xFFy"), std::u16string(u"x\uFFFDy\0", 4));
}

}  // namespace
