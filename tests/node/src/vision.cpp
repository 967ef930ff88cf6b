#include "test_node/vision.h"

#include <algorithm>
#include <random>

#include "test_node/crypto.h"

namespace test_node {
namespace {

constexpr std::size_t kMaxBlockPayload = 8171;

std::size_t draw(std::size_t n) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  if (n == 0) n = 1;
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

std::size_t padding_for(std::size_t part, bool long_padding) {
  std::size_t p = (long_padding && part < 900) ? draw(500) + 900 - part : draw(256);
  std::size_t room = kMaxBlockPayload - std::min(part, kMaxBlockPayload);
  return std::min(p, room);
}

bool whole_app_records(ByteView d) {
  if (d.size() < 5) return false;
  std::size_t at = 0;
  while (at < d.size()) {
    if (d.size() - at < 5 || d[at] != 23 || d[at + 1] != 3 || d[at + 2] != 3) return false;
    at += 5 + get_u16(d, at + 3);
  }
  return at == d.size();
}

}  // namespace

Bytes vision_block(ByteView uuid, bool with_uuid, std::uint8_t command, ByteView content,
                   std::size_t padding) {
  Bytes out;
  out.reserve(21 + content.size() + padding);
  if (with_uuid) put_bytes(out, uuid);
  put_u8(out, command);
  put_u16(out, static_cast<unsigned>(content.size()));
  put_u16(out, static_cast<unsigned>(padding));
  put_bytes(out, content);
  put_bytes(out, random_bytes(padding));
  return out;
}

std::vector<ByteView> vision_split(ByteView data) {
  std::vector<ByteView> parts;
  for (std::size_t at = 0; at < data.size(); at += 8192) {
    ByteView chunk = data.subspan(at, std::min<std::size_t>(8192, data.size() - at));
    if (chunk.size() < kMaxBlockPayload) {
      parts.push_back(chunk);
      continue;
    }
    std::size_t cut = chunk.size() / 2;
    for (std::size_t i = std::min(chunk.size() - 3, kMaxBlockPayload); i >= 21; --i)
      if (chunk[i] == 0x17 && chunk[i + 1] == 0x03 && chunk[i + 2] == 0x03) {
        cut = i;
        break;
      }
    parts.push_back(chunk.subspan(0, cut));
    parts.push_back(chunk.subspan(cut));
  }
  return parts;
}

VisionServer::VisionServer(Bytes uuid, bool allow_direct)
    : uuid_(std::move(uuid)), allow_direct_(allow_direct) {}

bool VisionServer::uplink_direct() const {
  std::lock_guard lock(mutex_);
  return read_direct_;
}
bool VisionServer::downlink_direct() const {
  std::lock_guard lock(mutex_);
  return write_direct_;
}
void VisionServer::omit_uuid() {
  std::lock_guard lock(mutex_);
  uuid_pending_ = false;
}
bool VisionServer::downlink_padding() const {
  std::lock_guard lock(mutex_);
  return write_padding_;
}

bool VisionServer::decode_uplink(ByteView chunk, Bytes& out) {
  std::lock_guard lock(mutex_);
  if (read_direct_ || !read_padding_) {
    put_bytes(out, chunk);
    return true;
  }
  std::size_t at = 0;
  if (!uuid_seen_) {
    std::size_t need = 16 - uuid_buffer_.size();
    std::size_t take = std::min(need, chunk.size());
    uuid_buffer_.insert(uuid_buffer_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    at = take;
    if (uuid_buffer_.size() < 16) return std::equal(uuid_buffer_.begin(), uuid_buffer_.end(), uuid_.begin());
    if (uuid_buffer_ != uuid_) return false;
    uuid_seen_ = true;
    header_left_ = 5;
    content_left_ = padding_left_ = 0;
  }
  std::size_t out_start = out.size();
  while (at < chunk.size() && header_left_ >= 0) {
    if (header_left_ > 0) {
      unsigned b = chunk[at++];
      switch (header_left_) {
        case 5: command_ = static_cast<std::uint8_t>(b); content_left_ = 0; padding_left_ = 0; break;
        case 4: content_left_ = static_cast<int>(b) << 8; break;
        case 3: content_left_ |= static_cast<int>(b); break;
        case 2: padding_left_ = static_cast<int>(b) << 8; break;
        case 1: padding_left_ |= static_cast<int>(b); break;
      }
      --header_left_;
      continue;
    }
    if (content_left_ > 0) {
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(content_left_), chunk.size() - at);
      put_bytes(out, chunk.subspan(at, n));
      at += n;
      content_left_ -= static_cast<int>(n);
      continue;
    }
    if (padding_left_ > 0) {
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(padding_left_), chunk.size() - at);
      at += n;
      padding_left_ -= static_cast<int>(n);
      continue;
    }
    // A block is complete.
    if (command_ == kVisionContinue) {
      header_left_ = 5;
    } else {
      header_left_ = content_left_ = padding_left_ = -1;
    }
  }
  // A block that ended exactly at the chunk's end still has to be closed.
  if (header_left_ == 0 && content_left_ == 0 && padding_left_ == 0) {
    if (command_ == kVisionContinue) header_left_ = 5;
    else header_left_ = content_left_ = padding_left_ = -1;
  }
  if (header_left_ < 0) {
    // Padding has ended: what follows in this chunk is plain content.
    put_bytes(out, chunk.subspan(at));
    read_padding_ = false;
    if (command_ == kVisionDirect) read_direct_ = true;
  }
  ByteView produced = ByteView(out).subspan(out_start);
  if (!inner_tls_ && produced.size() >= 6 && produced[0] == 22 && produced[1] == 3 && produced[5] == 1)
    inner_tls_ = true;
  return true;
}

void VisionServer::filter_tls(ByteView d) {
  --filter_budget_;
  if (d.size() < 6) return;
  if (d[0] == 22 && d[1] == 3 && d[2] == 3 && d[5] == 2) {
    std::size_t rec_len = get_u16(d, 3);
    server_hello_left_ = static_cast<std::int64_t>(rec_len) + 5;
    inner_tls12_ = inner_tls_ = true;
    if (d.size() >= 79 && rec_len >= 74) {
      std::size_t s = d[43];
      if (d.size() > 46 + s) inner_cipher_ = static_cast<std::uint16_t>(get_u16(d, 44 + s));
    }
  } else if (d[0] == 22 && d[1] == 3 && d[5] == 1) {
    inner_tls_ = true;
  }
  if (server_hello_left_ > 0) {
    std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(server_hello_left_), d.size());
    static const std::uint8_t tls13[] = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04};
    auto window = d.subspan(0, span);
    bool found = std::search(window.begin(), window.end(), std::begin(tls13), std::end(tls13)) != window.end();
    server_hello_left_ -= static_cast<std::int64_t>(d.size());
    if (found) {
      if (inner_cipher_ >= 0x1301 && inner_cipher_ <= 0x1304) direct_allowed_ = true;
      filter_budget_ = 0;
    } else if (server_hello_left_ <= 0) {
      filter_budget_ = 0;
    }
  }
}

Bytes VisionServer::encode_downlink(ByteView data) {
  std::lock_guard lock(mutex_);
  if (filter_budget_ > 0) filter_tls(data);
  if (write_direct_ || !write_padding_) return Bytes(data.begin(), data.end());
  auto parts = vision_split(data);
  if (parts.empty()) parts.push_back(data);
  Bytes out;
  auto emit = [&](ByteView part, std::uint8_t command, bool long_padding) {
    put_bytes(out, vision_block(uuid_, uuid_pending_, command, part, padding_for(part.size(), long_padding)));
    uuid_pending_ = false;
  };
  bool records = whole_app_records(data);
  if (data.size() >= 6 && inner_tls_ && records && data[0] == 0x17) {
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) emit(parts[i], kVisionContinue, true);
    bool direct = direct_allowed_ && allow_direct_;
    emit(parts.back(), direct ? kVisionDirect : kVisionEnd, false);
    if (direct) write_direct_ = true;
    write_padding_ = false;
  } else if (inner_tls12_ || filter_budget_ > 1) {
    for (auto part : parts) emit(part, kVisionContinue, inner_tls_);
  } else {
    write_padding_ = false;
    for (std::size_t i = 0; i < parts.size(); ++i)
      emit(parts[i], i + 1 == parts.size() ? kVisionEnd : kVisionContinue, inner_tls_);
  }
  return out;
}

}  // namespace test_node
