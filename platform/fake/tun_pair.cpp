// An in-memory TUN device for tests without root: the peer injects the packets the
// device receives and takes the packets it sends.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/fake_tun.h"
#include "tw/async/unbounded_queue.h"

namespace platform {
namespace {

using Packet = std::vector<std::uint8_t>;

// Joins the two ends for sent packets and scripted faults; inbound packets go through a queue
// instead. The atomics are used without mu, which guards sent.
struct Shared {
  // 0 means no fault, here and in fail_send.
  std::atomic<int> fail_receive{0};
  std::atomic<int> fail_send{0};
  std::atomic<bool> stalled{false};
  std::atomic<std::size_t> receive_calls{0};
  mutable std::mutex mu;
  std::condition_variable sent_cv;
  std::deque<Packet> sent;
};

class FakeDevice final : public TunDevice {
 public:
  FakeDevice(std::string name, std::uint32_t index, std::shared_ptr<Shared> shared,
             tw::async::UnboundedReceiver<Packet> inbound)
      : TunDevice(std::move(name), index), shared_(std::move(shared)), inbound_(std::move(inbound)) {}

  asio::awaitable<tw::Result<std::size_t>> receive(std::span<std::uint8_t> buffer) override {
    // Counted before the wait, so a test can see that a reader has arrived.
    shared_->receive_calls.fetch_add(1);
    // Taken and cleared in one step, so one receive fails and the next goes on to read. A receive
    // already waiting for a packet is past this point and is not affected.
    const int error = shared_->fail_receive.exchange(0);
    if (error != 0) co_return tw::fail(tw::Error::from_os(error));
    tw::Result<Packet> packet = co_await inbound_.recv();
    // A queue that ends without a packet shows as EBADF, whatever error it gave.
    if (!packet) co_return tw::fail(tw::Error::from_os(EBADF));
    // A packet longer than the buffer is cut: 1500 bytes into a buffer of 1000 gives 1000, and the
    // rest is lost.
    const std::size_t n = std::min(packet->size(), buffer.size());
    std::memcpy(buffer.data(), packet->data(), n);
    co_return n;
  }

  asio::awaitable<tw::Status> send(std::span<const std::uint8_t> packet) override {
    // Looks again every 5 ms with a timer, so the coroutine gives up its thread during the stall.
    // The caller's bytes must stay valid all that time, as they are copied afterwards.
    while (shared_->stalled.load()) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Read and not cleared, so it holds until reset. It is looked at after the stall, so an error
    // set meanwhile also hits the sends that waited.
    const int error = shared_->fail_send.load();
    if (error != 0) co_return tw::fail(tw::Error::from_os(error));
    {
      // The lock ends before the notify, so a woken take does not have to wait for it.
      std::lock_guard lock(shared_->mu);
      shared_->sent.emplace_back(packet.begin(), packet.end());
    }
    shared_->sent_cv.notify_all();
    co_return tw::Status{};
  }

 private:
  std::shared_ptr<Shared> shared_;
  tw::async::UnboundedReceiver<Packet> inbound_;
};

class FakePeer final : public FakeTunPeer {
 public:
  FakePeer(std::shared_ptr<Shared> shared, tw::async::UnboundedSender<Packet> inbound)
      : shared_(std::move(shared)), inbound_(std::move(inbound)) {}

  void inject(Packet packet) override { (void)inbound_.send(std::move(packet)); }

  std::optional<Packet> take(std::chrono::milliseconds limit) override {
    std::unique_lock lock(shared_->mu);
    // Blocks the calling thread, so it must not run on the sole thread that drives the send it
    // waits for. A packet already there is returned at once, and the condition covers spurious
    // wakeups.
    if (!shared_->sent_cv.wait_for(lock, limit, [&] { return !shared_->sent.empty(); })) {
      return std::nullopt;
    }
    Packet p = std::move(shared_->sent.front());
    shared_->sent.pop_front();
    return p;
  }

  std::size_t pending() const override {
    std::lock_guard lock(shared_->mu);
    return shared_->sent.size();
  }
  void fail_next_receive(int os_error) override { shared_->fail_receive.store(os_error); }
  void fail_sends(int os_error) override { shared_->fail_send.store(os_error); }
  void stall_sends(bool stalled) override { shared_->stalled.store(stalled); }
  std::size_t receive_calls() const override { return shared_->receive_calls.load(); }

 private:
  std::shared_ptr<Shared> shared_;
  tw::async::UnboundedSender<Packet> inbound_;
};

}  // namespace

// Inbound packets run from the peer's sender to the device's receiver, outbound ones through the
// shared state. Each end holds that state, so it survives the loss of the other end.
FakeTunPair make_fake_tun_pair(asio::any_io_executor /*executor*/, std::string name,
                               std::uint32_t if_index) {
  auto shared = std::make_shared<Shared>();
  auto [tx, rx] = tw::async::UnboundedQueue<Packet>::make();
  FakeTunPair pair;
  pair.device = std::make_shared<FakeDevice>(std::move(name), if_index, shared, std::move(rx));
  pair.peer = std::make_shared<FakePeer>(shared, std::move(tx));
  return pair;
}

}  // namespace platform
