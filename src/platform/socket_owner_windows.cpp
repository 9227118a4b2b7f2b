// Who listens on a loopback port, as the system's table of TCP listeners
// tells it.
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/socket_owner.hpp"
#include "platform/windows_system_dlls.hpp"

namespace platform {

namespace {

// The table of one address family's listeners with their owners, or an
// empty buffer when the system gives none.
std::vector<char> listener_table(ULONG family) {
  std::vector<char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Grows between the two calls when sockets open meanwhile.
    DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                         family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR && !table.empty()) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) break;
    table.assign(size + 1024, 0);
    size = static_cast<DWORD>(table.size());
  }
  return {};
}

struct Owners {
  std::vector<DWORD> on_loopback;  // bound to 127.0.0.1 itself
  std::vector<DWORD> on_any;       // bound to every address
};

void collect_ipv4(std::uint16_t port, Owners& owners) {
  auto table = listener_table(AF_INET);
  if (table.empty()) return;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr == ::htonl(INADDR_LOOPBACK)) owners.on_loopback.push_back(row.dwOwningPid);
    if (row.dwLocalAddr == ::htonl(INADDR_ANY)) owners.on_any.push_back(row.dwOwningPid);
  }
}

void collect_ipv6(std::uint16_t port, Owners& owners) {
  auto table = listener_table(AF_INET6);
  if (table.empty()) return;
  static constexpr unsigned char ANY[16] = {};
  static constexpr unsigned char MAPPED_LOOPBACK[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                        0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (std::memcmp(row.ucLocalAddr, MAPPED_LOOPBACK, 16) == 0)
      owners.on_loopback.push_back(row.dwOwningPid);
    if (std::memcmp(row.ucLocalAddr, ANY, 16) == 0) owners.on_any.push_back(row.dwOwningPid);
  }
}

}  // namespace

bool loopback_listener_owned_by(std::uint16_t port, long pid) {
  // 0 is the system's idle process, which is also what a socket without a
  // known owner shows.
  if (pid <= 0 || port == 0) return false;
  Owners owners;
  collect_ipv4(port, owners);
  collect_ipv6(port, owners);
  // The system hands a connection to a listener on the address itself
  // before one on every address.
  const auto& answering = owners.on_loopback.empty() ? owners.on_any : owners.on_loopback;
  if (answering.empty()) return false;
  // Wine's table names no owner for any socket (its server holds them all),
  // so there the owner cannot be told and the instance check alone
  // decides, as it did before. Windows names the owner of every listener.
  if (windows::under_wine() &&
      std::all_of(answering.begin(), answering.end(), [](DWORD owner) { return owner == 0; })) {
    return true;
  }
  return std::all_of(answering.begin(), answering.end(),
                     [pid](DWORD owner) { return owner == static_cast<DWORD>(pid); });
}

}  // namespace platform
