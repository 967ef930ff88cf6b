#include "tw_engine/mux.h"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/log.h"

namespace tw_engine::mux {
namespace {

using tw_proto::mux::FrameMeta;

tw::Error client_closed() { return tw::Error("mux client closed"); }

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

asio::awaitable<void> writer_task(std::unique_ptr<RelayWrite> writer, tw::async::UnboundedReceiver<WriterMsg> queue,
                                  std::weak_ptr<MuxSession> weak) {
  for (;;) {
    auto msg = co_await queue.recv();
    if (!msg) {
      (void)co_await writer->shutdown();
      co_return;
    }
    if (msg->counted) {
      if (auto session = weak.lock()) session->note_written(msg->frame.size());
    }
    tw::Status written = co_await writer->write_all(std::move(msg->frame));
    if (written) {
      if (msg->reply) (void)msg->reply->send(tw::Status{});
      continue;
    }
    TW_ERROR(kLogTarget, "mux write error: {}", written.error().report());
    if (msg->reply) (void)msg->reply->send(tw::fail(written.error()));
    if (auto session = weak.lock()) session->close();
    (void)co_await writer->shutdown();
    co_return;
  }
}

asio::awaitable<void> reader_task(std::unique_ptr<RelayRead> reader, std::weak_ptr<MuxSession> weak) {
  tw_proto::mux::FrameBuffer buffer;
  for (;;) {
    ChunkResult chunk = co_await reader->read_chunk();
    auto session = weak.lock();
    if (!session) co_return;
    if (!chunk || !*chunk) {
      session->close();
      co_return;
    }
    session->on_bytes(buffer, **chunk);
  }
}

asio::awaitable<void> idle_close(std::weak_ptr<MuxSession> weak, std::uint64_t generation,
                                 std::chrono::milliseconds delay,
                                 std::function<bool(std::uint64_t)> still_idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
  auto session = weak.lock();
  if (!session || !still_idle(generation)) co_return;
  TW_DEBUG(kLogTarget, "mux idle for {}, closing", duration_text(delay));
  session->close();
}

}  // namespace

MuxSession::MuxSession(MuxDial dial, asio::any_io_executor executor, MuxOptions options)
    : dial_(std::move(dial)), executor_(std::move(executor)), options_(options) {}

std::shared_ptr<MuxSession> MuxSession::create(MuxDial dial, asio::any_io_executor executor, MuxOptions options) {
  return std::make_shared<MuxSession>(std::move(dial), std::move(executor), options);
}

MuxSession::~MuxSession() {
  // The tasks hold only weak references; stop them so the connection goes with us.
  for (auto& task : tasks_) task.abort();
}

std::size_t MuxSession::stream_count() const {
  std::lock_guard lock(mu_);
  return streams_.size();
}

asio::awaitable<tw::Result<std::unique_ptr<MuxStream>>> MuxSession::open_stream(tw_proto::Destination target,
                                                                                std::uint8_t network) {
  if (closed_.load()) co_return tw::fail(client_closed());
  auto [incoming_tx, incoming_rx] = tw::async::UnboundedQueue<Bytes>::make();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t id = 0;
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_;
    next_id_ = id == 0xffff ? 1 : static_cast<std::uint16_t>(id + 1);
    token = next_token_++;
    auto& slot = streams_[id];
    // After a wrap the id may still be taken: that older stream ends here, and its flag
    // keeps it from sending on, ending or removing the new one.
    if (slot.closed) slot.closed->store(true);
    slot = StreamSlot{std::move(incoming_tx), flag, token};
  }
  schedule_idle_close();

  tw::Status connected = co_await connect();
  if (!connected) {
    remove_stream(id, token, false);
    co_return tw::fail(std::move(connected.error()));
  }

  FrameMeta meta{id, static_cast<std::uint8_t>(tw_proto::mux::Status::New), 0, network, target, std::nullopt};
  auto [reply_tx, reply_rx] = tw::async::Oneshot<tw::Status>::make();
  tw::Status queued;
  {
    std::lock_guard lock(mu_);
    queued = queue_locked(WriterMsg{tw_proto::mux::encode_frame(meta), std::move(reply_tx), false});
  }
  if (!queued) {
    remove_stream(id, token, false);
    co_return tw::fail(std::move(queued.error()));
  }
  auto reply = co_await reply_rx.recv();
  if (!reply || !*reply) {
    remove_stream(id, token, false);
    if (!reply) co_return tw::fail(client_closed());
    co_return tw::fail(tw::Error("mux write: " + reply->error().report()));
  }
  co_return std::make_unique<MuxStream>(shared_from_this(), id, token, std::move(flag), std::move(incoming_rx));
}

asio::awaitable<tw::Status> MuxSession::connect() {
  auto guard = co_await dial_lock_.lock();
  if (closed_.load()) co_return tw::fail(client_closed());
  {
    std::lock_guard lock(mu_);
    if (writer_) co_return tw::Status{};
  }
  auto halves = co_await dial_();
  if (!halves) {
    TW_ERROR(kLogTarget, "mux connect failed: {}", halves.error().report());
    close();
    co_return tw::fail(std::move(halves.error()));
  }
  auto [queue_tx, queue_rx] = tw::async::UnboundedQueue<WriterMsg>::make();
  std::weak_ptr<MuxSession> weak = weak_from_this();
  // Both halves share one connection: their tasks take turns on one strand.
  asio::any_io_executor connection = asio::make_strand(executor_);
  auto writer = tw::async::spawn_on(
      connection, [w = std::move(halves->writer), q = std::move(queue_rx), weak]() mutable {
        return writer_task(std::move(w), std::move(q), weak);
      });
  auto reader = tw::async::spawn_on(connection, [r = std::move(halves->reader), weak]() mutable {
    return reader_task(std::move(r), weak);
  });
  std::lock_guard lock(mu_);
  if (closed_.load()) {
    writer.abort();
    reader.abort();
    co_return tw::fail(client_closed());
  }
  writer_ = std::move(queue_tx);
  tasks_.push_back(std::move(writer));
  tasks_.push_back(std::move(reader));
  co_return tw::Status{};
}

tw::Status MuxSession::queue_locked(WriterMsg msg) {
  if (closed_.load() || !writer_) return tw::fail(client_closed());
  if (!writer_->send(std::move(msg))) return tw::fail(client_closed());
  return {};
}

tw::Status MuxSession::send_frame(Bytes frame) {
  std::lock_guard lock(mu_);
  return queue_locked(WriterMsg{std::move(frame), std::nullopt, false});
}

tw::Status MuxSession::send_data_frame(Bytes frame) {
  const std::size_t size = frame.size();
  const std::size_t before = queued_bytes_.fetch_add(size);
  if (before + size > options_.max_queued_bytes) {
    queued_bytes_.fetch_sub(size);
    const std::uint64_t n = dropped_.fetch_add(1) + 1;
    if ((n & (n - 1)) == 0) TW_WARN(kLogTarget, "mux send queue full, dropped {} datagram(s)", n);
    return {};
  }
  std::lock_guard lock(mu_);
  tw::Status queued = queue_locked(WriterMsg{std::move(frame), std::nullopt, true});
  if (!queued) queued_bytes_.fetch_sub(size);
  return queued;
}

void MuxSession::remove_stream(std::uint16_t id, std::uint64_t token, bool send_end) {
  tw::async::UnboundedSender<Bytes> gone;
  std::lock_guard lock(mu_);
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.token != token) return;
  if (send_end) {
    FrameMeta meta{id, static_cast<std::uint8_t>(tw_proto::mux::Status::End), 0, 0, std::nullopt, std::nullopt};
    (void)queue_locked(WriterMsg{tw_proto::mux::encode_frame(meta), std::nullopt, false});
  }
  gone = std::move(it->second.queue);
  streams_.erase(it);
}

void MuxSession::stream_removed() {
  {
    std::lock_guard lock(mu_);
    if (!streams_.empty()) return;
  }
  schedule_idle_close();
}

void MuxSession::schedule_idle_close() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    generation = ++generation_;
    if (closed_.load() || !streams_.empty()) return;
  }
  std::weak_ptr<MuxSession> weak = weak_from_this();
  auto still_idle = [weak](std::uint64_t noted) {
    auto session = weak.lock();
    if (!session) return false;
    std::lock_guard lock(session->mu_);
    return session->generation_ == noted && session->streams_.empty();
  };
  (void)tw::async::spawn_on(executor_, [weak, generation, delay = options_.idle_close, still_idle]() {
    return idle_close(weak, generation, delay, still_idle);
  });
}

void MuxSession::on_bytes(tw_proto::mux::FrameBuffer& buffer, const Bytes& chunk) {
  for (auto& frame : tw_proto::mux::decode_frames(buffer, chunk)) {
    const auto status = static_cast<tw_proto::mux::Status>(frame.meta.status);
    if (status == tw_proto::mux::Status::Keep && frame.data) {
      std::lock_guard lock(mu_);
      auto it = streams_.find(frame.meta.stream_id);
      if (it != streams_.end()) (void)it->second.queue.send(std::move(*frame.data));
    } else if (status == tw_proto::mux::Status::End) {
      tw::async::UnboundedSender<Bytes> gone;
      {
        std::lock_guard lock(mu_);
        auto it = streams_.find(frame.meta.stream_id);
        if (it != streams_.end()) {
          it->second.closed->store(true);  // the node ended it: no End goes back
          gone = std::move(it->second.queue);
          streams_.erase(it);
        }
      }
      stream_removed();
    }
  }
}

void MuxSession::close() {
  if (closed_.exchange(true)) return;
  std::unordered_map<std::uint16_t, StreamSlot> streams;
  std::optional<tw::async::UnboundedSender<WriterMsg>> writer;
  {
    std::lock_guard lock(mu_);
    streams.swap(streams_);
    for (auto& [id, slot] : streams) slot.closed->store(true);
    writer = std::move(writer_);
    writer_.reset();
    for (auto& task : tasks_) task.abort();
  }
  // The senders go outside the lock; every open stream's recv now ends.
}

MuxStream::MuxStream(std::shared_ptr<MuxSession> session, std::uint16_t id, std::uint64_t token,
                     std::shared_ptr<std::atomic<bool>> closed, tw::async::UnboundedReceiver<Bytes> incoming)
    : session_(std::move(session)),
      closed_(std::move(closed)),
      incoming_(std::move(incoming)),
      token_(token),
      id_(id) {}

MuxStream::~MuxStream() {
  if (closed_->exchange(true)) return;
  session_->remove_stream(id_, token_, true);
  session_->stream_removed();
}

tw::Status MuxStream::send(const Bytes& datagram) {
  if (closed_->load() || session_->is_closed()) return tw::fail(tw::Error("mux session closed"));
  FrameMeta meta{id_, static_cast<std::uint8_t>(tw_proto::mux::Status::Keep), tw_proto::mux::kOptionData, 0,
                 std::nullopt, std::nullopt};
  return session_->send_data_frame(tw_proto::mux::encode_frame(meta, tw_proto::ByteView(datagram)));
}

asio::awaitable<std::optional<Bytes>> MuxStream::recv() {
  auto next = co_await incoming_.recv();
  if (!next) {
    closed_->store(true);
    co_return std::nullopt;
  }
  co_return std::move(*next);
}

MuxPool::MuxPool(MuxDial dial, asio::any_io_executor executor, MuxOptions options)
    : dial_(std::move(dial)), executor_(std::move(executor)), options_(options) {}

std::shared_ptr<MuxSession> MuxPool::get_session() {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [](const auto& s) { return s->is_closed(); });
  if (!sessions_.empty()) return sessions_.front();
  sessions_.push_back(MuxSession::create(dial_, executor_, options_));
  return sessions_.back();
}

void MuxPool::close_all() {
  std::lock_guard lock(mu_);
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& s : sessions) s->close();
}

std::size_t MuxPool::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace tw_engine::mux
