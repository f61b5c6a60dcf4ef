// Windows caps no handles the way POSIX systems cap descriptors: nothing to
// raise and nothing to count.
#include "tools/os/descriptors.h"

namespace cli::os {

void RaiseDescriptorLimit() {}

std::optional<Descriptors> CountDescriptors() { return std::nullopt; }

}  // namespace cli::os
