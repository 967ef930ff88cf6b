// The connection table of the IP Helper functions names each connection's owning process.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/tcp_owner.h"

namespace platform {
namespace {

// Returns the raw buffer, to be read as the table type of the requested family. It may be longer
// than the rows need, so readers go by dwNumEntries and not by its size.
tw::Result<std::vector<unsigned char>> connection_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  // The table may grow between the size query and the read: ask again a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // size is both input and output: the first pass offers 0 bytes and learns the need, say 1200;
    // the next offers 1200 and succeeds unless connections were added meanwhile.
    const DWORD rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) {
      return tw::fail(tw::Error::from_os(static_cast<int>(rc)).context("GetExtendedTcpTable"));
    }
    table.resize(size);
  }
  return tw::fail(tw::Error("the connection table kept growing").context("GetExtendedTcpTable"));
}

// The row keeps the port in its low 16 bits in network order, just as sin_port does, so neither
// side is swapped. The upper bits are masked off because they carry no port.
bool same_port(DWORD row_port, u_short port) { return static_cast<u_short>(row_port & 0xffff) == port; }

}  // namespace

// False means either that another process owns the connection or that no row matches. The order of
// the addresses matters: a loopback connection has a row for each end, and local selects the end
// whose owner is tested.
tw::Result<bool> tcp_socket_held_by(std::uint32_t pid, const sockaddr& local, const sockaddr& remote) {
  if (local.sa_family != remote.sa_family || (local.sa_family != AF_INET && local.sa_family != AF_INET6)) {
    return tw::fail(tw::Error("not a TCP/IP socket address"));
  }
  auto table = connection_table(local.sa_family);
  if (!table) return tw::fail(std::move(table).error());
  if (local.sa_family == AF_INET) {
    const auto& own = reinterpret_cast<const sockaddr_in&>(local);
    const auto& peer = reinterpret_cast<const sockaddr_in&>(remote);
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwLocalAddr == own.sin_addr.s_addr && same_port(row.dwLocalPort, own.sin_port) &&
          row.dwRemoteAddr == peer.sin_addr.s_addr && same_port(row.dwRemotePort, peer.sin_port)) {
        // The four values identify one connection, so the first match settles the answer.
        return row.dwOwningPid == pid;
      }
    }
    return false;
  }
  const auto& own = reinterpret_cast<const sockaddr_in6&>(local);
  const auto& peer = reinterpret_cast<const sockaddr_in6&>(remote);
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, &own.sin6_addr, 16) == 0 && same_port(row.dwLocalPort, own.sin6_port) &&
        std::memcmp(row.ucRemoteAddr, &peer.sin6_addr, 16) == 0 && same_port(row.dwRemotePort, peer.sin6_port)) {
      return row.dwOwningPid == pid;
    }
  }
  return false;
}

}  // namespace platform
