#include "tw/json/line_reader.h"

#include <cstring>
#include <system_error>

#include "tw/white_space.h"
#include "utf8.h"

namespace tw::json {

std::span<char> LineFramer::space() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void LineFramer::commit(std::size_t n) { end_ += std::min(n, buf_.size() - end_); }

tw::Result<Line> LineFramer::complete(std::string text) {
  if (text.size() > max_) return Line{{}, true};
  if (!utf8::valid(text)) {
    return tw::fail("stream did not contain valid UTF-8",
                    std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return Line{std::move(text), false};
}

std::optional<tw::Result<Line>> LineFramer::take() {
  while (begin_ < end_) {
    const char* start = buf_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t chunk = lf ? static_cast<std::size_t>(lf - start) : avail;
    begin_ += lf ? chunk + 1 : chunk;
    if (discarding_) {
      if (lf) discarding_ = false;
      continue;
    }
    if (lf) {
      std::string text;
      if (pending_.empty()) {
        text.assign(start, chunk);
      } else {
        pending_.append(start, chunk);
        text = std::move(pending_);
        pending_.clear();
      }
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return complete(std::move(text));
    }
    // No line feed yet. One byte over the limit may still be the CR of a CR LF.
    const std::size_t total = pending_.size() + chunk;
    const bool over = total > max_ + 1 || (total == max_ + 1 && start[chunk - 1] != '\r');
    if (over) {
      pending_.clear();
      pending_.shrink_to_fit();
      discarding_ = true;
      return tw::Result<Line>(Line{{}, true});
    }
    pending_.append(start, chunk);
  }
  return std::nullopt;
}

std::optional<tw::Result<Line>> LineFramer::finish() {
  if (auto line = take()) return line;
  if (discarding_) {
    discarding_ = false;
    return std::nullopt;
  }
  if (pending_.empty()) return std::nullopt;
  std::string text = std::move(pending_);
  pending_.clear();
  return complete(std::move(text));
}

tw::Result<std::optional<Line>> LineReader::next() {
  for (;;) {
    if (auto line = framer_.take()) {
      if (!*line) return std::unexpected(std::move(line->error()));
      return std::optional<Line>(std::move(**line));
    }
    if (ended_) {
      auto last = framer_.finish();
      if (!last) return std::optional<Line>();
      if (!*last) return std::unexpected(std::move(last->error()));
      return std::optional<Line>(std::move(**last));
    }
    auto n = read_(framer_.space());
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) ended_ = true;
    else framer_.commit(*n);
  }
}

std::string_view trim_trailing_whitespace(std::string_view s) { return tw::trim_trailing_white_space(s); }

}  // namespace tw::json
