// The command line's Windows forms name the shared UTF-8 and UTF-16 helpers
// in their own namespace.
#pragma once

#include "ferro/wide_win32.h"

namespace cli::os {

using ferro::SystemText;
using ferro::Utf8;
using ferro::Wide;

}  // namespace cli::os
