// The exit codes of bootkiv-cli's commands.
#pragma once

namespace cli {

enum ExitCode { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

}  // namespace cli
