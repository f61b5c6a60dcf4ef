// The system's own calls on the sender's socket, for while the socket is out
// of Asio's reactor: a datagram sent, the socket closed. The native handle (a
// descriptor on Linux, a SOCKET on Windows); no Asio, no state. One form per
// system: datagram_socket_posix.cpp, datagram_socket_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UdpSend {

// Sends size bytes to ip:port (host order), waiting while the socket's send
// buffer is full, as a blocking send does. False when the system refuses it.
bool SendDatagram(std::intptr_t socket, const uint8_t* data, size_t size, uint32_t ip, uint16_t port);

void CloseSocket(std::intptr_t socket);

}  // namespace UdpSend
