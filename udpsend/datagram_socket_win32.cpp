// The sender's socket calls on Windows: Winsock's blocking send.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "udpsend/datagram_socket.h"

namespace UdpSend {

bool SendDatagram(std::intptr_t socket, const uint8_t* data, size_t size, uint32_t ip, uint16_t port) {
  if (size > size_t(INT_MAX)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  return ::sendto(SOCKET(socket), reinterpret_cast<const char*>(data), int(size), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
}

void CloseSocket(std::intptr_t socket) { ::closesocket(SOCKET(socket)); }

}  // namespace UdpSend
