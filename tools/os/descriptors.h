// The process's descriptors, where the system caps them: a run over many
// recorders admits sessions while they are left (each holds several: its
// socket, its worker's wake-ups, the file it sends).
#pragma once

#include <cstddef>
#include <optional>

namespace cli::os {

// Raises the cap on open descriptors to the most the system allows this user.
void RaiseDescriptorLimit();

// The cap and the descriptors open now; nothing where there is no such cap
// (Windows: its handles are bounded by memory alone).
struct Descriptors {
  size_t limit = 0;
  size_t open = 0;
};
std::optional<Descriptors> CountDescriptors();

}  // namespace cli::os
