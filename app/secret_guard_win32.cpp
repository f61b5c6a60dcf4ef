#include <windows.h>

#include "app/secret_guard.h"

void GuardSecretsOfProcess() {
  // Windows has no flag that forbids dumps; what it writes of its own accord is
  // the crash report, whose dump would hold the password: without the fault
  // dialog a crash ends the process quietly instead. Bits inherited are kept.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}
