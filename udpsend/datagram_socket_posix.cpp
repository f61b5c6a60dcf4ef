// The sender's socket calls on Linux and the other POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "udpsend/datagram_socket.h"

namespace UdpSend {

bool SendDatagram(std::intptr_t socket, const uint8_t* data, size_t size, uint32_t ip, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  for (;;) {
    if (::sendto(int(socket), data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // A socket left non-blocking: wait for room, as Asio's blocking send does.
    pollfd room{int(socket), POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
  }
}

void CloseSocket(std::intptr_t socket) { ::close(int(socket)); }

}  // namespace UdpSend
