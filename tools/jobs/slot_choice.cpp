#include "tools/jobs/slot_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/os/interrupt.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"

namespace cli {

namespace {

std::string Quoted(const std::string& text) { return "'" + PrintableText(text) + "'"; }

// "it holds slots 0-4", "it holds slots 0, 2, 5", "it is empty".
std::string ListedSlots(const std::vector<FirmwareRow>& rows) {
  if (rows.empty()) return "it is empty";
  bool consecutive = true;
  for (size_t i = 1; i < rows.size(); ++i) consecutive = consecutive && rows[i].slot == rows[i - 1].slot + 1;
  if (rows.size() == 1) return "it holds slot " + std::to_string(rows[0].slot);
  if (consecutive)
    return "it holds slots " + std::to_string(rows.front().slot) + "-" + std::to_string(rows.back().slot);
  std::string slots;
  for (const FirmwareRow& r : rows) slots += (slots.empty() ? "" : ", ") + std::to_string(r.slot);
  return "it holds slots " + slots;
}

}  // namespace

std::string RecordName(const FirmwareRow& row) {
  return PrintableText(row.program.value_or("(no PROGRAM)")) + " " + PrintableText(row.version);
}

Outcome ChooseSlot(const JobOptions& o, const std::vector<FirmwareRow>& rows, unsigned* slot,
                   const FirmwareRow** record) {
  *record = nullptr;
  if (o.program || o.slotVersion) {
    const bool byProgram = bool(o.program);
    const std::string& wanted = byProgram ? *o.program : *o.slotVersion;
    const std::string what = (byProgram ? "program " : "version ") + Quoted(wanted);
    std::vector<const FirmwareRow*> found;
    for (const FirmwareRow& r : rows)
      if (byProgram ? r.program == wanted : r.version == wanted) found.push_back(&r);
    if (found.empty()) return Failed(error_code::kSlotNotFound, "no slot holds " + what);
    if (found.size() > 1) {
      std::string slots;
      for (const FirmwareRow* r : found) slots += (slots.empty() ? "" : ", ") + std::to_string(r->slot);
      return Failed(error_code::kSlotAmbiguous, "slots " + slots + " all hold " + what + "; name the slot by number");
    }
    *slot = found[0]->slot;
  } else {
    *slot = o.slot;
  }
  for (const FirmwareRow& r : rows)
    if (r.slot == *slot) *record = &r;

  const std::string here = "slot " + std::to_string(*slot);
  if (!o.expectProgram && !o.expectVersion) {
    // The recorder answers no request for a row its list lacks: an erase would
    // only time out, a boot be refused with a bare number.
    if (*record) return Succeeded("");
    return Failed(error_code::kSlotNotListed, here + " is not in the recorder's list (" + ListedSlots(rows) +
                                                  "); nothing was sent to the recorder");
  }
  if (!*record) return Failed(error_code::kRefusedGuard, here + " is empty; nothing was sent to the recorder");
  const FirmwareRow& r = **record;
  if (o.expectProgram && r.program != *o.expectProgram)
    return Failed(error_code::kRefusedGuard, here + " holds " + RecordName(r) + ", not program " +
                                                 Quoted(*o.expectProgram) + "; nothing was sent to the recorder");
  if (o.expectVersion && r.version != *o.expectVersion)
    return Failed(error_code::kRefusedGuard, here + " holds " + RecordName(r) + ", not version " +
                                                 Quoted(*o.expectVersion) + "; nothing was sent to the recorder");
  return Succeeded("");
}

std::string EraseQuestion(unsigned slot, const FirmwareRow* record) {
  return "Erase slot " + std::to_string(slot) + " (" + (record ? RecordName(*record) : std::string("empty")) +
         ")? [y/N] ";
}

bool IsYes(const std::string& answer) {
  std::string word;
  for (char c : answer)
    if (!std::isspace(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

bool ReadAnswer(std::string* answer) {
  char buffer[256];
  const long n = os::ReadInput(buffer, sizeof buffer);
  if (n < 0) return false;
  if (n > 0) answer->append(buffer, static_cast<size_t>(n));
  return n == 0 || answer->find('\n') != std::string::npos || answer->size() > 1024;
}

Outcome Answered(const std::string& answer) {
  if (IsYes(answer.substr(0, answer.find('\n')))) return Succeeded("");
  return Failed(error_code::kDeclined, "not confirmed: nothing was erased");
}

namespace {
constexpr auto kAnswerBound = std::chrono::seconds(120);
}  // namespace

Question::Question(const std::string& text) : until_(std::chrono::steady_clock::now() + kAnswerBound) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::optional<Outcome> Question::Read() {
  if (!ReadAnswer(&answer_)) return std::nullopt;
  return Answered(answer_);
}

Outcome Question::Unanswered() { return Failed(error_code::kDeclined, "no answer: nothing was erased"); }

Outcome Ask(const std::string& text) {
  Question question(text);
  for (;;) {
    if (Interrupted()) return Failed(error_code::kInterrupted, "interrupted");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(question.until() - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return Question::Unanswered();
    os::InputState in = os::InputState::kQuiet;
    os::Wait({}, std::min<long long>(left, 1000) * 1'000'000, nullptr, &in);
    if (in != os::InputState::kQuiet)
      if (std::optional<Outcome> answer = question.Read()) return *answer;
  }
}

}  // namespace cli
