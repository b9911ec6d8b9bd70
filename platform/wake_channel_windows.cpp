// The wake channel on Windows: Windows has no socketpair, so the pair is made
// as the runtime's own socket.socketpair makes it, through a listener on the
// loopback address that takes one connection and is closed again. Another
// local program could connect first; the accepted peer must be our own
// connecting socket, or the channel is not made.
#include <winsock2.h>
// After <winsock2.h>, which must come before <windows.h>.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"
#include "platform/wake_channel.h"

namespace platform {

namespace {

// The sockets library, started once for the process; the runtime's socket
// module starts it again, which the library counts.
bool sockets_started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void close_socket(SOCKET& s) {
  if (s != INVALID_SOCKET) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool address_of(SOCKET s, sockaddr_in& address, bool peer) {
  int size = sizeof address;
  auto* name = reinterpret_cast<sockaddr*>(&address);
  return (peer ? getpeername(s, name, &size) : getsockname(s, name, &size)) == 0;
}

// Non-blocking, and not inherited by the programs this one starts.
bool prepare_end(SOCKET s) {
  u_long non_blocking = 1;
  return ioctlsocket(s, FIONBIO, &non_blocking) == 0 &&
         SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

// The listener's end of a connection from `writer`, or INVALID_SOCKET.
SOCKET accept_from(SOCKET listener, SOCKET writer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* name = reinterpret_cast<sockaddr*>(&address);
  if (bind(listener, name, sizeof address) != 0 || listen(listener, 1) != 0 || !address_of(listener, address, false) ||
      connect(writer, name, sizeof address) != 0) {
    return INVALID_SOCKET;
  }
  SOCKET reader = accept(listener, nullptr, nullptr);
  sockaddr_in peer{};
  sockaddr_in ours{};
  if (reader != INVALID_SOCKET &&
      !(address_of(reader, peer, true) && address_of(writer, ours, false) && same_address(peer, ours))) {
    close_socket(reader);
    WSASetLastError(WSAECONNABORTED);
  }
  return reader;
}

}  // namespace

Done open_wake_channel(WakeChannel& channel) {
  if (!sockets_started()) {
    return Error{EIO};
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET reader = INVALID_SOCKET;
  if (listener != INVALID_SOCKET && writer != INVALID_SOCKET) {
    reader = accept_from(listener, writer);
  }
  int error = WSAGetLastError();
  close_socket(listener);
  if (reader == INVALID_SOCKET || !prepare_end(reader) || !prepare_end(writer)) {
    error = reader == INVALID_SOCKET ? error : WSAGetLastError();
    close_socket(reader);
    close_socket(writer);
    return Error{errno_for_system_error(static_cast<unsigned long>(error))};
  }
  channel.read_end = static_cast<WakeEnd>(reader);
  channel.write_end = static_cast<WakeEnd>(writer);
  return {};
}

std::size_t drain_wake_channel(WakeEnd read_end) {
  char drained[64];
  std::size_t total = 0;
  int count;
  while ((count = recv(static_cast<SOCKET>(read_end), drained, sizeof drained, 0)) > 0) {
    total += static_cast<std::size_t>(count);
  }
  return total;
}

}  // namespace platform
