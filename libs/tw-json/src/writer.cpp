#include "tw/json/writer.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "tw/hex.h"
#include "tw/json/messages.h"
#include "tw/json/value.h"
#include "utf8.h"

namespace tw::json {

void write_escaped(std::string& out, std::string_view s, Quoting quoting) {
  const bool toml = quoting == Quoting::toml;
  out += '"';
  std::size_t i = 0, run = 0;
  auto flush = [&] {
    out.append(s.substr(run, i - run));
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (toml ? c != 0x7F : c < 0x80)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8::sequence_length(s, i);
      if (n != 0) {
        i += n;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      ++i;
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        tw::hex::append_byte(out, c, toml ? tw::hex::Case::upper : tw::hex::Case::lower);
    }
    ++i;
    run = i;
  }
  flush();
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (stack_.empty() || stack_.back().object) return;  // a key has placed it
  if (stack_.back().count++ > 0) out_ += ',';
  if (style_ == Style::indented) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  out_ += format_double(v);
}

void Writer::string(std::string_view s) {
  before_value();
  write_escaped(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true, 0});
}

void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (f.count++ > 0) out_ += ',';
  if (style_ == Style::indented) newline_indent();
  write_escaped(out_, k);
  out_ += style_ == Style::indented ? ": " : ":";
}

void Writer::end_object() {
  bool had = stack_.back().count > 0;
  stack_.pop_back();
  if (had && style_ == Style::indented) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, 0});
}

void Writer::end_array() {
  {
    bool had = stack_.back().count > 0;
    stack_.pop_back();
    if (had && style_ == Style::indented) newline_indent();
    out_ += ']';
  }
}

void Writer::value(const Value& v) {
  struct Visitor {
    Writer& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::uint64_t u) const { w.u64(u); }
    void operator()(std::int64_t i) const { w.i64(i); }
    void operator()(double d) const { w.f64(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Value::Array& a) const {
      w.begin_array();
      for (const auto& e : a) w.value(e);
      w.end_array();
    }
    void operator()(const Value::Object& o) const {
      std::vector<std::size_t> order(o.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return o[a].first < o[b].first; });
      w.begin_object();
      for (std::size_t i : order) {
        w.key(o[i].first);
        w.value(o[i].second);
      }
      w.end_object();
    }
  };
  std::visit(Visitor{*this}, v.data);
}

}  // namespace tw::json
