#include "tools/os/utf8_args.h"

namespace cli::os {

// Arguments here are the bytes given, UTF-8 in every locale the tools support.
Utf8Args::Utf8Args(int*, char***) {}

}  // namespace cli::os
