#include "xml_reader.h"

#include <fmt/format.h>

#include "tw/utf8.h"

namespace tarnwell::countries {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

void append_utf8(std::string& out, unsigned long cp) { tw::append_utf8(out, static_cast<char32_t>(cp)); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  tw::Result<XmlElement> document() {
    TW_TRY(skip_misc());
    if (!starts_with("<")) return error("expected the root element");
    XmlElement root = TW_TRY(element());
    TW_TRY(skip_misc());
    if (pos_ != text_.size()) return error("content after the root element");
    return root;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  static constexpr int kMaxDepth = 64;

  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  std::unexpected<tw::Error> error(std::string_view what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    return tw::fail(fmt::format("{} at line {}", what, line));
  }

  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  tw::Status skip_past(std::string_view end, std::string_view what) {
    const auto at = text_.find(end, pos_);
    if (at == std::string_view::npos) return error(fmt::format("unterminated {}", what));
    pos_ = at + end.size();
    return {};
  }

  // Declarations, processing instructions, comments and white space between markup.
  tw::Status skip_misc() {
    for (;;) {
      skip_spaces();
      if (starts_with("<?")) {
        TW_TRY(skip_past("?>", "processing instruction"));
      } else if (starts_with("<!--")) {
        TW_TRY(skip_past("-->", "comment"));
      } else if (starts_with("<!DOCTYPE")) {
        const auto close = text_.find('>', pos_);
        const auto subset = text_.find('[', pos_);
        if (subset != std::string_view::npos && subset < close) {
          return error("a DOCTYPE with an internal subset is not supported");
        }
        TW_TRY(skip_past(">", "DOCTYPE"));
      } else {
        return {};
      }
    }
  }

  tw::Result<std::string> name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) return error("expected a name");
    return std::string(text_.substr(start, pos_ - start));
  }

  tw::Status entity(std::string& out) {
    const auto end = text_.find(';', pos_);
    if (end == std::string_view::npos || end - pos_ > 12) return error("bad entity");
    const std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    if (body == "amp") out += '&';
    else if (body == "lt") out += '<';
    else if (body == "gt") out += '>';
    else if (body == "quot") out += '"';
    else if (body == "apos") out += '\'';
    else if (body.size() > 1 && body[0] == '#') {
      const bool hex = body[1] == 'x';
      const std::string digits(body.substr(hex ? 2 : 1));
      if (digits.empty()) return error("bad character reference");
      std::size_t used = 0;
      unsigned long cp = 0;
      try {
        cp = std::stoul(digits, &used, hex ? 16 : 10);
      } catch (...) {
        return error("bad character reference");
      }
      if (used != digits.size() || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return error("bad character reference");
      }
      append_utf8(out, cp);
    } else {
      return error(fmt::format("unknown entity &{};", body));
    }
    pos_ = end + 1;
    return {};
  }

  tw::Result<std::string> attribute_value() {
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return error("expected a quoted attribute value");
    }
    const char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '<') return error("'<' in an attribute value");
      if (text_[pos_] == '&') {
        TW_TRY(entity(out));
      } else {
        out += text_[pos_++];
      }
    }
    if (pos_ >= text_.size()) return error("unterminated attribute value");
    ++pos_;
    return out;
  }

  tw::Result<XmlElement> element() {
    if (depth_ >= kMaxDepth) return error("elements nested too deeply");
    ++depth_;
    auto el = element_body();
    --depth_;
    return el;
  }

  tw::Result<XmlElement> element_body() {
    ++pos_;  // '<'
    XmlElement el;
    el.name = TW_TRY(name());
    for (;;) {
      skip_spaces();
      if (starts_with("/>")) {
        pos_ += 2;
        return el;
      }
      if (starts_with(">")) {
        ++pos_;
        break;
      }
      std::string key = TW_TRY(name());
      skip_spaces();
      if (!starts_with("=")) return error("expected '=' after an attribute name");
      ++pos_;
      skip_spaces();
      std::string value = TW_TRY(attribute_value());
      el.attributes.emplace_back(std::move(key), std::move(value));
    }
    for (;;) {
      if (pos_ >= text_.size()) return error(fmt::format("unterminated element {}", el.name));
      if (starts_with("</")) {
        pos_ += 2;
        const std::string closing = TW_TRY(name());
        if (closing != el.name) {
          return error(fmt::format("element {} closed by {}", el.name, closing));
        }
        skip_spaces();
        if (!starts_with(">")) return error("expected '>'");
        ++pos_;
        return el;
      }
      if (starts_with("<!--")) {
        TW_TRY(skip_past("-->", "comment"));
      } else if (starts_with("<![CDATA[")) {
        pos_ += 9;
        const auto end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return error("unterminated CDATA section");
        el.text.append(text_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (starts_with("<?")) {
        TW_TRY(skip_past("?>", "processing instruction"));
      } else if (starts_with("<")) {
        el.children.push_back(TW_TRY(element()));
      } else if (text_[pos_] == '&') {
        TW_TRY(entity(el.text));
      } else {
        el.text += text_[pos_++];
      }
    }
  }
};

}  // namespace

std::optional<std::string_view> XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return std::nullopt;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const auto& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

const XmlElement* XmlElement::find(std::initializer_list<std::string_view> path) const {
  const XmlElement* at = this;
  for (auto step : path) {
    at = at->child(step);
    if (at == nullptr) return nullptr;
  }
  return at;
}

tw::Result<XmlElement> parse_xml(std::string_view text) { return Parser(text).document(); }

}  // namespace tarnwell::countries
