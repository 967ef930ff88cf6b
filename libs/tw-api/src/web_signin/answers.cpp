#include "internal.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {

constexpr std::string_view PAGE_HEAD =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwell</title><style>"
    "body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;background:#F5F5F9;color:#0B0B1A;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
    ".c{background:#fff;border:1px solid #E4E4ED;border-radius:18px;padding:32px 36px;"
    "text-align:center;max-width:420px}"
    ".b{width:48px;height:48px;border-radius:12px;background:linear-gradient(135deg,#5145E5,#783AEC);"
    "margin:0 auto 16px}"
    "h1{font-size:20px;margin:0 0 8px}p{color:#6C6C87;margin:0;font-size:14px}"
    "</style></head><body><div class=\"c\"><div class=\"b\"></div><h1>";

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > text.size()) n = text.size() - i;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string request_target(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t tokens = 0;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t at = i;
    if (!is_unicode_space(next_code_point(line, i))) {
      if (start == std::string_view::npos) start = at;
      continue;
    }
    if (start != std::string_view::npos) {
      if (++tokens == 2) return std::string(line.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos && ++tokens == 2) return std::string(line.substr(start));
  return "/";
}

std::string not_found_answer() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string page_answer(std::string_view heading, std::string_view paragraph) {
  std::string page(PAGE_HEAD);
  page += html_escape(heading);
  page += "</h1><p>";
  page += html_escape(paragraph);
  page += "</p></div></body></html>";
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(page.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += page;
  return answer;
}

}  // namespace tw_api::web_signin
