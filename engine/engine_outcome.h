// What a front end needs to know about each job the engine runs, as values, so
// that no front end has to read the engine's sentences to decide an outcome.
//
// The engine sets them where it writes the line that ends the job; the lines
// themselves are unchanged (engine/engine_lines.h names them).
#pragma once

#include <cstdint>
#include <string>

enum class EngineJob : uint8_t {
  kSession,  // opening the COM port or the socket; ends failed when the session closes
  kLogin,    // the login of "NETCONNECT"/"CONNECT": challenge, response, token
  kList,     // a firmware list read
  kWrite,    // "FWWRITE"
  kErase,    // "ERASE X"
  kBoot,     // "BOOT X"
  kRestart,  // "RESETDSP1"
};
constexpr unsigned kEngineJobCount = 7;

enum class OutcomeState : uint8_t { kNone, kRunning, kSucceeded, kFailed };

enum class OutcomeReason : uint8_t {
  kNone,           // succeeded, still running, or never run
  kOpenFailed,     // the port or the socket could not be opened
  kNoAnswer,       // the recorder never answered (no challenge; pings lost)
  kNoToken,        // a challenge came and was answered, the token never came back
  kRefused,        // the recorder answered no; code holds its number where it gave one
  kTimeout,        // the recorder answered before, then fell silent within the job
  kFileRejected,   // the file failed its checks, or its copy could not be made; code: its FileFault
  kReceiverError,  // the upload's receiver reported an error; code holds it
  kSenderError,    // our own file sender failed
  kNotAllowed,     // the command came in a state that refuses it (disconnected, already running)
  kSessionClosed,  // the session ended while the job ran
  kProtocolError,  // the recorder's answers contradicted themselves (a COM write's acknowledgements)
};

struct EngineOutcome {
  OutcomeState state = OutcomeState::kNone;
  OutcomeReason reason = OutcomeReason::kNone;
  // The recorder's or the receiver's code, for the reasons that carry one.
  uint32_t code = 0;
  // Counts the job's starts: a front end tells the outcome of the run it asked
  // for from an earlier one.
  uint32_t serial = 0;
  // The engine's line that ended the job (Windows-1251), empty when none did.
  std::string line;
};
