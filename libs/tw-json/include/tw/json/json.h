#pragma once
// tw::json: the strict JSON reader and writer of the program.
//
// Declaring a record (in the record's own namespace, next to the struct):
//
//   struct ProbeSpec {
//     std::string host;
//     std::uint16_t port = 0;
//     std::string path;
//     bool operator==(const ProbeSpec&) const = default;
//   };
//   inline auto json_record(tw::json::tag<ProbeSpec>) {
//     using tw::json::field;
//     return tw::json::record<ProbeSpec>("ProbeSpec",          // "struct ProbeSpec"
//         field("host", &ProbeSpec::host).required(),
//         field("port", &ProbeSpec::port).otherwise(443),     // absent: 443
//         field("path", &ProbeSpec::path));                   // absent: member initialiser
//   }
//
// Reading a whole document, in the object form {"host":"a","port":1,"path":"/"} or the
// positional form ["a",1,"/"]:
//
//   tw::json::Result<ProbeSpec> r = tw::json::from_json<ProbeSpec>(R"({"path":"/"})");
//   r.error().text() == "missing field `host` at line 1 column 12"
//   r.error().message, .line, .column: the parts; an error without position has line 0
//
// tw::json::ReadError converts to tw::Error, so TW_TRY(tw::json::from_json<T>(text)) works
// in a function returning tw::Result<U>.
//
// Writing:
//
//   tw::json::to_json(probe)           {"host":"a","port":1,"path":"/"}
//   tw::json::to_json_indented(probe)  "{\n  \"host\": \"a\",\n  ...\n}" (no final newline)
//
// Inside a larger reader, read one value at the reader's position with
// tw::json::read(reader, value); write one with tw::json::write(writer, value).
// Field kinds, options, tagged enums and unit enums: codec.h and record.h. The debug form
// for log lines, with secrets left out: tw::json::debug(value), debug.h.

#include <expected>
#include <string>
#include <string_view>

#include "tw/json/codec.h"
#include "tw/json/debug.h"
#include "tw/json/error.h"
#include "tw/json/reader.h"
#include "tw/json/record.h"
#include "tw/json/value.h"
#include "tw/json/writer.h"

namespace tw::json {

template <class T>
using Result = std::expected<T, ReadError>;

template <class T, class Src>
bool read(Src& src, T& out) {
  return Codec<T>::read(src, out);
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// One value of T from the start of the text; only whitespace may follow it.
template <class T>
Result<T> from_json(std::string_view text, std::size_t depth = kDefaultDepth) {
  Reader reader(text, depth);
  T out{};
  if (!Codec<T>::read(reader, out) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

template <class T>
std::string to_json(const T& v) {
  Writer w(Style::compact);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_json_indented(const T& v) {
  Writer w(Style::indented);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace tw::json
