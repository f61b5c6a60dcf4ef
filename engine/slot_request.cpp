/*
 * Sends a request for one slot and lets whichever comes first, the matching answer or the
 * deadline, end it.
 */
#include "engine/slot_request.h"

#include "engine/engine_services.h"

SlotRequest::SlotRequest(EngineServices& services, EngineJob job, uint8_t code, int64_t answerMs)
    : services_(services), job_(job), code_(code), answerMs_(answerMs) {}

void SlotRequest::Start(unsigned slot) {
  services_.StartJob(job_);
  pending_ = true;
  slot_ = slot;
  const uint8_t request[] = {code_, uint8_t(slot)};
  services_.Send(request, sizeof request);
  deadline_.ArmMs(answerMs_);
}

bool SlotRequest::TakeAnswer(uint8_t slot) {
  // An answer for another slot leaves the request pending and its deadline armed.
  if (!pending_ || slot != slot_) return false;
  pending_ = false;
  deadline_.Disarm();
  return true;
}

bool SlotRequest::TakeExpiry() {
  if (!pending_ || !deadline_.Expired()) return false;
  pending_ = false;
  deadline_.Disarm();
  return true;
}
