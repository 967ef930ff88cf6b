/*
 * The fakes write what they do to a shared Recorder and answer from SessionKnobs, so a test can
 * steer a session after the loop has taken ownership of it. FakeStarter keeps each plan, may hold
 * the start at a gate, and then fails or hands out a FakeSession over the same recorder and knobs.
 * Client plays the other end with blocking socket calls on the caller's thread, cutting the
 * received bytes into lines and events.
 */
#include "fakes.h"

#include <pthread.h>

#include <thread>

namespace helper_test {

void Recorder::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

// Returns a copy, so a test can walk the lines while other threads go on adding.
std::vector<std::string> Recorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t Recorder::count(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

// Hook and delay are copied under the lock but run outside it, so the hook may lock the knobs
// itself and other calls are not held up by the sleep. The line is added last: once it shows, the
// hook and the delay are over.
void FakeSession::teardown() {
  std::function<void()> hook;
  std::chrono::milliseconds takes{};
  {
    std::lock_guard lock(knobs_->mutex);
    hook = knobs_->on_teardown;
    takes = knobs_->teardown_takes;
  }
  if (hook) hook();
  std::this_thread::sleep_for(takes);
  recorder_->add("teardown " + name_);
}

// For a session named n1 and adblock entries a and b the line is "routing n1 a b"; with no entries
// it is just "routing n1".
void FakeSession::update_routing(const tw_engine::RouterRules& rules) {
  std::string line = "routing " + name_;
  for (const auto& d : rules.adblock) line += " " + d;
  recorder_->add(line);
  std::lock_guard lock(knobs_->mutex);
  knobs_->routings.push_back(rules);
}

TrafficCounters FakeSession::counters() const {
  std::lock_guard lock(knobs_->mutex);
  return knobs_->counters;
}

void FakeSession::check_routes() {
  std::lock_guard lock(knobs_->mutex);
  ++knobs_->route_checks;
}

std::optional<std::uint32_t> FakeSession::traffic_interfaces() const {
  std::lock_guard lock(knobs_->mutex);
  return knobs_->traffic_if;
}

bool FakeSession::has_physical_egress() const {
  std::lock_guard lock(knobs_->mutex);
  return knobs_->egress;
}

std::chrono::steady_clock::duration FakeSession::unreachable_for() const {
  std::lock_guard lock(knobs_->mutex);
  return knobs_->unreachable;
}

namespace {

// Notes a rollback unless the start came through.
struct RollbackNote {
  std::shared_ptr<Recorder> recorder;
  std::string name;
  bool done = false;
  // Also runs when a start waiting at the gate is cancelled and its coroutine frame destroyed,
  // which is how a test sees the abort.
  ~RollbackNote() {
    if (!done) recorder->add("rollback " + name);
  }
};

struct InsideCount {
  std::atomic<int>& n;
  explicit InsideCount(std::atomic<int>& count) : n(count) { ++n; }
  ~InsideCount() { --n; }
};

}  // namespace

// The failure text is read on entry, before the gate, so fail_with affects later starts and not
// one already waiting.
asio::awaitable<tw::Result<std::unique_ptr<RunningSession>>> FakeStarter::start(SessionPlan plan) {
  const std::string name = plan.node.server;
  std::optional<std::string> failure;
  {
    // The block ends the lock before the co_await below; a start held at the gate must not block
    // plans() or fail_with(), nor resume on another thread with the mutex held.
    std::lock_guard lock(mutex_);
    plans_.push_back(plan);
    failure = failure_;
  }
  recorder_->add("start " + name);
  InsideCount inside(inside_);
  // Declared after the count, so destroyed before it: when inside() drops, any rollback line is
  // already recorded.
  RollbackNote note{recorder_, name};
  if (gated_) {
    auto wait = gate_.acquire();
    auto permit = co_await std::move(wait);
    // Forgetting the permit uses it up. Otherwise it would return to the gate and one release()
    // would let further starts through.
    if (permit) permit->forget();
  }
  // Set ahead of the failure check, so a start that fails by request leaves no rollback line.
  note.done = true;
  if (failure) co_return tw::fail(*failure);
  co_return std::make_unique<FakeSession>(name, recorder_, knobs_);
}

// The text stays set and applies to every later start.
void FakeStarter::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<SessionPlan> FakeStarter::plans() const {
  std::lock_guard lock(mutex_);
  return plans_;
}

// Fields not set here keep the StartParams defaults. The key is 43 base64url characters without
// padding, which is 32 bytes.
tw_protocol::StartParams good_params(std::string server) {
  tw_protocol::StartParams p;
  p.server = std::move(server);
  p.uuid = "0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f70";
  p.sni = "www.example.com";
  p.public_key = "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc";
  p.short_id = "6b1d";
  return p;
}

// Drops the closing line feed because send_line adds its own.
std::string start_line(const tw_protocol::StartParams& params) {
  std::string line = tw_protocol::HelperCommand(params).write_line();
  line.pop_back();
  return line;
}

Client::Client(asio::any_io_executor executor) : executor_(std::move(executor)) {
  transport_testing::NativeSocket fds[2];
  if (transport_testing::native_pair(fds)) {
    fd_ = fds[0];
    server_fd_ = fds[1];
  }
}

Client::~Client() {
  close();
  if (server_fd_ != transport_testing::kNoSocket) transport_testing::close_native(server_fd_);
}

// Hands the socket over to the stream and forgets it, so the destructor does not close it a second
// time. Call it once.
tarnwell::helper::Stream Client::take_server_end() {
  const auto fd = server_fd_;
  server_fd_ = transport_testing::kNoSocket;
  return transport_testing::adopt_native(executor_, fd);
}

// send may take only part of the bytes, so the rest is offered again until none is left.
bool Client::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), transport_testing::kNoSignal);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered lines come first, even after the end of the stream. If "a\nb\nc" arrives at once, two
// calls return a and b without reading, and c waits for its line feed; at the end of the stream it
// is never returned.
std::optional<std::string> Client::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return line;
    }
    if (eof_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to zero and counts as time-out, so poll never gets a
    // negative wait, which would have no limit.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (transport_testing::poll_native(&p, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A line that does not parse is used up and gives none, just like a time-out.
std::optional<HelperEvent> Client::next(std::chrono::milliseconds limit) {
  auto line = next_line(limit);
  if (!line) return std::nullopt;
  auto event = HelperEvent::from_line(*line);
  if (!event) return std::nullopt;
  return std::move(*event);
}

// One deadline covers all lines, so a peer that keeps sending cannot extend it. Lines that do not
// parse are skipped.
bool Client::closed_within(std::chrono::milliseconds limit, std::vector<HelperEvent>* before) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto line = next_line(left);
    if (line) {
      if (before) {
        if (auto e = HelperEvent::from_line(*line)) before->push_back(std::move(*e));
      }
      continue;
    }
    // next_line gives none for both a time-out and the end; eof_ tells them apart.
    if (eof_) return true;
  }
}

void Client::close() {
  // Unread bytes at close would reset the connection under the loop's read.
  char chunk[65536];
  while (fd_ != transport_testing::kNoSocket && transport_testing::recv_now(fd_, chunk, sizeof chunk) > 0) {
  }
  // The check lets the destructor call close() again after a test has done so.
  if (fd_ != transport_testing::kNoSocket) transport_testing::close_native(fd_);
  fd_ = transport_testing::kNoSocket;
}

tarnwell::helper::LoopContext fake_context(tw::async::RuntimeHandle runtime, std::shared_ptr<SessionStarter> starter) {
  tarnwell::helper::LoopContext context;
  context.runtime = runtime;
  context.starter = std::move(starter);
  // Hour-long periods keep periodic watcher events out of a test's expected lines; a test that
  // wants them shortens these fields.
  context.watch.stats_period = std::chrono::hours(1);
  context.watch.path_period = std::chrono::hours(1);
  return context;
}

std::string thread_name() {
  // Linux thread names fit in 16 bytes with the terminator; the zero fill gives an empty name if
  // the call fails.
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

}  // namespace helper_test
