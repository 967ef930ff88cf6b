// Line framing over an injected read function: CR removal, the limit at exactly
// MAX_LINE_BYTES, a partial line kept across a read timeout, a never-ending line refused
// with bounded memory, invalid UTF-8, and the trim of trailing white space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <variant>

#include "tw/json/line_reader.h"

namespace {

using tw::json::Line;
using tw::json::LineReader;
using tw::json::MAX_LINE_BYTES;

// A scripted stream: each step hands out bytes (in reads of at most `chunk` bytes) or fails
// once with a timeout.
struct Script {
  struct Timeout {};
  std::deque<std::variant<std::string, Timeout>> steps;
  std::size_t chunk = 8192;
  std::size_t delivered = 0;
  std::size_t offset = 0;  // into the front step

  tw::json::ReadSome reader() {
    return [this](std::span<char> buf) -> tw::Result<std::size_t> {
      while (!steps.empty()) {
        if (std::holds_alternative<Timeout>(steps.front())) {
          steps.pop_front();
          return tw::fail("read timed out", std::make_error_code(std::errc::timed_out));
        }
        const auto& s = std::get<std::string>(steps.front());
        if (offset == s.size()) {
          steps.pop_front();
          offset = 0;
          continue;
        }
        std::size_t n = std::min({buf.size(), s.size() - offset, chunk});
        std::memcpy(buf.data(), s.data() + offset, n);
        offset += n;
        delivered += n;
        return n;
      }
      return std::size_t{0};
    };
  }
};

std::vector<std::string> all_lines(std::string input, std::size_t chunk) {
  Script script;
  script.steps.push_back(std::move(input));
  script.chunk = chunk;
  LineReader reader(script.reader());
  std::vector<std::string> out;
  for (;;) {
    auto line = reader.next();
    EXPECT_TRUE(line) << line.error().report();
    if (!line || !*line) break;
    out.push_back((*line)->too_long ? "<too long>" : (*line)->text);
  }
  return out;
}

TEST(LineReader, CutsLines) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"last", {"last"}},
      {"last\r", {"last\r"}},
      {"x\n" + std::string(20000, 'y') + "\nz\n", {"x", std::string(20000, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 3u, 8192u}) {
      EXPECT_EQ(all_lines(c.input, chunk), c.lines) << c.input.substr(0, 20) << " chunk " << chunk;
    }
  }
}

TEST(LineReader, LimitIsExactlyMaxLineBytes) {
  const std::string exact(MAX_LINE_BYTES, 'a');
  auto lines = all_lines(exact + "\n" + exact + "\r\n" + exact + "a\nok\n", 8192);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), MAX_LINE_BYTES);
  EXPECT_EQ(lines[1].size(), MAX_LINE_BYTES);
  EXPECT_EQ(lines[2], "<too long>");
  EXPECT_EQ(lines[3], "ok");
  // The same at the end of the stream, without a line feed.
  EXPECT_EQ(all_lines(exact, 8192).back().size(), MAX_LINE_BYTES);
  EXPECT_EQ(all_lines(exact + "a", 8192).back(), "<too long>");
  EXPECT_EQ(all_lines(exact + "\r", 8192).back(), "<too long>");
}

TEST(LineReader, LimitAcrossEveryReadBoundary) {
  // A small limit, so that the carriage return and line feed fall on every boundary.
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string ten(10, 'a');
  const Case cases[] = {
      {ten + "\r\nok\n", {ten, "ok"}},
      {ten + "\nok\n", {ten, "ok"}},
      {ten + "a\nok\n", {"<too long>", "ok"}},
      {ten + "\rb\nok\n", {"<too long>", "ok"}},
      {ten + "\r\r\nok\n", {"<too long>", "ok"}},
      {ten + "aaaaaaaaaaaaaaaaaaaaaaaa\r\nok", {"<too long>", "ok"}},
      {ten, {ten}},
      {ten + "\r", {"<too long>"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk = 1; chunk <= 13; ++chunk) {
      Script script;
      script.steps.push_back(c.input);
      script.chunk = chunk;
      LineReader reader(script.reader(), 10);
      std::vector<std::string> got;
      for (;;) {
        auto line = reader.next();
        ASSERT_TRUE(line);
        if (!*line) break;
        got.push_back((*line)->too_long ? "<too long>" : (*line)->text);
      }
      EXPECT_EQ(got, c.lines) << c.input << " chunk " << chunk;
    }
  }
}

TEST(LineReader, NeverEndingLineIsRefusedEarly) {
  Script script;
  for (int i = 0; i < 8192; ++i) script.steps.push_back(std::string(4096, 'z'));  // 32 MiB
  script.steps.push_back(std::string("\n{}\n"));
  LineReader reader(script.reader());
  auto first = reader.next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_TRUE((*first)->too_long);
  // Refused as soon as the pending bytes passed the limit, not at the line feed.
  EXPECT_LE(script.delivered, MAX_LINE_BYTES + 8192u);
  auto next = reader.next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->text, "{}");
  auto end = reader.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(LineReader, PartialLineKeptAcrossTimeout) {
  Script script;
  script.steps.push_back(std::string(R"({"cmd":)"));
  script.steps.push_back(Script::Timeout{});
  script.steps.push_back(std::string("\"stop\"}\n"));
  LineReader reader(script.reader());
  auto timed_out = reader.next();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), std::make_error_code(std::errc::timed_out));
  auto line = reader.next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, R"({"cmd":"stop"})");
}

TEST(LineReader, InvalidUtf8IsAReadError) {
  for (std::string bad : {std::string("a\xFF\n"), std::string("\xC3\n"), std::string("\xED\xA0\x80\n"),
                          std::string("tail \xC3")}) {
    Script script;
    script.steps.push_back(bad);
    LineReader reader(script.reader());
    auto line = reader.next();
    ASSERT_FALSE(line) << bad;
    EXPECT_EQ(line.error().display(), "stream did not contain valid UTF-8");
  }
}

TEST(LineReader, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"{} \t\v\f\r", "{}"},
      {"{}\xC2\xA0", "{}"},
      {"{}\xE3\x80\x80", "{}"},
      {"{}\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "{}"},
      {"  {}", "  {}"},
      {"   ", ""},
      // Zero-width space (U+200B) is no White_Space character.
      {"{}\xE2\x80\x8B", "{}\xE2\x80\x8B"},
      {"x\xC2", "x\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::json::trim_trailing_whitespace(c.in), c.out);
}

}  // namespace
