/*
 * Sorts the outcome of a send into a usable answer or an error. A failed transfer, a broken-off
 * body and text that is not UTF-8 all count as network errors, which let a GET go on to the next
 * host. For a refusal it finds the best message available, and read_ack keeps only success or
 * failure.
 */
#include "tw_api/client/read_answer.h"

#include <fmt/format.h>

#include "tw/json/json.h"

namespace tw_api::client {

namespace {

constexpr std::size_t kMessageChars = 200;

// The whole body must be UTF-8 text; anything else is a failure to read it.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      // C0 and C1 are left out because they could only start an overlong form of ASCII.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode: F4 90 80 80 gives 0x110000 and
    // fails, while E2 82 AC gives 0x20AC and passes.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first `chars` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t chars) {
  // Counts lead bytes and cuts only at one, so no character is split: two characters of "aéb" are
  // three bytes, "aé".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return s.substr(0, i);
    ++seen;
  }
  return s;
}

}  // namespace

// The pointer leads into outcome and is valid only as long as that is. The status is not looked at
// here.
ApiResult<const Response*> readable_answer(const tw::Result<Response>& outcome) {
  if (!outcome) return std::unexpected(ApiError::from_transport(outcome.error()));
  if (outcome->body_error) return std::unexpected(ApiError::network(*outcome->body_error));
  if (!valid_utf8(outcome->body)) return std::unexpected(ApiError::network("stream did not contain valid UTF-8"));
  return &*outcome;
}

// The envelope's own error wins, uncut. Other text is shortened, and text starting with < is taken
// for markup and skipped: a 502 with an HTML page gives "HTTP 502".
std::string message_of_refusal(std::uint16_t status, std::string_view body) {
  auto envelope = Envelope<JsonValue>::from_json(body);
  if (envelope && envelope->error) return *envelope->error;
  const std::string_view text = trimmed(body);
  if (!text.empty() && !text.starts_with('<')) return std::string(first_chars(text, kMessageChars));
  return fmt::format("HTTP {}", status);
}

ApiResult<void> read_ack(const tw::Result<Response>& outcome) {
  auto answer = read_envelope<JsonValue>(outcome);
  if (!answer) return std::unexpected(std::move(answer).error());
  // read_envelope already refused a null or missing data member.
  return {};
}

}  // namespace tw_api::client
