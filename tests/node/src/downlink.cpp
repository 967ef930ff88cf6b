#include "downlink.h"

namespace test_node {

Downlink::Downlink(TlsConn& tls, VisionServer* vision, ConnEnv& env)
    : tls_(tls), vision_(vision), env_(env), response_sent_(env.knobs().response_with_flight) {}

bool Downlink::send_response_now() {
  std::lock_guard lock(mutex_);
  return send_locked({});
}

bool Downlink::send(ByteView data) {
  std::lock_guard lock(mutex_);
  return send_locked(data);
}

bool Downlink::send_locked(ByteView data) {
  if (dropped_) return false;
  const auto& alert_cap = env_.knobs().alert_after_bytes;
  const auto& cap = alert_cap ? alert_cap : env_.knobs().close_after_bytes;
  bool drop_after = false;
  if (cap) {
    std::size_t room = *cap > relayed_ ? *cap - relayed_ : 0;
    if (data.size() >= room) {
      data = data.subspan(0, room);
      drop_after = true;
    }
  }
  relayed_ += data.size();
  Bytes out;
  if (!response_sent_) {
    out = {0x00, 0x00};
    response_sent_ = true;
  }
  bool ok = true;
  if (drop_after && alert_cap && !(vision_ && vision_->downlink_direct())) {
    // Without Vision the data goes as it is; the alert follows in the same write.
    if (vision_) {
      put_bytes(out, vision_->encode_downlink(data));
    } else {
      put_bytes(out, data);
    }
    tls_.write_app_then_alert(out, env_.knobs().alert_description);
  } else if (vision_ && !data.empty()) {
    bool was_direct = vision_->downlink_direct();
    Bytes encoded = vision_->encode_downlink(data);
    if (was_direct) {
      if (!out.empty()) ok = tls_.write_app(out);
      ok = ok && tls_.write_raw(encoded);
    } else {
      put_bytes(out, encoded);
      ok = tls_.write_app(out);
      if (vision_->downlink_direct()) env_.count(&NodeStats::vision_downlink_direct);
    }
  } else {
    put_bytes(out, data);
    if (!out.empty()) ok = (vision_ && vision_->downlink_direct()) ? tls_.write_raw(out) : tls_.write_app(out);
  }
  if (drop_after) {
    dropped_ = true;
    tls_.abort();
    env_.fail("dropped mid-stream on purpose");
    env_.stop = true;
    return false;
  }
  return ok;
}

void Downlink::finish() {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  if (!response_sent_) send_locked({});
  if (!(vision_ && vision_->downlink_direct())) tls_.send_alert(1, 0);
  tls_.shutdown_write();
}

}  // namespace test_node
