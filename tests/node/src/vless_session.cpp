#include "vless_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <thread>

#include "downlink.h"
#include "test_node/mux_frames.h"
#include "test_node/vless_request.h"

namespace test_node {
namespace {

constexpr std::string_view kVisionFlow = "xtls-rprx-vision";
constexpr std::size_t kMaxHeader = 1024;

// Reads the client's bytes after the request header: TLS records, Vision blocks and,
// after the client's direct-copy command, raw TCP.
class Uplink {
 public:
  Uplink(TlsConn& tls, VisionServer* vision, ConnEnv& env) : tls_(tls), vision_(vision), env_(env) {}

  // Next application bytes (possibly empty while Vision only carried padding).
  TlsConn::Read next(Bytes& out) {
    out.clear();
    if (vision_ && vision_->uplink_direct()) return tls_.read_raw(out);
    Bytes chunk;
    std::string error;
    auto r = tls_.read_app(chunk, error);
    if (r != TlsConn::Read::Data) {
      if (r == TlsConn::Read::Error) env_.fail(error);
      return r;
    }
    return decode(chunk, out) ? TlsConn::Read::Data : TlsConn::Read::Error;
  }

  bool decode(ByteView chunk, Bytes& out) {
    if (!vision_) {
      put_bytes(out, chunk);
      return true;
    }
    bool was_direct = vision_->uplink_direct();
    if (!vision_->decode_uplink(chunk, out)) {
      env_.fail("the client's first Vision block lacks its user id");
      return false;
    }
    if (!was_direct && vision_->uplink_direct()) env_.count(&NodeStats::vision_uplink_direct);
    return true;
  }

 private:
  TlsConn& tls_;
  VisionServer* vision_;
  ConnEnv& env_;
};

void relay_tcp(TlsConn& tls, Uplink& up, Downlink& down, const VlessTarget& target, Bytes first,
               ConnEnv& env) {
  std::string error;
  Fd remote = connect_tcp(target.host(), target.port, env.timeout(), env.stop, error);
  if (!remote) {
    env.fail("connect " + target.host() + ":" + std::to_string(target.port) + ": " + error);
    return;
  }
  const Millis idle = env.config.idle_timeout;
  if (env.knobs().response_alone && !down.send_response_now()) return;
  std::thread from_target([&] {
    std::uint8_t buf[16384];
    for (;;) {
      long n = read_some(remote.get(), buf, sizeof buf, idle, env.stop);
      if (n == 0) {
        down.finish();
        return;
      }
      if (n < 0 || !down.send(ByteView(buf, static_cast<std::size_t>(n)))) {
        env.stop = true;
        return;
      }
    }
  });
  bool ok = first.empty() || write_all(remote.get(), first, env.timeout(), env.stop);
  while (ok) {
    Bytes data;
    auto r = up.next(data);
    if (r == TlsConn::Read::Eof) {
      ::shutdown(remote.get(), SHUT_WR);
      break;
    }
    if (r == TlsConn::Read::Error) ok = false;
    else if (!data.empty()) ok = write_all(remote.get(), data, env.timeout(), env.stop);
  }
  if (!ok) env.stop = true;
  from_target.join();
  (void)tls;
}

struct SubStream {
  Fd udp;
  std::atomic<bool> closed{false};
  std::thread reader;
};

class MuxServer {
 public:
  MuxServer(Downlink& down, ConnEnv& env) : down_(down), env_(env) {}
  ~MuxServer() {
    for (auto& [id, s] : streams_) close(*s);
  }

  bool on_bytes(ByteView bytes) {
    for (auto& f : decoder_.feed(bytes)) handle(f);
    if (decoder_.malformed()) {
      env_.fail("malformed mux.cool frame from the client");
      return false;
    }
    return true;
  }

 private:
  void close(SubStream& s) {
    s.closed = true;
    if (s.reader.joinable()) s.reader.join();
  }

  void send_end(std::uint16_t id) {
    MuxFrame end;
    end.id = id;
    end.status = MuxStatus::End;
    down_.send(encode_mux_frame(end));
  }

  void handle(const MuxFrame& f) {
    switch (f.status) {
      case MuxStatus::New: open(f); break;
      case MuxStatus::Keep: {
        auto it = streams_.find(f.id);
        if (it != streams_.end() && f.data && !it->second->closed)
          ::send(it->second->udp.get(), f.data->data(), f.data->size(), MSG_DONTWAIT);
        break;
      }
      case MuxStatus::End: {
        auto it = streams_.find(f.id);
        if (it != streams_.end()) {
          close(*it->second);
          streams_.erase(it);
        }
        break;
      }
      case MuxStatus::KeepAlive: break;
    }
  }

  void open(const MuxFrame& f) {
    if (auto it = streams_.find(f.id); it != streams_.end()) {
      close(*it->second);
      streams_.erase(it);
    }
    if (f.network != MuxNetwork::Udp || !f.target) {
      send_end(f.id);  // only UDP sub-streams are served
      return;
    }
    std::string error;
    auto s = std::make_unique<SubStream>();
    s->udp = connect_udp(f.target->host(), f.target->port, error);
    if (!s->udp) {
      env_.fail("mux udp " + f.target->host() + ": " + error);
      send_end(f.id);
      return;
    }
    env_.count(&NodeStats::mux_streams);
    if (f.data) ::send(s->udp.get(), f.data->data(), f.data->size(), MSG_DONTWAIT);
    std::uint16_t id = f.id;
    SubStream* raw = s.get();
    s->reader = std::thread([this, id, raw] { read_replies(id, *raw); });
    streams_[id] = std::move(s);
  }

  void read_replies(std::uint16_t id, SubStream& s) {
    std::uint8_t buf[65536];
    const Millis idle = env_.config.idle_timeout;
    while (!s.closed && !env_.stop) {
      long n = read_some(s.udp.get(), buf, sizeof buf, idle, s.closed);
      if (n < 0 || env_.stop) return;
      MuxFrame reply;
      reply.id = id;
      reply.status = MuxStatus::Keep;
      reply.option = 1;
      reply.data = Bytes(buf, buf + n);
      Bytes wire = encode_mux_frame(reply);
      if (env_.knobs().mux_fault == MuxFault::MalformedReplies) wire[4] = 9;
      if (!down_.send(wire)) return;
      if (env_.knobs().mux_fault == MuxFault::EndAfterReply) {
        send_end(id);
        return;
      }
    }
  }

  Downlink& down_;
  ConnEnv& env_;
  MuxDecoder decoder_;
  std::map<std::uint16_t, std::unique_ptr<SubStream>> streams_;
};

void relay_mux(Uplink& up, Downlink& down, Bytes first, ConnEnv& env) {
  if (env.knobs().response_alone && !down.send_response_now()) return;
  MuxServer mux(down, env);
  bool ok = first.empty() || mux.on_bytes(first);
  while (ok && !env.stop) {
    Bytes data;
    auto r = up.next(data);
    if (r != TlsConn::Read::Data) break;
    ok = mux.on_bytes(data);
  }
  env.stop = true;  // ends the sub-streams' readers
}

}  // namespace

void serve_vless(TlsConn& tls, ConnEnv& env) {
  const Knobs& knobs = env.knobs();
  tls.set_read_timeout(env.config.idle_timeout);
  Bytes header;
  VlessParse parsed;
  for (;;) {
    Bytes chunk;
    std::string error;
    auto r = tls.read_app(chunk, error);
    if (r != TlsConn::Read::Data) {
      env.fail(r == TlsConn::Read::Eof ? "client closed before its request" : error);
      return;
    }
    put_bytes(header, chunk);
    parsed = parse_vless_request(header);
    if (parsed.request) break;
    if (parsed.error != VlessError::NeedMore || header.size() > kMaxHeader) {
      env.count(&NodeStats::vless_rejected);
      env.fail(std::string("bad request: ") + vless_error_text(parsed.error));
      return;
    }
  }
  VlessRequest& req = *parsed.request;
  const auto& uuids = env.config.uuids;
  if (std::find(uuids.begin(), uuids.end(), req.uuid) == uuids.end()) {
    env.count(&NodeStats::vless_rejected);
    env.fail("unknown user id");
    return;
  }
  bool vision = req.flow == kVisionFlow && req.command != VlessCommand::Udp;
  if (!req.flow.empty() && req.flow != kVisionFlow) {
    env.count(&NodeStats::vless_rejected);
    env.fail("unknown flow " + req.flow);
    return;
  }
  if (req.command == VlessCommand::Udp) {
    env.count(&NodeStats::vless_rejected);
    env.fail("plain VLESS UDP is not served; use mux.cool");
    return;
  }
  env.count(&NodeStats::vless_ok);
  if (knobs.alert_after_handshake) {
    tls.send_alert(2, knobs.alert_description);
    env.fail("alert sent in place of the response");
    return;
  }
  if (knobs.close_after_bytes == std::size_t{0}) {
    tls.abort();
    env.fail("dropped after the request on purpose");
    return;
  }
  if (knobs.garbage_response) {
    tls.write_app(*knobs.garbage_response);
    tls.shutdown_write();
    hold(tls.fd(), env.timeout(), env.stop);
    env.fail("garbage sent in place of the response");
    return;
  }
  VisionServer vision_state(req.uuid, knobs.vision_direct);
  if (knobs.vision_omit_uuid) vision_state.omit_uuid();
  VisionServer* v = vision ? &vision_state : nullptr;
  Uplink up(tls, v, env);
  Downlink down(tls, v, env);
  Bytes first;
  if (!up.decode(ByteView(header).subspan(req.header_len), first)) return;
  if (req.command == VlessCommand::Tcp) relay_tcp(tls, up, down, *req.target, std::move(first), env);
  else relay_mux(up, down, std::move(first), env);
}

}  // namespace test_node
