#include "fake_service/fake_service.h"

#include <httplib.h>
#include <zlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "port_holder.h"

namespace fake_service {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// httplib puts the peer's and its own address among the request headers.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string strip_api_prefix(const std::string& path) {
  if (path == "/api") return "/";
  if (path.starts_with("/api/")) return path.substr(4);
  return path;
}

}  // namespace

Answer Answer::json(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::text(std::string body, int status, std::string content_type) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

Answer Answer::gzip(std::string_view plain) {
  Answer a;
  a.body = gzip_bytes(plain);
  a.content_type = "application/gzip";
  return a;
}

const std::string* LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_ignoring_case(n, name)) return &v;
  }
  return nullptr;
}

std::string gzip_bytes(std::string_view plain) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct FakeService::State {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::uint16_t port = 0;

  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  PortHolder holder;  // the port while down

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool mute = false;
  std::optional<Oversize> oversize;
  std::map<std::pair<std::string, std::string>, Answer> script;
  std::map<std::pair<std::string, std::string>, FakeService::Responder> responders;
  Answer others = Answer::json(R"({"ok":false,"error":"not scripted"})", 404);
  std::vector<LoggedRequest> log;

  ~State() {
    stop_server();
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest entry{.method = req.method, .target = req.target, .path = req.path, .headers = {}, .body = req.body,
                        .remote_port = req.remote_port};
    for (const auto& [name, value] : req.headers) {
      if (!is_pseudo_header(name)) entry.headers.emplace_back(name, value);
    }
    std::unique_lock lock(mutex);
    log.push_back(entry);
    changed.wait(lock, [&] { return stopping || !mute; });
    if (stopping) {
      res.status = 503;
      return;
    }
    if (oversize) {
      const Oversize o = *oversize;
      lock.unlock();
      res.status = 200;
      if (o.chunked) {
        auto left = std::make_shared<std::size_t>(o.bytes);
        res.set_chunked_content_provider("application/json", [left](std::size_t, httplib::DataSink& sink) {
          const std::string chunk(std::min<std::size_t>(*left, 65536), 'x');
          if (!chunk.empty()) {
            *left -= chunk.size();
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          if (*left == 0) sink.done();
          return true;
        });
      } else {
        res.set_content(std::string(o.bytes, 'x'), "application/json");
      }
      return;
    }
    Answer a = others;
    if (auto r = responders.find({req.method, strip_api_prefix(req.path)}); r != responders.end()) {
      const FakeService::Responder responder = r->second;
      lock.unlock();
      a = responder(entry);
      lock.lock();
    } else if (auto found = script.find({req.method, strip_api_prefix(req.path)}); found != script.end()) {
      a = found->second;
    }
    if (a.delay.count() > 0) {
      changed.wait_for(lock, a.delay, [&] { return stopping; });
      if (stopping) {
        res.status = 503;
        return;
      }
    }
    lock.unlock();
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    if (a.etag) {
      const std::string quoted = "\"" + *a.etag + "\"";
      res.set_header("ETag", quoted);
      if (req.get_header_value("If-None-Match") == quoted) {
        res.status = 304;
        return;
      }
    }
    res.status = a.status;
    if (a.body_stall.count() > 0) {
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(a.content_type, [this, a, sent](std::size_t, httplib::DataSink& sink) {
        const std::size_t half = a.body.size() / 2;
        if (*sent == 0) {
          *sent = half;
          return sink.write(a.body.data(), half);
        }
        {
          std::unique_lock wait_lock(mutex);
          if (changed.wait_for(wait_lock, a.body_stall, [&] { return stopping; })) return false;
        }
        const bool ok = sink.write(a.body.data() + half, a.body.size() - half);
        sink.done();
        return ok;
      });
      return;
    }
    if (!a.body.empty()) res.set_content(a.body, a.content_type);
  }

  tw::Status start_server(bool any_port) {
    server = std::make_unique<httplib::SSLServer>(cert, key);
    if (!server->is_valid()) return tw::fail("start the fake service: the TLS context could not be made");
    server->set_keep_alive_max_count(100);
    // Idle kept-alive connections hold a worker; a short wait keeps stopping quick.
    server->set_keep_alive_timeout(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server->Get(".*", h);
    server->Post(".*", h);
    if (any_port) {
      const int p = server->bind_to_any_port("127.0.0.1");
      if (p <= 0) return tw::fail("start the fake service: bind 127.0.0.1");
      port = static_cast<std::uint16_t>(p);
    } else if (!server->bind_to_port("127.0.0.1", port)) {
      return tw::fail("start the fake service: bind 127.0.0.1:" + std::to_string(port));
    }
    {
      std::lock_guard lock(mutex);
      stopping = false;
    }
    thread = std::thread([s = server.get()] { s->listen_after_bind(); });
    // stop() does nothing to a server that has not begun to listen: wait for that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server->is_running()) {
      if (std::chrono::steady_clock::now() > deadline) return tw::fail("start the fake service: it did not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  void stop_server() {
    if (!server) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
  }
};

void keep_tsan_suppressions();

tw::Result<std::unique_ptr<FakeService>> FakeService::start(const Identity& identity) { return start(identity, 0); }

tw::Result<std::unique_ptr<FakeService>> FakeService::start(const Identity& identity, std::uint16_t port) {
  keep_tsan_suppressions();
  auto state = std::make_unique<State>();
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  state->cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  state->key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (state->cert == nullptr || state->key == nullptr) return tw::fail("start the fake service: read its identity");
  state->port = port;
  TW_TRY(state->start_server(port == 0));
  return std::unique_ptr<FakeService>(new FakeService(std::move(state)));
}

FakeService::FakeService(std::unique_ptr<State> state) : state_(std::move(state)) {}
FakeService::~FakeService() = default;

std::uint16_t FakeService::port() const { return state_->port; }
std::string FakeService::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
std::string FakeService::base_url() const { return origin() + "/api"; }

void FakeService::answer(const std::string& method, const std::string& path, Answer a) {
  std::lock_guard lock(state_->mutex);
  state_->script[{method, path}] = std::move(a);
}

void FakeService::respond(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responders[{method, path}] = std::move(responder);
}

void FakeService::answer_others(Answer a) {
  std::lock_guard lock(state_->mutex);
  state_->others = std::move(a);
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

void FakeService::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

tw::Status FakeService::set_down(bool down) {
  State& s = *state_;
  if (down) {
    if (s.holder.held()) return {};
    s.stop_server();
    auto held = s.holder.hold(s.port);
    if (!held) return std::unexpected(std::move(held.error()).context("hold the fake service's port"));
    return {};
  }
  if (!s.holder.held()) return {};
  s.holder.release();
  return s.start_server(false);
}

void FakeService::set_mute(bool mute) {
  {
    std::lock_guard lock(state_->mutex);
    state_->mute = mute;
  }
  state_->changed.notify_all();
}

void FakeService::set_oversize(std::optional<Oversize> oversize) {
  std::lock_guard lock(state_->mutex);
  state_->oversize = oversize;
}

}  // namespace fake_service
