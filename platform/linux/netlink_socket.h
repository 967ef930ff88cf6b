#pragma once
// One rtnetlink socket per operation (so any thread may use it without a lock), bounded by
// a receive timeout: the kernel answers at once, the bound only guards a wedged namespace.

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "tw/result.h"

namespace platform::linux_netlink {

class NetlinkSocket {
 public:
  static tw::Result<NetlinkSocket> open() {
    mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
    if (socket == nullptr) return tw::fail(tw::Error::last_os_error("open rtnetlink"));
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
      auto error = tw::Error::last_os_error("bind rtnetlink");
      mnl_socket_close(socket);
      return tw::fail(std::move(error));
    }
    // The kernel answers at once; the bound only guards against a wedged namespace.
    timeval timeout{5, 0};
    setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return NetlinkSocket(socket);
  }
  NetlinkSocket(NetlinkSocket&& o) noexcept : socket_(o.socket_) { o.socket_ = nullptr; }
  ~NetlinkSocket() {
    if (socket_ != nullptr) mnl_socket_close(socket_);
  }

  // Sends one request with NLM_F_ACK and waits for the kernel's acknowledgement.
  tw::Status request(nlmsghdr* header) {
    header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = ++seq_ + static_cast<std::uint32_t>(time(nullptr));
    return transact(header, nullptr, nullptr);
  }

  // Sends one request and runs `callback` over every answer until the kernel is done.
  tw::Status transact(nlmsghdr* request, mnl_cb_t callback, void* data) {
    const unsigned seq = request->nlmsg_seq;
    if (mnl_socket_sendto(socket_, request, request->nlmsg_len) < 0) return tw::fail(tw::Error::last_os_error("send"));
    const unsigned portid = mnl_socket_get_portid(socket_);
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    while (true) {
      const ssize_t n = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
      if (n < 0) return tw::fail(tw::Error::last_os_error("receive"));
      const int result = mnl_cb_run(buffer.data(), static_cast<size_t>(n), seq, portid, callback, data);
      if (result < 0) return tw::fail(tw::Error::from_os(errno));
      if (result == MNL_CB_STOP) return {};
    }
  }

 private:
  explicit NetlinkSocket(mnl_socket* socket) : socket_(socket) {}
  mnl_socket* socket_;
  std::uint32_t seq_ = 0;
};

}  // namespace platform::linux_netlink
