#include <sys/prctl.h>

#include "app/secret_guard.h"

void GuardSecretsOfProcess() {
  // From the first digit on, no core dump and no other process's debugger may
  // read the password out of this process.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
