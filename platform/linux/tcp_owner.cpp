/*
 * Tells whether a process holds the TCP connection between two given addresses. The kernel's table
 * of connections gives the inode of the matching socket, and the links in the process's descriptor
 * folder under /proc are then searched for that inode. The two steps read the system at different
 * moments, so a connection that closes in between yields false.
 */
#include "platform/tcp_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace platform {
namespace {

// An address as the kernel's table prints it: each 32-bit word of the address as it lies
// in memory, in hexadecimal, then the port.
std::string table_form(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::uint32_t word;
    std::memcpy(&word, &in.sin_addr, 4);
    return fmt::format("{:08X}:{:04X}", word, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&in6.sin6_addr) + 4 * i, 4);
    out += fmt::format("{:08X}", word);
  }
  return out + fmt::format(":{:04X}", ntohs(in6.sin6_port));
}

// The inode of the socket with these ends: 0 when none has one.
tw::Result<unsigned long> socket_inode(const sockaddr& local, const sockaddr& remote) {
  const char* table = local.sa_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::ifstream in(table);
  if (!in) return tw::fail(tw::Error::from_os(errno).context(fmt::format("read {}", table)));
  const std::string want_local = table_form(local), want_remote = table_form(remote);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, own, peer, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    // A connection in its closing wait is listed with inode 0 and belongs to no process, so it is
    // passed over.
    if (own == want_local && peer == want_remote && inode != 0) return inode;
  }
  return 0UL;
}

}  // namespace

tw::Result<bool> tcp_socket_held_by(std::uint32_t pid, const sockaddr& local, const sockaddr& remote) {
  // The families must agree because socket_inode picks the table by the local address alone.
  if (local.sa_family != remote.sa_family || (local.sa_family != AF_INET && local.sa_family != AF_INET6)) {
    return tw::fail(tw::Error("not a TCP/IP socket address"));
  }
  auto inode = socket_inode(local, remote);
  if (!inode) return tw::fail(std::move(inode).error());
  if (*inode == 0) return false;

  const std::string folder = fmt::format("/proc/{}/fd", pid);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return false;  // no such process
    return tw::fail(tw::Error::from_os(errno).context(fmt::format("read {}", folder)));
  }
  const std::string want = fmt::format("socket:[{}]", *inode);
  bool held = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string path = folder + "/" + entry->d_name;
    // readlink adds no closing zero, so the length it returns bounds the comparison. A longer
    // target is cut at 64 bytes and still cannot match, and a descriptor closed meanwhile is
    // skipped.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

}  // namespace platform
