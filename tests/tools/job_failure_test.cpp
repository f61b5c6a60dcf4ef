// The command line's decisions on their own: which failure the engine's typed
// outcomes make, the slot that erase and boot choose and guard, the answer to
// the erase question, and the recorder's date texts in UTC.
#include "tools/jobs/job_failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/jobs/slot_choice.h"
#include "tools/text/job_output.h"
#include "tools/text/recorder_date.h"

namespace {

using cli::Outcome;

// Builds an outcome as the engine might report it. The defaults describe a step that has nothing
// to explain, so a running or succeeded outcome needs its state alone. Each outcome made here
// carries serial 1, while kNotRun below keeps the type's own defaults.
EngineOutcome Ended(OutcomeState state, OutcomeReason reason = OutcomeReason::kNone, const char* line = "",
                    uint32_t code = 0) {
  EngineOutcome o;
  o.state = state;
  o.reason = reason;
  o.line = line;
  o.code = code;
  o.serial = 1;
  return o;
}

// Stands for a step that was never started, such as the login over a serial line. It is
// default-constructed rather than made by Ended, so it has no serial set by this test.
const EngineOutcome kNotRun;
const EngineOutcome kRunning = Ended(OutcomeState::kRunning);
const EngineOutcome kDone = Ended(OutcomeState::kSucceeded);
// With no line given, the engine has said nothing about the failure, and the expected message must
// then come entirely from the tool's own words.
EngineOutcome FailedFor(OutcomeReason reason, const char* line = "", uint32_t code = 0) {
  return Ended(OutcomeState::kFailed, reason, line, code);
}

// ConnectFailure weighs three outcomes together, and the same session failure can mean different
// things. Lost pings with a login that never ran give "no recorder answered", but after a login
// that succeeded they give "stopped answering". A closed session reads as "login-incomplete" while
// the login was still running, and as "session-closed" over a serial line, where no login runs.
TEST(ConnectFailureTest, EachCauseItsCode) {
  struct Case {
    const char* name;
    EngineOutcome session, login, list;
    // False stands for a serial line; the login is then kNotRun in the rows below.
    bool network;
    const char* code;
    std::string message;
  };
  // The "Close ..." line appears in none of the expected messages: a closed session is put in the
  // tool's own words, or gives way to the more telling failure of the login or the list.
  const EngineOutcome closed = FailedFor(OutcomeReason::kSessionClosed, "Close ...");
  // Unlike the line of a closed session, this one is quoted in brackets at the end of the message.
  const EngineOutcome pingsLost = FailedFor(OutcomeReason::kNoAnswer, "Error ping to bootloader!");
  const std::vector<Case> cases = {
      {"no challenge", closed, FailedFor(OutcomeReason::kNoAnswer), closed, true, "no-recorder",
       "no recorder answered at HERE"},
      {"no token", closed, FailedFor(OutcomeReason::kNoToken), closed, true, "login-refused",
       "no token came from the recorder at HERE (the password was refused, or the answer was lost)"},
      {"closed mid-login", closed, FailedFor(OutcomeReason::kSessionClosed), closed, true, "login-incomplete",
       "the session closed before the login completed"},
      {"socket not bound", FailedFor(OutcomeReason::kOpenFailed, "Unable to bind socket!"), kNotRun, kNotRun, true,
       "no-recorder", "cannot open HERE (Unable to bind socket!)"},
      {"port not opened", FailedFor(OutcomeReason::kOpenFailed, "Error open COM7"), kNotRun, kNotRun, false,
       "no-recorder", "cannot open HERE (Error open COM7)"},
      {"pings lost on a serial line", pingsLost, kNotRun, FailedFor(OutcomeReason::kTimeout), false, "no-recorder",
       "no recorder answered at HERE (Error ping to bootloader!)"},
      {"pings lost after the login", pingsLost, kDone, closed, true, "no-recorder",
       "the recorder at HERE stopped answering (Error ping to bootloader!)"},
      {"the list not sent", closed, kDone, FailedFor(OutcomeReason::kTimeout, "Error reading firmwares list!"), true,
       "timeout", "no firmware list came from HERE (Error reading firmwares list!)"},
      {"a serial line with no list", closed, kNotRun,
       FailedFor(OutcomeReason::kTimeout, "Error reading firmwares list!"), false, "timeout",
       "no firmware list came from HERE (Error reading firmwares list!)"},
      {"our own bound", kRunning, kDone, kRunning, true, "timeout", "no firmware list within the time allowed"},
      {"closed while the login ran", kRunning, kRunning, closed, true, "login-incomplete",
       "the session closed before the login completed"},
      {"closed over a serial line", kRunning, kNotRun, closed, false, "session-closed",
       "the session was closed before the firmware list came"},
  };
  for (const Case& c : cases) {
    // The checks are shared by all rows, so a failure could not be told apart without the row's
    // name.
    SCOPED_TRACE(c.name);
    const Outcome o = cli::ConnectFailure(c.session, c.login, c.list, c.network, "HERE");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.code);
    EXPECT_EQ(o.message, c.message);
  }
}

// The job's reason picks the code, and the engine's line is the message when there is one. The
// session matters for kSessionClosed: if the session itself ended for want of an answer, the
// result is "no-recorder" with the ping line, otherwise plain "session-closed". A bare kNoAnswer
// from a job is "timeout", although the same reason from a login means "no-recorder" in the test
// above.
TEST(JobFailureTest, EachReasonItsCodeAndMembers) {
  struct Case {
    EngineOutcome job;
    EngineOutcome session;
    const char* code;
    std::string message;
    // Compared with the text of dump(), so it has to be written without spaces and with its keys
    // in the order dump() gives, "code" before "meaning". A job without extra members must yield
    // an empty object, since null would dump as "null". Receiver error 2 comes with a meaning,
    // while sender error 7 carries its number alone.
    const char* extra;  // the members, as JSON
  };
  const std::vector<Case> cases = {
      {FailedFor(OutcomeReason::kRefused, "Error firmware boot: error 42!", 42), kRunning, "refused",
       "Error firmware boot: error 42!", R"({"recorderCode":42})"},
      {FailedFor(OutcomeReason::kTimeout, "Error erasing firmware!"), kRunning, "timeout", "Error erasing firmware!",
       "{}"},
      {FailedFor(OutcomeReason::kNoAnswer), kRunning, "timeout", "the recorder did not answer in time", "{}"},
      {FailedFor(OutcomeReason::kReceiverError, "Error writing firmware!", 2), kRunning, "receiver-error",
       "Error writing firmware!",
       R"({"receiverError":{"code":2,"meaning":"not enough free space on the recorder's disk"}})"},
      {FailedFor(OutcomeReason::kSenderError, "Error writing firmware!", 7), kRunning, "sender-error",
       "Error writing firmware!", R"({"senderError":{"code":7}})"},
      {FailedFor(OutcomeReason::kFileRejected, "Error open file: x!"), kRunning, "file-rejected", "Error open file: x!",
       "{}"},
      {FailedFor(OutcomeReason::kProtocolError, "Error writing firmware!"), kRunning, "protocol-error",
       "Error writing firmware!", "{}"},
      {FailedFor(OutcomeReason::kNotAllowed, "Error: Firmware writing already started!"), kRunning, "not-allowed",
       "Error: Firmware writing already started!", "{}"},
      {FailedFor(OutcomeReason::kSessionClosed, "Close ..."), FailedFor(OutcomeReason::kSessionClosed),
       "session-closed", "the session was closed", "{}"},
      {FailedFor(OutcomeReason::kSessionClosed, "Close ..."),
       FailedFor(OutcomeReason::kNoAnswer, "Error ping to bootloader!"), "no-recorder",
       "the recorder at HERE stopped answering (Error ping to bootloader!)", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The place "HERE" shows up in a single expected message, that of the recorder that stopped
    // answering; the others do not name it.
    const Outcome o = cli::JobFailure(c.job, c.session, "HERE");
    EXPECT_EQ(o.error, c.code);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.extra.dump(), c.extra);
  }
}

// Makes a list record with just the members that the slot choice and the erase question are tested
// on.
FirmwareRow Row(unsigned slot, const char* program, const char* version) {
  // Filled by position: a member inserted into FirmwareRow or moved there would shift these
  // values, so this line must change with the type.
  FirmwareRow r{slot, version, {}, {}, {}, {}, 100, {}};
  // Null leaves the program unset, which is how a record without PROGRAM is made. It must not
  // reach the std::string constructor, which does not accept a null pointer.
  if (program) r.program = std::string(program);
  return r;
}

// A port that did not open: the port's account of it decides the words and
// the code; without one (a layer that keeps none, a port without a device)
// the engine's line says what there is to say.
TEST(SerialOpenFailureTest, EachCauseHasItsWordsAndCode) {
  using Fault = ferro::TSerialOpenFault;
  struct Case {
    Fault fault;
    const char* device;
    const char* reason;
    // The place as the message names it. The device follows in brackets when it differs: "COM9
    // (/dev/ttyS8)", but plain "/dev/ttyUSB7" where both are the same text.
    const char* where;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {Fault::kMissing, "/dev/ttyUSB7", "No such file or directory", "/dev/ttyUSB7", "serial-missing",
       "cannot open /dev/ttyUSB7: it does not exist (No such file or directory)"},
      {Fault::kMissing, "/dev/ttyS8", "No such file or directory", "COM9", "serial-missing",
       "cannot open COM9 (/dev/ttyS8): it does not exist (No such file or directory)"},
      {Fault::kInUse, "\\\\.\\COM3", "Access is denied", "COM3", "serial-in-use",
       "cannot open COM3 (\\\\.\\COM3): it is in use by another program (Access is denied)"},
      {Fault::kPermission, "/dev/ttyUSB0", "Permission denied", "/dev/ttyUSB0", "serial-permission",
       "cannot open /dev/ttyUSB0: permission denied (is this user in the dialout group?) (Permission denied)"},
      {Fault::kNotSerial, "/dev/null", "Inappropriate ioctl for device", "/dev/null", "serial-not-serial",
       "cannot open /dev/null: it is not a serial device (Inappropriate ioctl for device)"},
      {Fault::kOther, "/dev/ttyS5", "Input/output error", "COM6", "no-recorder",
       "cannot open COM6 (/dev/ttyS5): Input/output error"},
      {Fault::kNoDevice, "", "", "COM0", "no-recorder", "cannot open COM0 (Error open COM0)"},
      {Fault::kNone, "", "", "COM0", "no-recorder", "cannot open COM0 (Error open COM0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ferro::TSerialOpenError error;
    error.fault = c.fault;
    error.device = c.device;
    error.reason = c.reason;
    // Every row passes the same engine line, "Error open COM0". It is expected in the last two
    // rows alone, where the port gives no account of its own, so the other rows also prove that
    // the port's reason displaces it.
    const Outcome o = cli::SerialOpenFailure(error, FailedFor(OutcomeReason::kOpenFailed, "Error open COM0"), c.where);
    EXPECT_EQ(o.error, c.code);
    EXPECT_EQ(o.message, c.text);
  }
}

// Slot n stands at index n of these rows, and the record check below relies on that. "1.2.3" is
// held by slots 0 and 3, which makes a choice by that version ambiguous, while "2.0.16" belongs to
// slot 2 alone. The program "main" finds nothing because names are compared with their case.
TEST(ChooseSlotTest, ByNumberProgramOrVersionThenGuarded) {
  const std::vector<FirmwareRow> rows = {Row(0, "Main", "1.2.3"), Row(1, nullptr, "1.1.7"), Row(2, "DSP", "2.0.16"),
                                         Row(3, "DSP", "1.2.3")};
  struct Case {
    const char* name;
    cli::JobOptions o;
    const char* code;  // "" when chosen
    // Compared only when the choice succeeds; in a row that expects a refusal it has no effect.
    unsigned slot;
  };
  // Lets a row state just the options it is about and leaves the others at their defaults.
  auto options = [](auto set) {
    cli::JobOptions o;
    set(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"a number, unguarded", options([](cli::JobOptions& o) { o.slot = 2; }), "", 2},
      {"a number the list lacks", options([](cli::JobOptions& o) { o.slot = 7; }), "slot-not-listed", 7},
      {"a program", options([](cli::JobOptions& o) { o.program = "Main"; }), "", 0},
      {"a version held twice", options([](cli::JobOptions& o) { o.slotVersion = "1.2.3"; }), "slot-ambiguous", 0},
      {"a version", options([](cli::JobOptions& o) { o.slotVersion = "2.0.16"; }), "", 2},
      {"a program no record has", options([](cli::JobOptions& o) { o.program = "main"; }), "slot-not-found", 0},
      {"a record without PROGRAM", options([](cli::JobOptions& o) {
         // A record with no PROGRAM cannot satisfy an expected program: the missing name counts as
         // a mismatch, not as something to overlook.
         o.slot = 1;
         o.expectProgram = "Main";
       }),
       "refused-guard", 1},
      {"the version expected", options([](cli::JobOptions& o) {
         // Both expectations are checked against the record chosen by number, and slot 3 meets
         // both.
         o.slot = 3;
         o.expectVersion = "1.2.3";
         o.expectProgram = "DSP";
       }),
       "", 3},
      {"an empty slot guarded", options([](cli::JobOptions& o) {
         // Slot 5 is not in the list. Without an expectation that would be "slot-not-listed", as
         // for slot 7 above, but with one the guard's refusal is what is reported.
         o.slot = 5;
         o.expectVersion = "1.2.3";
       }),
       "refused-guard", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row chooses slot 99, so a successful call that forgot to write the slot would fail the
    // comparison.
    unsigned slot = 99;
    const FirmwareRow* record = nullptr;
    const Outcome o = cli::ChooseSlot(c.o, rows, &slot, &record);
    EXPECT_EQ(o.error, c.code) << o.message;
    if (!*c.code) {
      EXPECT_EQ(slot, c.slot);
      // The record handed back must be that of the chosen slot, not merely some record with the
      // same version or program.
      EXPECT_EQ(record ? record->slot : 99u, c.slot < rows.size() ? c.slot : 99u);
    }
  }
  // The refusal of a slot the list lacks says which slots it holds.
  struct Listed {
    std::vector<FirmwareRow> rows;
    const char* holds;
  };
  // Slot 4 is in none of these lists, so each one leads to the refusal. An unbroken run is
  // shortened to "0-3", a list with gaps is spelled out, a single slot takes the singular, and an
  // empty list has words of its own.
  const Listed listed[] = {
      {rows, "it holds slots 0-3"},
      {{Row(0, "Main", "1.2.3"), Row(2, "DSP", "2.0.16"), Row(5, "DSP", "1.2.3")}, "it holds slots 0, 2, 5"},
      {{Row(1, "Main", "1.2.3")}, "it holds slot 1"},
      {{}, "it is empty"}};
  for (const Listed& l : listed) {
    unsigned slot = 0;
    const FirmwareRow* record = nullptr;
    EXPECT_EQ(cli::ChooseSlot(options([](cli::JobOptions& o) { o.slot = 4; }), l.rows, &slot, &record).message,
              std::string("slot 4 is not in the recorder's list (") + l.holds + "); nothing was sent to the recorder");
  }
  // The doubled bracket is intended: "(no PROGRAM)" takes the place of the name inside the
  // brackets that hold the record. A null record means the slot is empty.
  EXPECT_EQ(cli::EraseQuestion(1, &rows[1]), "Erase slot 1 ((no PROGRAM) 1.1.7)? [y/N] ");
  EXPECT_EQ(cli::EraseQuestion(6, nullptr), "Erase slot 6 (empty)? [y/N] ");
  // Case and surrounding blanks do not matter, nor does a carriage return left over from a Windows
  // line end.
  for (const char* yes : {"y", "Y", " yes ", "YES\r"}) EXPECT_TRUE(cli::IsYes(yes)) << yes;
  // The whole answer must match, so "yess" and "y y" do not pass on their first letter. An empty
  // answer is a no, as the capital N in the question promises.
  for (const char* no : {"", "n", "no", "yess", "y y"}) EXPECT_FALSE(cli::IsYes(no)) << no;
}

TEST(IsoDateUtcTest, TheRecordersLocalTextInUtc) {
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // Central Europe, without tzdata
  // The zone is state of the whole process; tzset makes the C library take up the new value of TZ.
  tzset();
  // Winter time is one hour ahead of UTC, so 14:05:10 becomes 13:05:10. In July the offset is two
  // hours and the same clock time becomes 12:05:10.
  EXPECT_EQ(cli::IsoDateUtc("Mon Mar  2 14:05:10 2026"), "2026-03-02T13:05:10Z");
  EXPECT_EQ(cli::IsoDateUtc("Mon Jul  6 14:05:10 2026\n"), "2026-07-06T12:05:10Z");  // summer time
  for (const char* bad : {"", "yesterday", "Mon Mar  2 14:05:10", "Mon Mar  2 14:05:10 2026 extra"})
    EXPECT_EQ(cli::IsoDateUtc(bad), std::nullopt) << bad;
  // The reader is our own (Windows has no strptime): the C library's reading
  // of the same texts, through mktime and gmtime as before, is the reference.
  auto reference = [](const char* text) -> std::optional<std::string> {
    // Zeroed first, because strptime need not set the members that its format does not mention.
    std::tm local{};
    const char* end = strptime(text, "%a %b %d %H:%M:%S %Y", &local);
    if (!end) return std::nullopt;
    while (*end == ' ' || *end == '\n' || *end == '\r') ++end;
    // Anything left after the year refuses the text. A tab is not among the characters skipped
    // above, so the text ending in one is refused.
    if (*end) return std::nullopt;
    // Lets mktime find out whether summer time applies. A zero would claim winter time, and
    // 14:05:10 in July would come out as 13:05:10Z instead of 12:05:10Z.
    local.tm_isdst = -1;
    // mktime carries days beyond the month's end over: February 31, 2027 at noon becomes March 3,
    // thus 11:00:00Z.
    const std::time_t when = std::mktime(&local);
    std::tm utc{};
    // The value -1 reports failure, yet negative times as such are valid: midnight on January 1,
    // 1970 in this zone is -3600, which gives 1969-12-31T23:00:00Z.
    if (when == static_cast<std::time_t>(-1) || !gmtime_r(&when, &utc)) return std::nullopt;
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(out);
  };
  // Here the two readers need only agree. In this zone 02:30 on October 25, 2026 happens twice and
  // 02:30 on March 29 not at all, so the expected text is left to mktime rather than written out.
  for (const char* text : {"Mon Mar  2 14:05:10 2026",     "Sun Oct 25 02:30:00 2026",
                           "Sun Mar 29 02:30:00 2026",     "Thu Jan  1 00:00:00 1970",
                           "Tue Feb 29 23:59:59 2028",     "Fri Feb 31 12:00:00 2027",
                           "monday march 2 14:05:10 2026", "MON MAR 02 14:05:10 2026",
                           "Mon Mar 2 4:5:6 2026",         "Mon  Mar   2   14:05:10   2026 \r\n",
                           "Mon Mar  2 14:05:60 2026",     "Mon Mar  2 24:00:00 2026",
                           "Mon Mar  0 14:05:10 2026",     "Mon Mar 32 14:05:10 2026",
                           "Mon Mar  2 14:05:10 12026",    "Mon Mar  2 14:05:10 999",
                           "Mo Mar  2 14:05:10 2026",      "Mon Mar  2 14-05-10 2026",
                           "Mon Mar  2 14:05:10 2026\t",   " Mon Mar  2 14:05:10 2026",
                           "Xyz Mar  2 14:05:10 2026"})
    EXPECT_EQ(cli::IsoDateUtc(text), reference(text)) << text;
  // Asks the pointer, not the saved text, since an unset TZ and an empty one both leave that text
  // empty.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The manual page's JSON OUTPUT names every key a record may hold and every
// code the failures most often have, as the published schema lists them; each
// job's help points there.
TEST(JsonHelpTest, NamesTheSchemasKeys) {
  std::ifstream in(BOOTKIV_JSON_SCHEMA);
  // A schema that cannot be read makes parse throw, which fails the test here. A manual page that
  // cannot be read gives an empty text and is caught by the assertion on its heading.
  const nlohmann::json schema = nlohmann::json::parse(in);
  std::ifstream page(BOOTKIV_MAN_PAGE);
  std::string help((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // roff writes a hyphen-minus as "\-".
  for (size_t at = help.find("\\-"); at != std::string::npos; at = help.find("\\-", at)) help.erase(at, 1);
  const size_t from = help.find(".SH JSON OUTPUT");
  ASSERT_NE(from, std::string::npos);
  // Keeps one section, so that a key mentioned elsewhere in the page does not count. The search
  // for the next heading starts one character on, or it would find this one again. If no heading
  // follows, the length is larger than the rest and substr stops at the end.
  help = help.substr(from, help.find(".SH ", from + 1) - from);
  EXPECT_NE(std::string(cli::kJsonHelp).find("JSON OUTPUT in bootkiv-cli(1)"), std::string::npos);
  for (const char* record : {"log", "event", "progress", "result", "firmware"})
    for (const auto& key : schema["$defs"][record]["properties"].items())
      EXPECT_NE(help.find("\"" + key.key() + "\""), std::string::npos) << record << "." << key.key();
  for (const char* code : {"no-recorder", "login-refused", "login-incomplete", "refused", "timeout", "file-rejected",
                           "receiver-error", "refused-guard"}) {
    EXPECT_NE(help.find(code), std::string::npos) << code;
    // The code is looked up in the schema as well, so this list cannot keep a name that the schema
    // has dropped.
    bool listed = false;
    for (const auto& known : schema["$defs"]["errorCode"]["enum"]) listed = listed || known == code;
    EXPECT_TRUE(listed) << code;
  }
}

}  // namespace
