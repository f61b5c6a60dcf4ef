// Which slot erase and boot act on, and the guards around it: SLOT as a
// number, or the one record whose PROGRAM (--program) or version (--slot-version)
// matches; then --expect-program/--expect-version refuse a slot that holds
// something else. Decided on the list read at the job's start, before any
// request goes out. Nothing here talks to the recorder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/job_options.h"
#include "tools/jobs/job_failure.h"
#include "tools/text/firmware_table.h"

namespace cli {

// ok with *slot set, else why not (slot-not-found, slot-ambiguous,
// slot-not-listed for a SLOT the list has no row of, refused-guard). *record: the row the slot holds, nullptr when it
// is empty.
Outcome ChooseSlot(const JobOptions& o, const std::vector<FirmwareRow>& rows, unsigned* slot,
                   const FirmwareRow** record);

// "PROGRAM VERSION" of a row as the prompt and the refusals name it.
std::string RecordName(const FirmwareRow& row);

// The question erase asks on a terminal: "Erase slot N (PROGRAM VERSION)? [y/N] ".
std::string EraseQuestion(unsigned slot, const FirmwareRow* record);

// An answer that says yes: "y" or "yes" in either case, blanks around allowed.
bool IsYes(const std::string& answer);

// Reads what standard input holds, once it is readable, onto *answer: true
// when the answer is complete (a line, the input's end, or more than anyone
// types), false to wait for more (a signal included: the caller's tests decide).
bool ReadAnswer(std::string* answer);

// The prompt's outcome for a complete answer: ok for yes.
Outcome Answered(const std::string& answer);

// A yes-or-no question on standard error and its answer from standard input,
// read as the input becomes ready; the caller waits (os::Wait), with its other
// work or without. A person gets two minutes; then the answer counts as no.
class Question {
 public:
  // Shows the question.
  explicit Question(const std::string& text);
  std::chrono::steady_clock::time_point until() const { return until_; }
  // Standard input is ready (or ended): the outcome once the answer is complete.
  std::optional<Outcome> Read();
  // until has passed without an answer.
  static Outcome Unanswered();

 private:
  std::chrono::steady_clock::time_point until_;
  std::string answer_;
};

// Asks, waiting for nothing but the answer and a signal: ok for yes.
Outcome Ask(const std::string& text);

}  // namespace cli
