// Transfer messages and the abstract codec of the UDP file transfer.
//
// Messages are plain records handled through std::shared_ptr<MsgBase>: their
// fields are set at construction and read directly; GetType tells the class.
// A codec turns a message into a datagram (Print) and a datagram into a message
// (Parse). Codecs hold no state, so one object may be shared by its owner and
// the sender; messages are never changed after construction, so a decoded
// message may be kept by several holders. Nothing here is tied to a thread.
//
// Errors: codecs raise the Exception family below with constant texts. Callers
// catch ParseException and PrintException, never a concrete codec's classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace UdpSend {
namespace Protocol {

// Type codes returned by GetType.
enum MsgType : uint32_t {
  kStartSend = 0,
  kConfirmStartSend = 1,
  kData = 2,
  kConfirmData = 3,
  kSenderError = 4,
  kReceiverError = 5,
};

class MsgBase {
 public:
  virtual uint32_t GetType() const = 0;
  virtual ~MsgBase() = default;
};

using MsgPtr = std::shared_ptr<MsgBase>;

// Sender to receiver: asks to send a file.
class StartSendMsg : public MsgBase {
 public:
  StartSendMsg(std::string id, uint32_t size, uint32_t sessid) : id(std::move(id)), size(size), sessid(sessid) {}
  uint32_t GetType() const override { return kStartSend; }

  std::string id;   // four bytes in use
  uint32_t size;    // file length in bytes
  uint32_t sessid;  // chosen by the sender
};

// Receiver to sender: accepts the file and says how to send it.
class ConfirmStartSendMsg : public StartSendMsg {
 public:
  ConfirmStartSendMsg(std::string id, uint32_t size, uint32_t sessid, uint32_t dataSessid, uint32_t pcktSize)
      : StartSendMsg(std::move(id), size, sessid), dataSessid(dataSessid), pcktSize(pcktSize) {}
  uint32_t GetType() const override { return kConfirmStartSend; }

  uint32_t dataSessid;  // session identifier of the data phase
  uint32_t pcktSize;    // file bytes per data datagram
};

// Sender to receiver: file bytes from offset on.
class DataMsg : public MsgBase {
 public:
  DataMsg(uint32_t sessid, uint32_t offset, std::vector<uint8_t> data)
      : sessid(sessid), offset(offset), data(std::move(data)) {}
  uint32_t GetType() const override { return kData; }

  uint32_t sessid;
  uint32_t offset;
  std::vector<uint8_t> data;
};

// Receiver to sender. offset - pcktSize is the newest datagram acknowledged;
// bit i of mmask set: the datagram at offset - (i + 2) * pcktSize is missing.
class ConfirmDataMsg : public MsgBase {
 public:
  ConfirmDataMsg(uint32_t sessid, uint32_t offset, uint32_t mmask) : sessid(sessid), offset(offset), mmask(mmask) {}
  uint32_t GetType() const override { return kConfirmData; }

  uint32_t sessid;
  uint32_t offset;
  uint32_t mmask;
};

class SenderErrorMsg : public MsgBase {
 public:
  SenderErrorMsg(uint32_t sessid, uint32_t code, std::string text)
      : sessid(sessid), code(code), text(std::move(text)) {}
  uint32_t GetType() const override { return kSenderError; }

  uint32_t sessid;
  uint32_t code;
  std::string text;
};

class ReceiverErrorMsg : public MsgBase {
 public:
  ReceiverErrorMsg(uint32_t sessid, uint32_t code, std::string text)
      : sessid(sessid), code(code), text(std::move(text)) {}
  uint32_t GetType() const override { return kReceiverError; }

  uint32_t sessid;
  uint32_t code;
  std::string text;
};

class Exception : public std::exception {};

class ParseException : public Exception {
 public:
  const char* what() const noexcept override { return "UdpSend::Protocol::ParseException"; }
};

class PrintException : public Exception {
 public:
  const char* what() const noexcept override { return "UdpSend::Protocol::PrintException"; }
};

class TUdpSendProtocol {
 public:
  // Returns a new datagram for msg; raises PrintException when msg cannot be
  // encoded (an empty pointer included).
  virtual std::vector<uint8_t> Print(const MsgPtr& msg) const = 0;
  // Reads length bytes at data (the caller keeps them). Returns a new message,
  // or an empty pointer for a datagram that is not a transfer datagram; raises
  // ParseException for a transfer datagram that is malformed.
  virtual MsgPtr Parse(const uint8_t* data, size_t length) const = 0;
  // A compact codec carries no session identifier in data and confirmation
  // datagrams and only 8 bits of it in the start: the sender relaxes its
  // session checks and picks an 8-bit identifier.
  virtual bool IsCompact() const { return false; }
  virtual ~TUdpSendProtocol() = default;
};

}  // namespace Protocol
}  // namespace UdpSend
