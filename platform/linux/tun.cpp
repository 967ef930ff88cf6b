// The TUN adapter on Linux: /dev/net/tun with IFF_TUN | IFF_NO_PI (one read or write is
// one IP packet), its link, MTU, queue length and addresses set over rtnetlink. The device is not
// persistent: it goes away with the last descriptor.
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/tun.h"
#include "netlink_socket.h"

namespace platform {
namespace {

using Netlink = linux_netlink::NetlinkSocket;

tw::Status set_link(Netlink& nl, unsigned index, std::uint16_t mtu, std::uint32_t queue_length) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
  header->nlmsg_type = RTM_NEWLINK;
  auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(index);
  ifi->ifi_flags = IFF_UP;
  ifi->ifi_change = IFF_UP;
  mnl_attr_put_u32(header, IFLA_MTU, mtu);
  mnl_attr_put_u32(header, IFLA_TXQLEN, queue_length);
  return tw::with_context(nl.request(header), "set link up with mtu " + std::to_string(mtu) + " and queue length " +
                                                  std::to_string(queue_length));
}

tw::Status add_address(Netlink& nl, unsigned index, int family, const void* bytes, std::size_t size,
                       std::uint8_t prefix) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
  header->nlmsg_type = RTM_NEWADDR;
  header->nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
  ifa->ifa_family = static_cast<std::uint8_t>(family);
  ifa->ifa_prefixlen = prefix;
  ifa->ifa_index = index;
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  if (family == AF_INET6) ifa->ifa_flags = IFA_F_NODAD;
  mnl_attr_put(header, IFA_LOCAL, size, bytes);
  mnl_attr_put(header, IFA_ADDRESS, size, bytes);
  return nl.request(header);
}

class LinuxTun final : public TunDevice {
 public:
  LinuxTun(std::string name, std::uint32_t index, asio::any_io_executor executor, int fd)
      : TunDevice(std::move(name), index), fd_(fd), descriptor_(executor, fd) {}

  asio::awaitable<tw::Result<std::size_t>> receive(std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) co_return static_cast<std::size_t>(n);
      if (errno == EINTR) co_return tw::fail(tw::Error::from_os(EINTR));
      if (errno != EAGAIN) co_return tw::fail(tw::Error::from_os(errno));
      co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    }
  }

  tw::Result<std::size_t> try_receive(std::span<std::uint8_t> buffer) override {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    return tw::fail(tw::Error::from_os(errno));
  }

  // A plain write: it is thread-safe, and a TUN device takes a packet or drops it at
  // once. A full queue (EAGAIN) is waited out in short steps.
  asio::awaitable<tw::Status> send(std::span<const std::uint8_t> packet) override {
    for (int attempt = 0;; ++attempt) {
      const ssize_t n = ::write(fd_, packet.data(), packet.size());
      if (n >= 0) co_return tw::Status{};
      if (errno == EINTR) continue;
      if (errno != EAGAIN || attempt >= 1000) co_return tw::fail(tw::Error::from_os(errno));
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

 private:
  int fd_;
  asio::posix::stream_descriptor descriptor_;  // owns fd_
};

}  // namespace

tw::Result<std::shared_ptr<TunDevice>> create_tun(const TunSettings& settings,
                                                  asio::any_io_executor executor) {
  if (settings.name.empty() || settings.name.size() >= IFNAMSIZ) {
    return tw::fail(tw::Error("bad TUN name \"" + settings.name + "\""));
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open /dev/net/tun"));
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(request.ifr_name, settings.name.data(), settings.name.size());
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    auto error = tw::Error::last_os_error("create " + settings.name);
    ::close(fd);
    return tw::fail(std::move(error));
  }
  const std::string name(request.ifr_name);
  const unsigned index = ::if_nametoindex(name.c_str());
  auto configure = [&]() -> tw::Status {
    if (index == 0) return tw::fail(tw::Error::last_os_error("interface index of " + name));
    auto nl = Netlink::open();
    if (!nl) return tw::fail(std::move(nl.error()));
    if (auto s = set_link(*nl, index, settings.mtu, settings.queue_length); !s) return s;
    const auto v4 = settings.address.to_bytes();
    if (auto s = add_address(*nl, index, AF_INET, v4.data(), v4.size(), settings.prefix); !s) {
      return tw::fail(std::move(s.error()).context("add address " + settings.address.to_string()));
    }
    if (settings.address6) {
      const auto v6 = settings.address6->to_bytes();
      if (auto s = add_address(*nl, index, AF_INET6, v6.data(), v6.size(), 128); !s) {
        return tw::fail(std::move(s.error()).context("add address " + settings.address6->to_string()));
      }
    }
    return {};
  };
  if (auto s = configure(); !s) {
    ::close(fd);
    return tw::fail(std::move(s.error()));
  }
  return std::shared_ptr<TunDevice>(std::make_shared<LinuxTun>(name, index, std::move(executor), fd));
}

}  // namespace platform
