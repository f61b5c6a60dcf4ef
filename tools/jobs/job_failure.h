// Why a recorder job failed, told apart from the engine's typed outcomes (never
// from its sentences): a stable code for scripts (--json "error") and a text
// for people. Nothing here talks to the recorder; the session feeds it the
// outcomes it read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine_outcome.h"
#include "ferro/serial_device.h"

namespace cli {

// The codes of "error" in --json, each with its own text. docs/cli-json.md
// lists them; a code, once published, keeps its meaning.
namespace error_code {
constexpr char kNoRecorder[] = "no-recorder";              // nothing answered: no challenge, no pings, no port
constexpr char kLoginRefused[] = "login-refused";          // the challenge was answered, the token never came
constexpr char kLoginIncomplete[] = "login-incomplete";    // the session closed mid-login for another reason
constexpr char kRefused[] = "refused";                     // the recorder said no, with its code
constexpr char kTimeout[] = "timeout";                     // the recorder fell silent within the job, or our bound
constexpr char kFileRejected[] = "file-rejected";          // the file failed its checks, or its copy could not be made
constexpr char kFileMissing[] = "file-missing";            // the firmware file does not exist
constexpr char kFilePermission[] = "file-permission";      // this user may not read the firmware file
constexpr char kFileUnreadable[] = "file-unreadable";      // the firmware file could not be opened or read otherwise
constexpr char kFileIsFolder[] = "file-is-folder";         // a folder was named as the firmware file
constexpr char kFileNotRegular[] = "file-not-regular";     // a FIFO, a device or a socket was named
constexpr char kFileNotFirmware[] = "file-not-firmware";   // its first 2048 bytes are no firmware header
constexpr char kFileNoRoom[] = "file-no-room";             // the temporary folder has no room for the copy to send
constexpr char kReceiverError[] = "receiver-error";        // the upload's receiver reported an error
constexpr char kSenderError[] = "sender-error";            // our own file sender failed
constexpr char kSerialMissing[] = "serial-missing";        // the serial device does not exist
constexpr char kSerialInUse[] = "serial-in-use";           // another program holds the serial port
constexpr char kSerialPermission[] = "serial-permission";  // this user may not open the serial device
constexpr char kSerialNotSerial[] = "serial-not-serial";   // what was named is no serial device
constexpr char kProtocolError[] = "protocol-error";        // the recorder's answers contradicted themselves
constexpr char kNotAllowed[] = "not-allowed";              // the engine refused the command in its state
constexpr char kSessionClosed[] = "session-closed";        // the session ended while the job ran
constexpr char kUnverified[] = "unverified";               // done, but the new list does not show it
constexpr char kRefusedGuard[] = "refused-guard";          // --expect-program/--expect-version did not match
constexpr char kSlotNotFound[] = "slot-not-found";         // --program/--slot-version matched no record
constexpr char kSlotNotListed[] = "slot-not-listed";       // SLOT is no row of the recorder's list
constexpr char kProcessorMismatch[] = "processor-mismatch";  // no image of the list is for the file's processor
constexpr char kSlotAmbiguous[] = "slot-ambiguous";          // --program/--slot-version matched several records
constexpr char kDeclined[] = "declined";                     // the erase was not confirmed at the prompt
constexpr char kInterrupted[] = "interrupted";               // SIGINT or SIGTERM
constexpr char kUsage[] = "usage";                           // the command line was wrong (exit status 2)
}  // namespace error_code

// What a job says when its own bound on the recorder's answer passes.
namespace bound_text {
constexpr char kList[] = "no firmware list within the time allowed";
constexpr char kRelist[] = "no new firmware list within the time allowed";
constexpr char kErase[] = "no answer to the erase request within the time allowed";
constexpr char kBoot[] = "no answer to the boot request within 2 s";
constexpr char kRestart[] = "the restart was not started";
}  // namespace bound_text

// A job's end: ok, or the failure's code and text; extra holds the members
// that --json adds for it (the recorder's code, the receiver's error).
struct Outcome {
  bool ok = false;
  std::string message;  // the engine's line (UTF-8), or what ended the wait
  std::string error;    // an error_code, empty when ok
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

Outcome Succeeded(const std::string& message);
Outcome Failed(const char* code, const std::string& message);

// The engine's line of an outcome, as UTF-8.
std::string OutcomeLine(const EngineOutcome& o);

// The connect of a job failed: the session did not open, it closed before the
// list came, or the list did not come. session, login and list are the
// engine's outcomes of this run; where names the link ("127.0.0.1:3000",
// "COM3"). The login's outcome decides for a network session that closed.
Outcome ConnectFailure(const EngineOutcome& session, const EngineOutcome& login, const EngineOutcome& list,
                       bool network, const std::string& where);

// A COM session that did not open (session: its outcome, kOpenFailed): the
// device tried and the system's reason, from the port's own account of it
// (error); where names the link as the user gave it ("COM9", a --serial path).
Outcome SerialOpenFailure(const ferro::TSerialOpenError& error, const EngineOutcome& session, const std::string& where);

// A job that the session's close cut short; session is the session's outcome.
Outcome SessionClosed(const EngineOutcome& session, const std::string& where);

// A job done (its line, UTF-8) whose new list could not be read (cause: why
// not): unverified, with the cause's code as "cause".
Outcome NotRelisted(const std::string& done, const Outcome& cause);

// A job (list, erase, boot, restart, write) that ended failed (job.state is
// kFailed); session is the session's outcome, for a job the close ended.
Outcome JobFailure(const EngineOutcome& job, const EngineOutcome& session, const std::string& where);

}  // namespace cli
