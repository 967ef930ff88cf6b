#pragma once
// The TUN adapter: a layer-3 device that hands IP packets to this process and takes IP
// packets from it, one per operation. On Linux a /dev/net/tun device (IFF_TUN |
// IFF_NO_PI) whose link, MTU and addresses are set over rtnetlink; an in-memory pair for
// tests without root.
//
// Receive is used by one task at a time; send may be called from several at once.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include "tw/result.h"

namespace platform {

struct TunSettings {
  std::string name;  // the adapter's name ("twtun0")
  asio::ip::address_v4 address;
  std::uint8_t prefix = 32;
  std::uint16_t mtu = 1400;
  std::optional<asio::ip::address_v6> address6;  // with prefix 128
  // Packets the kernel queues towards this process before it drops them. Linux's default
  // of 500 overflows under many concurrent uploads between two reader wake-ups.
  std::uint32_t queue_length = 4000;
};

class TunDevice {
 public:
  virtual ~TunDevice() = default;

  const std::string& name() const { return name_; }
  std::uint32_t if_index() const { return if_index_; }

  // One packet into `buffer`; gives its length. A failure's kind() is the OS error code
  // (std::errc::operation_would_block and std::errc::interrupted mean "try again").
  virtual asio::awaitable<tw::Result<std::size_t>> receive(std::span<std::uint8_t> buffer) = 0;
  // One packet if one is waiting, without waiting; a failure of kind
  // std::errc::operation_would_block when none is. Lets a reader take a batch per wake-up.
  virtual tw::Result<std::size_t> try_receive(std::span<std::uint8_t> /*buffer*/) {
    return tw::fail(tw::Error::from_os(EAGAIN));
  }
  // One whole packet out.
  virtual asio::awaitable<tw::Status> send(std::span<const std::uint8_t> packet) = 0;

  // The adapter's DNS servers, the first being the primary. Linux has no per-adapter DNS
  // setting that we use, so the list is checked and kept with the device.
  tw::Status set_dns(const std::vector<asio::ip::address>& servers) {
    bool v4 = false, v6 = false;
    for (const auto& a : servers) (a.is_v4() ? v4 : v6) = true;
    if (v4 && v6) return tw::fail("All DNS servers must be either IPv4 or IPv6");
    std::lock_guard lock(dns_mu_);
    dns_ = servers;
    return {};
  }
  std::vector<asio::ip::address> dns() const {
    std::lock_guard lock(dns_mu_);
    return dns_;
  }

 protected:
  TunDevice(std::string name, std::uint32_t if_index) : name_(std::move(name)), if_index_(if_index) {}

 private:
  std::string name_;
  std::uint32_t if_index_;
  mutable std::mutex dns_mu_;
  std::vector<asio::ip::address> dns_;
};

// Creates the adapter (root only), brings its link up with the MTU and the addresses, and
// opens it for packet I/O on `executor`. The adapter goes when the device is dropped.
tw::Result<std::shared_ptr<TunDevice>> create_tun(const TunSettings& settings,
                                                  asio::any_io_executor executor);

}  // namespace platform
