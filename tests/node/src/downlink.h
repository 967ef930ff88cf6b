#pragma once
// The node's writing side towards the client: the response header before the first
// bytes, Vision padding and its switch to direct copy, and the close-mid-stream knob.

#include <mutex>

#include "conn_env.h"
#include "test_node/vision.h"
#include "tls_conn.h"

namespace test_node {

class Downlink {
 public:
  Downlink(TlsConn& tls, VisionServer* vision, ConnEnv& env);
  // False once the connection is unusable (or was dropped on purpose).
  bool send(ByteView data);
  bool send_response_now();
  // The target has finished: close_notify (unless in direct copy) and a TCP FIN.
  void finish();

 private:
  bool send_locked(ByteView data);

  std::mutex mutex_;
  TlsConn& tls_;
  VisionServer* vision_;
  ConnEnv& env_;
  bool response_sent_ = false;
  std::size_t relayed_ = 0;
  bool dropped_ = false;
};

}  // namespace test_node
