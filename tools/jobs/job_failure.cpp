#include "tools/jobs/job_failure.h"

#include "tools/jobs/write_report.h"
#include "tools/text/engine_text.h"

namespace cli {

Outcome Succeeded(const std::string& message) {
  Outcome o;
  o.ok = true;
  o.message = message;
  return o;
}

Outcome Failed(const char* code, const std::string& message) {
  Outcome o;
  o.message = message;
  o.error = code;
  return o;
}

Outcome SessionClosed(const EngineOutcome& session, const std::string& where) {
  EngineOutcome cut;
  cut.state = OutcomeState::kFailed;
  cut.reason = OutcomeReason::kSessionClosed;
  return JobFailure(cut, session, where);
}

Outcome NotRelisted(const std::string& done, const Outcome& cause) {
  Outcome failure = Failed(error_code::kUnverified, done + " But the new list was not read: " + cause.message);
  failure.extra["cause"] = cause.error;
  return failure;
}

std::string OutcomeLine(const EngineOutcome& o) { return Utf8FromCp1251(o.line.data(), o.line.size()); }

namespace {

// No token tells a refused password from a lost answer only by a retry: say both.
std::string LoginRefusedText(const std::string& where) {
  return "no token came from the recorder at " + where + " (the password was refused, or the answer was lost)";
}

bool FailedFor(const EngineOutcome& o, OutcomeReason reason) {
  return o.state == OutcomeState::kFailed && o.reason == reason;
}

// " (the engine's line)" when it has one.
std::string Because(const EngineOutcome& o) { return o.line.empty() ? std::string() : " (" + OutcomeLine(o) + ")"; }

// The same for the session's own failure, not for its ordinary close.
std::string BecauseFailed(const EngineOutcome& session) {
  return session.reason == OutcomeReason::kSessionClosed ? std::string() : Because(session);
}

// The session itself ended the job: its pings went unanswered, or it was closed.
Outcome SessionEnded(const EngineOutcome& session, bool answeredBefore, const std::string& where) {
  if (FailedFor(session, OutcomeReason::kNoAnswer))
    return Failed(error_code::kNoRecorder, (answeredBefore ? "the recorder at " + where + " stopped answering"
                                                           : "no recorder answered at " + where) +
                                               Because(session));
  return Failed(error_code::kSessionClosed, "the session was closed");
}

}  // namespace

Outcome SerialOpenFailure(const ferro::TSerialOpenError& error, const EngineOutcome& session,
                          const std::string& where) {
  using Fault = ferro::TSerialOpenFault;
  // --com N names a port, whose device is worth saying; a --serial path is the device.
  const std::string device = PrintableText(error.device);
  const std::string tried = device.empty() || device == where ? where : where + " (" + device + ")";
  const std::string reason = " (" + PrintableText(error.reason) + ")";
  switch (error.fault) {
    case Fault::kMissing:
      return Failed(error_code::kSerialMissing, "cannot open " + tried + ": it does not exist" + reason);
    case Fault::kInUse:
      return Failed(error_code::kSerialInUse, "cannot open " + tried + ": it is in use by another program" + reason);
    case Fault::kPermission:
      return Failed(error_code::kSerialPermission,
                    "cannot open " + tried + ": permission denied (is this user in the dialout group?)" + reason);
    case Fault::kNotSerial:
      return Failed(error_code::kSerialNotSerial, "cannot open " + tried + ": it is not a serial device" + reason);
    case Fault::kOther:
      if (!error.reason.empty())
        return Failed(error_code::kNoRecorder, "cannot open " + tried + ": " + PrintableText(error.reason));
      break;
    case Fault::kNone:
    case Fault::kNoDevice:
      break;
  }
  return Failed(error_code::kNoRecorder, "cannot open " + where + Because(session));
}

Outcome ConnectFailure(const EngineOutcome& session, const EngineOutcome& login, const EngineOutcome& list,
                       bool network, const std::string& where) {
  if (FailedFor(session, OutcomeReason::kOpenFailed))
    return Failed(error_code::kNoRecorder, "cannot open " + where + Because(session));
  if (network && login.state == OutcomeState::kFailed) {
    switch (login.reason) {
      case OutcomeReason::kNoAnswer:
        return Failed(error_code::kNoRecorder, "no recorder answered at " + where);
      case OutcomeReason::kNoToken:
        return Failed(error_code::kLoginRefused, LoginRefusedText(where));
      default:
        return Failed(error_code::kLoginIncomplete,
                      "the session closed before the login completed" + BecauseFailed(session));
    }
  }
  if (FailedFor(session, OutcomeReason::kNoAnswer))
    return SessionEnded(session, network && login.state == OutcomeState::kSucceeded, where);
  if (FailedFor(list, OutcomeReason::kTimeout))
    return Failed(error_code::kTimeout, "no firmware list came from " + where + Because(list));
  if (list.state == OutcomeState::kFailed) {
    if (network && login.state != OutcomeState::kSucceeded)
      return Failed(error_code::kLoginIncomplete, "the session closed before the login completed");
    return Failed(error_code::kSessionClosed, "the session was closed before the firmware list came");
  }
  return Failed(error_code::kTimeout, bound_text::kList);
}

Outcome JobFailure(const EngineOutcome& job, const EngineOutcome& session, const std::string& where) {
  const std::string line = OutcomeLine(job);
  auto failed = [&](const char* code, const char* otherwise) {
    return Failed(code, line.empty() ? std::string(otherwise) : line);
  };
  switch (job.reason) {
    case OutcomeReason::kSessionClosed:
      return SessionEnded(session, true, where);
    case OutcomeReason::kRefused: {
      Outcome o = failed(error_code::kRefused, "the recorder refused");
      o.extra["recorderCode"] = job.code;
      return o;
    }
    case OutcomeReason::kNoAnswer:
    case OutcomeReason::kTimeout:
      return failed(error_code::kTimeout, "the recorder did not answer in time");
    case OutcomeReason::kFileRejected:
      return failed(error_code::kFileRejected, "the file was rejected");
    case OutcomeReason::kReceiverError: {
      Outcome o = failed(error_code::kReceiverError, "the recorder's receiver reported an error");
      o.extra["receiverError"] = {{"code", job.code}, {"meaning", ReceiverErrorMeaning(job.code)}};
      return o;
    }
    case OutcomeReason::kSenderError: {
      Outcome o = failed(error_code::kSenderError, "the file sender failed");
      o.extra["senderError"] = {{"code", job.code}};
      return o;
    }
    case OutcomeReason::kProtocolError:
      return failed(error_code::kProtocolError, "the recorder's answers contradicted themselves");
    case OutcomeReason::kNotAllowed:
      return failed(error_code::kNotAllowed, "the engine refused the command");
    case OutcomeReason::kOpenFailed:
      return Failed(error_code::kNoRecorder, "cannot open " + where + Because(job));
    case OutcomeReason::kNoToken:
      return Failed(error_code::kLoginRefused, LoginRefusedText(where));
    case OutcomeReason::kNone:
      break;
  }
  return failed(error_code::kSessionClosed, "the job ended without a reason");
}

}  // namespace cli
