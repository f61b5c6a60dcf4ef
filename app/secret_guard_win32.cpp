#include <windows.h>

#include "app/secret_guard.h"

void GuardSecretsOfProcess() {
  // Windows has no flag that forbids dumps; what it offers is to keep a crash
  // from opening the error-reporting dialog, through which a dump holding the
  // password would be sent: the process then ends quietly. Bits inherited stay.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}
