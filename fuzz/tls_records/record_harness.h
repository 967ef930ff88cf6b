#pragma once
// The TLS stream's reading side on records that open: the input names a sequence of
// records (protected ones of any inner type and length, sealed under a fixed key so that
// they open; plaintext ones; corrupted ones; loose bytes) and the points where they
// arrive. `RecordReader` reads them back as the stream does, and what it yields is held
// against what was sent:
// - data comes out in order, never empty, and is a prefix of the application data sent
//   before anything that may end the stream (an alert, a record that fails to open,
//   loose bytes); when nothing of that kind was sent, all of it comes out;
// - the end of the stream stays the end, and a fatal alert is never read as one; an error
//   or raw bytes are the last outcome read;
// - the reader never holds more than it was fed.
//
// Chunk layout, to the end of the input: control (1): bits 0-1 the kind (0: protected
// record whose inner type is bits 2-3 as 23, 22, 21 or the next input byte; 1: plaintext
// record of the outer type in the next byte; 2: a protected application-data record with
// one byte of its body flipped; 3: loose bytes); bit 4: one zero byte of padding inside;
// bit 7: the reader is fed and drained after this chunk; then length (u16) and the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tw_proto/tls/record.h"
#include "tw_proto/tls/stream.h"

namespace tw_fuzz::records {

using namespace tw_proto;
using namespace tw_proto::tls;

[[noreturn]] inline void violated() { std::abort(); }

inline const crypto::Nonce kIv{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};

inline crypto::Aead make_aead() {
  static const Bytes key(16, 0x42);
  auto aead = crypto::Aead::create(key);
  if (!aead) violated();
  return std::move(*aead);
}

struct Model {
  Bytes sent_data;       // application data of the records before anything that may end
  bool disturbed = false;  // an alert, a failing record or loose bytes was sent
  bool fatal_first = false;  // and the first such thing was a protected fatal alert
};

class Harness {
 public:
  Harness() : sealer_(make_aead()), reader_(make_aead(), kIv) {}

  void add(ByteView input) {
    std::size_t at = 0;
    while (at < input.size()) {
      const std::uint8_t control = input[at++];
      const unsigned kind = control & 3;
      std::uint8_t type = 0;
      if (kind == 0) {
        static constexpr std::uint8_t kInner[] = {kApplicationData, kHandshake, kAlert, 0};
        type = kInner[(control >> 2) & 3];
        if (type == 0) {
          if (at >= input.size()) break;
          type = input[at++];
        }
      } else if (kind == 1) {
        if (at >= input.size()) break;
        type = input[at++];
      }
      if (at + 2 > input.size()) break;
      const std::size_t length = std::min<std::size_t>(get_u16(input, at), input.size() - at - 2);
      at += 2;
      const ByteView bytes = input.subspan(at, length);
      at += length;
      append_record(kind, type, (control & 0x10) != 0, bytes);
      if (control & 0x80) deliver();
    }
    deliver();
    // Everything arrived: nothing that can be read is left behind.
    if (!model_.disturbed && !stopped_) {
      if (received_ != model_.sent_data) violated();
      if (reader_.buffered() != 0) violated();
    }
  }

 // What the reader yielded, for the seeds' own test.
  const Bytes& received() const { return received_; }
  bool ended() const { return ended_; }
  bool stopped() const { return stopped_; }

 private:
  void append_record(unsigned kind, std::uint8_t type, bool padded, ByteView bytes) {
    switch (kind) {
      case 0: {
        Bytes content(bytes.begin(), bytes.end());
        std::uint8_t sealed_type = type;
        if (padded) {
          content.push_back(type);
          sealed_type = 0;
        }
        if (!seal_record_into(pending_, content, sealed_type, sealer_, kIv, sequence_++)) {
          model_.disturbed = true;  // too long to seal: nothing was appended
          return;
        }
        // An empty inner plaintext or a zero type does not open.
        if (type == 0 || (type != kApplicationData && type != kHandshake)) {
          // A fatal alert (not close_notify) ends the stream with an error, never a clean end.
          if (!model_.disturbed && type == kAlert && bytes.size() == 2 && bytes[0] == 2 && bytes[1] != 0)
            model_.fatal_first = true;
          model_.disturbed = true;
        }
        if (!model_.disturbed && type == kApplicationData) append(model_.sent_data, bytes);
        return;
      }
      case 1:
        put_u8(pending_, type);
        put_u16(pending_, 0x0303);
        put_u16(pending_, static_cast<unsigned>(bytes.size()));
        append(pending_, bytes);
        // Only plaintext records other than alerts are passed over.
        if (type == kAlert || type == kApplicationData) model_.disturbed = true;
        return;
      case 2: {
        const std::size_t start = pending_.size();
        if (!seal_record_into(pending_, bytes, kApplicationData, sealer_, kIv, sequence_++)) return;
        pending_[start + kRecordHeaderLen + (bytes.size() % (pending_.size() - start - kRecordHeaderLen))] ^= 0x01;
        model_.disturbed = true;
        return;
      }
      default:
        append(pending_, bytes);
        if (!bytes.empty()) model_.disturbed = true;
        return;
    }
  }

  void deliver() {
    if (stopped_) return;
    reader_.feed(pending_);
    fed_ += pending_.size();
    pending_.clear();
    drain();
  }

  void drain() {
    for (int reads = 0;; ++reads) {
      if (reads > 1 << 16) violated();  // a reader that never asks for more bytes
      if (reader_.buffered() > fed_) violated();
      auto outcome = reader_.next();
      if (!outcome) return;
      switch (outcome->kind) {
        case ReadOutcome::Kind::Data: {
          if (ended_ || outcome->bytes.empty() || outcome->error) violated();
          append(received_, outcome->bytes);
          const std::size_t common = std::min(received_.size(), model_.sent_data.size());
          if (!std::equal(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(common),
                          model_.sent_data.begin()))
            violated();
          if (!model_.disturbed && received_.size() > model_.sent_data.size()) violated();
          break;
        }
        case ReadOutcome::Kind::End:
          if (!outcome->bytes.empty() || outcome->error || model_.fatal_first) violated();
          // An end is only ever followed by more ends.
          ended_ = true;
          if (reads > 4) return;
          break;
        case ReadOutcome::Kind::Raw:
          if (ended_ || outcome->bytes.empty() || outcome->error) violated();
          stopped_ = true;
          return;
        case ReadOutcome::Kind::Error:
          if (ended_ || !outcome->error || !outcome->bytes.empty()) violated();
          stopped_ = true;
          return;
      }
      // A clean stream never ends, fails or turns raw.
      if (ended_ && !model_.disturbed) violated();
    }
  }

  crypto::Aead sealer_;
  RecordReader reader_;
  std::uint64_t sequence_ = 0;
  Bytes pending_;
  std::size_t fed_ = 0;
  Model model_;
  Bytes received_;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace tw_fuzz::records
