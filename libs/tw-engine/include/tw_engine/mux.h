#pragma once
// The mux.cool client: every proxied UDP flow is one sub-stream of a session, a single
// VLESS connection to the node opened with the mux command. The pool hands out its first
// open session; a session dials on its first sub-stream, runs one writer and one reader
// task while connected, and closes 16 s after its last sub-stream went away.
//
//   mux::MuxPool pool(outbound::mux_dial(outbound), runtime.executor());
//   auto session = pool.get_session();
//   auto stream = co_await session->open_stream(destination);   // sends New
//   stream->send(datagram);                                     // Keep, never waits
//   auto reply = co_await stream->recv();                       // nullopt once ended
//   // dropping the stream sends End

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "tw/async/mutex.h"
#include "tw/async/oneshot.h"
#include "tw/async/task.h"
#include "tw/async/unbounded_queue.h"
#include "tw/result.h"
#include "tw_engine/relay.h"
#include "tw_proto/config.h"
#include "tw_proto/mux/frame.h"

namespace tw_engine::mux {

inline constexpr const char* kLogTarget = "tw_engine::mux";

// Opens one VLESS stream with the mux command to v1.mux.cool:666 under the node dial's
// time limit (outbound::mux_dial); the dial's own failure texts pass through.
using MuxDial = std::function<asio::awaitable<tw::Result<RelayHalves>>()>;

struct MuxOptions {
  std::chrono::milliseconds idle_close{16'000};
  // Frame bytes waiting for the writer, per session. Past it the newest datagram is
  // dropped, so a fast sender on a slow node cannot grow the process without bound.
  std::size_t max_queued_bytes = 4 * 1024 * 1024;
};

struct WriterMsg {
  Bytes frame;
  std::optional<tw::async::OneshotSender<tw::Status>> reply;
  bool counted = false;  // its bytes count against the queue cap
};

class MuxStream;

class MuxSession : public std::enable_shared_from_this<MuxSession> {
 public:
  static std::shared_ptr<MuxSession> create(MuxDial dial, asio::any_io_executor executor, MuxOptions options = {});
  ~MuxSession();

  // Opens a sub-stream (network 2, UDP) and waits until its New frame is written.
  asio::awaitable<tw::Result<std::unique_ptr<MuxStream>>> open_stream(tw_proto::Destination target,
                                                                      std::uint8_t network = 2);
  // Queues one frame for the writer; never waits.
  tw::Status send_frame(Bytes frame);
  // Queues a datagram's frame under the byte cap; past the cap it is dropped (not an error).
  tw::Status send_data_frame(Bytes frame);
  void close();
  bool is_closed() const { return closed_.load(); }

  // For tests and statistics.
  std::size_t stream_count() const;
  std::uint64_t dropped_frames() const { return dropped_.load(); }
  std::size_t queued_bytes() const { return queued_bytes_.load(); }

  struct StreamSlot {
    tw::async::UnboundedSender<Bytes> queue;
    std::shared_ptr<std::atomic<bool>> closed;  // the owning stream's flag
    std::uint64_t token = 0;                    // tells apart streams that share an id
  };

  // Internal steps, public for the stream and the tasks.
  void stream_removed();
  // Removes the slot only while it still belongs to the stream with `token`; with
  // `send_end`, queues the End frame in the same step, so a stream displaced by an id
  // wrap can never end or remove its successor.
  void remove_stream(std::uint16_t id, std::uint64_t token, bool send_end);
  void on_bytes(tw_proto::mux::FrameBuffer& buffer, const Bytes& chunk);
  void note_written(std::size_t bytes) { queued_bytes_.fetch_sub(bytes); }

  MuxSession(MuxDial dial, asio::any_io_executor executor, MuxOptions options);

 private:
  // Defined by the tests only (tests/support/mux_session_peer.h): they move the id
  // counter to its wrap without opening 65,535 streams.
  friend struct MuxSessionPeer;

  asio::awaitable<tw::Status> connect();
  void schedule_idle_close();
  tw::Status queue_locked(WriterMsg msg);

  MuxDial dial_;
  asio::any_io_executor executor_;
  MuxOptions options_;

  mutable std::mutex mu_;
  std::vector<tw::async::TaskHandle<void>> tasks_;
  std::unordered_map<std::uint16_t, StreamSlot> streams_;
  std::optional<tw::async::UnboundedSender<WriterMsg>> writer_;
  std::uint64_t generation_ = 0;
  std::uint16_t next_id_ = 1;
  std::uint64_t next_token_ = 1;

  tw::async::AsyncMutex dial_lock_;
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// One sub-stream, owned by one UDP flow. Dropping it sends End unless it has ended.
class MuxStream {
 public:
  MuxStream(std::shared_ptr<MuxSession> session, std::uint16_t id, std::uint64_t token,
            std::shared_ptr<std::atomic<bool>> closed, tw::async::UnboundedReceiver<Bytes> incoming);
  ~MuxStream();
  MuxStream(const MuxStream&) = delete;
  MuxStream& operator=(const MuxStream&) = delete;

  // One datagram as one Keep frame; "mux session closed" once the stream or session is.
  tw::Status send(const Bytes& datagram);
  // The next datagram from the node; nullopt once the sub-stream has ended.
  asio::awaitable<std::optional<Bytes>> recv();

  std::uint16_t id() const { return id_; }
  bool is_closed() const { return closed_->load(); }

 private:
  std::shared_ptr<MuxSession> session_;
  std::shared_ptr<std::atomic<bool>> closed_;
  tw::async::UnboundedReceiver<Bytes> incoming_;
  std::uint64_t token_;
  std::uint16_t id_;
};

class MuxPool {
 public:
  MuxPool(MuxDial dial, asio::any_io_executor executor, MuxOptions options = {});
  // The first open session, or a new unconnected one; never dials.
  std::shared_ptr<MuxSession> get_session();
  // Closes every session and empties the list; new flows dial afresh.
  void close_all();
  std::size_t size() const;

 private:
  MuxDial dial_;
  asio::any_io_executor executor_;
  MuxOptions options_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<MuxSession>> sessions_;
};

}  // namespace tw_engine::mux
