#include "tw_api/client/agent.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tw_api/client/api_error.h"
#include "tw_api/client/compiled_in.h"

namespace tw_api::client {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global state is set up once for the process, before the first handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Phase { Connecting, Sending, AwaitingHead, ReadingBody };

std::string_view phase_words(Phase p) {
  switch (p) {
    case Phase::Sending: return "sending the request body";
    case Phase::AwaitingHead: return "waiting for the response head";
    case Phase::ReadingBody: return "receiving the response body";
    case Phase::Connecting: break;
  }
  return "connecting";
}

// What one transfer keeps between curl's callbacks.
struct Transfer {
  const AgentSettings& settings;
  std::size_t body_limit;
  std::size_t upload_size;
  Response response;
  Phase phase = Phase::Connecting;
  Clock::time_point phase_start = Clock::now();
  bool head_done = false;
  bool informational = false;  // the head being read is a 1xx one
  std::optional<std::string> abort_reason;

  void enter(Phase p) {
    phase = p;
    phase_start = Clock::now();
  }

  std::chrono::milliseconds limit() const {
    switch (phase) {
      case Phase::Sending: return settings.send_body_timeout;
      case Phase::AwaitingHead: return settings.response_head_timeout;
      case Phase::ReadingBody: return settings.response_body_timeout;
      case Phase::Connecting: break;
    }
    return std::chrono::milliseconds::max();
  }
};

int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->enter(t->upload_size > 0 ? Phase::Sending : Phase::AwaitingHead);
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->phase == Phase::Sending && static_cast<std::size_t>(ulnow) >= t->upload_size) {
    t->enter(Phase::AwaitingHead);
  }
  if (t->phase == Phase::Connecting) return 0;  // CURLOPT_CONNECTTIMEOUT_MS covers it
  const auto limit = t->limit();
  if (Clock::now() - t->phase_start > limit) {
    t->abort_reason = fmt::format("timed out {} after {} ms", phase_words(t->phase), limit.count());
    return 1;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head: a final one replaces what a 100 Continue left.
    t->response.headers.clear();
    const auto sp = line.find(' ');
    t->informational = sp != std::string_view::npos && line.size() > sp + 1 && line[sp + 1] == '1';
    if (t->phase == Phase::Sending) t->enter(Phase::AwaitingHead);
    return n;
  }
  if (trim(line).empty()) {
    if (!t->informational) {
      t->head_done = true;
      t->enter(Phase::ReadingBody);
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->response.body.size() + n > t->body_limit) {
    t->abort_reason = fmt::format("response body larger than {} bytes", t->body_limit);
    return 0;  // curl stops with a write error
  }
  t->response.body.append(data, n);
  return n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The text of a failure before the head, worded so that connect-stage failures can be
// told from the others by CONNECT_FAILURE_PHRASES.
std::string failure_text(CURL* easy, CURLcode code, const char* errbuf, const Transfer& t) {
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (t.abort_reason) return *t.abort_reason;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return text;  // "Could not resolve host: ..."
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno != 0) return fmt::format("connection failed: {} ({})", text, std::strerror(static_cast<int>(os_errno)));
      return fmt::format("connection failed: {}", text);
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (t.phase == Phase::Connecting) return fmt::format("connect timeout: {}", text);
      return text;
    default:
      return text;
  }
}

}  // namespace

// libcurl keeps a transfer's connections with its easy handle, and does not support one
// connection cache used from several threads at once. So the pool is of easy handles:
// a request takes an idle one (with its open connections) and puts it back when done.
// Name lookups are shared through a share handle under its locks. TLS sessions are not:
// this libcurl hands one cached OpenSSL session object to connections on several threads
// at once, and OpenSSL changes it during the handshake (a data race on its certificate
// stack). Each pooled handle still resumes from the sessions of its own connections.
struct CurlAgent::Share {
  static constexpr std::size_t kMaxIdle = 8;

  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }

  CURL* take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }

  // Clears every option (and so every pointer into the finished request) first.
  void give_back(CURL* c) {
    curl_easy_reset(c);
    {
      std::lock_guard lock(idle_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }
};

bool request_never_left(int curl_code, std::int64_t connect_time_us, long request_bytes) {
  switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return connect_time_us == 0 && request_bytes == 0;
    default:
      return false;
  }
}

std::string user_agent_for(std::string_view app_version) {
  return fmt::format("Tarnwell-Desktop/{} (windows)", app_version);
}

CurlAgent::CurlAgent(AgentSettings settings) : settings_(std::move(settings)), share_(std::make_unique<Share>()) {
  init_curl_once();
  share_->handle = curl_share_init();
  if (share_->handle != nullptr) {
    curl_share_setopt(share_->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_->handle, CURLSHOPT_USERDATA, share_.get());
    curl_share_setopt(share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

CurlAgent::~CurlAgent() {
  for (CURL* c : share_->idle) curl_easy_cleanup(c);
  if (share_->handle != nullptr) curl_share_cleanup(share_->handle);
}

tw::Result<Response> CurlAgent::send(Request request) {
  if (share_->handle == nullptr) return tw::fail("set up the HTTP agent: curl_share_init failed");
  CURL* c = share_->take();
  if (c == nullptr) return tw::fail("set up an HTTP request: curl_easy_init failed");
  struct GiveBack {
    Share& share;
    CURL* c;
    ~GiveBack() { share.give_back(c); }
  } give_back{*share_, c};

  const bool post = request.method == "POST";
  Transfer t{.settings = settings_,
             .body_limit = request.body_limit,
             .upload_size = post ? request.body.size() : 0,
             .response = {}};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_slist* raw = nullptr;
  bool has_accept = false;
  for (const Header& h : request.headers) {
    // curl sends header lines as given: a line break would start a header of its own.
    if ((h.name + h.value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      curl_slist_free_all(raw);
      return tw::fail(fmt::format("send an HTTP request: header {} holds a line break or NUL", h.name));
    }
    raw = curl_slist_append(raw, fmt::format("{}: {}", h.name, h.value).c_str());
    if (curl_strequal(h.name.c_str(), "Accept")) has_accept = true;
  }
  // curl would add "Accept: */*" and, for larger bodies, "Expect: 100-continue".
  if (!has_accept) raw = curl_slist_append(raw, "Accept:");
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, SlistFree> headers(raw);

  curl_blob roots{.data = const_cast<char*>(settings_.roots_pem.data()),
                  .len = settings_.roots_pem.size(),
                  .flags = CURL_BLOB_NOCOPY};

  curl_easy_setopt(c, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  // Only the given roots: no bundle file, no folder, no system store.
  curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  // An empty blob is a load error to libcurl: no roots given trust nothing.
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  // The empty text is no proxy at all: libcurl then ignores https_proxy, all_proxy and the rest.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    return tw::fail(fmt::format("send an HTTP request: method {} is not supported", request.method));
  }
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (!t.head_done) {
    curl_off_t connect_us = 0;
    long request_bytes = 0;
    if (curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us) != CURLE_OK) connect_us = -1;
    if (curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes) != CURLE_OK) request_bytes = -1;
    const bool unsent = !t.abort_reason && request_never_left(code, connect_us, request_bytes);
    return tw::fail(failure_text(c, code, errbuf, t), unsent ? request_unsent() : std::error_code{});
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<std::uint16_t>(status);
  if (code != CURLE_OK) t.response.body_error = failure_text(c, code, errbuf, t);
  return std::move(t.response);
}

std::shared_ptr<Sender> make_agent(std::string_view app_version) {
  return std::make_shared<CurlAgent>(
      AgentSettings{.roots_pem = std::string(compiled_roots()), .user_agent = user_agent_for(app_version)});
}

}  // namespace tw_api::client
