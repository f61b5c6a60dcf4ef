// The login: the request, the recorder's challenge, our response from the
// shared seed and the password, then (for "NETCONNECT") a session token the
// recorder must echo; and the DSP1 restart ("RESETDSP1"), which rides on the
// same challenge. Owns the phase, the token, the login deadline, the secrets
// and the password.
//
// The password is kept from "NETCONNECT" for the session's later restarts
// (the command's own copy is wiped at once); it is never logged or written.
// Outcomes: kLogin ends at the token's echo, or at the deadline (kNoAnswer
// before a challenge, kNoToken after); kRestart ends when its request is sent,
// or at the deadline (kNoAnswer).
//
// A lost datagram (the request, the challenge, the response, the token or its
// echo) would end the session's login at its deadline. So while no echo has
// come, the login request goes out again every kAskAgainMs within the same
// deadline: a recorder answers each request with a fresh challenge, and each
// challenge is answered with the response and the same token (writing the
// token's parameter again changes nothing). When every answer comes in time
// nothing is sent again. A restart's login is not asked again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/deadline.h"
#include "engine/login_secrets_default.h"

class EngineServices;

enum class LoginPhase : uint8_t {
  kIdle,       // no login under way
  kChallenge,  // the request went out, the challenge is awaited
  kToken,      // the response and the token went out, the token's echo is awaited
};

class Login {
 public:
  static constexpr int64_t kLoginMs = 500;
  // Silence after which the session's login asks again, inside kLoginMs.
  static constexpr int64_t kAskAgainMs = 100;

  explicit Login(EngineServices& services);

  void SetSecrets(uint32_t seed, const uint8_t (&restartPattern)[16]);

  // "NETCONNECT": the password is taken for the session and the command's copy
  // wiped; the login of the session begins (Start sends its request).
  void BeginSessionLogin(std::string& password);
  // "RESETDSP1": the next challenge is answered with a restart request.
  void BeginRestart();
  // Sends the login request and (re)arms the deadline.
  void Start();

  // The recorder's challenge (code 0x44, length >= 5). True when a restart
  // request is due now; the caller sends it with the device's id (SendRestart).
  bool OnChallenge(const uint8_t* p, size_t length);
  // The recorder's parameter answer (code 0x8A, length >= 6).
  void OnParameterAnswer(const uint8_t* p);
  void SendRestart(uint16_t deviceId);

  // The deadline's step (and the asking again before it): true when a session
  // login expired and its session must close.
  bool StepDeadline();

  LoginPhase phase() const { return phase_; }
  const Deadline& deadline() const { return deadline_; }
  const Deadline& askAgainDeadline() const { return askAgain_; }

 private:
  // The response to the challenge in p, and the session token's write.
  void SendResponse(const uint8_t* p, size_t length);
  void SendToken();

  EngineServices& services_;
  LoginPhase phase_ = LoginPhase::kIdle;
  bool sessionLoginPending_ = false;
  bool restartPending_ = false;
  std::string password_;
  uint32_t seed_ = bootloader::kDefaultLoginSeed;
  uint8_t restartPattern_[16];
  uint32_t token_ = 0;
  Deadline deadline_;
  Deadline askAgain_;
  // The session's login request went out more than once: a challenge in the
  // token phase answers one of the later requests.
  bool askedAgain_ = false;
};
