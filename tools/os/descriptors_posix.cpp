#include <dirent.h>
#include <sys/resource.h>

#include "tools/os/descriptors.h"

namespace cli::os {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<Descriptors> CountDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  Descriptors d;
  d.limit = static_cast<size_t>(limit.rlim_cur);
  DIR* folder = opendir("/dev/fd");
  if (!folder) return std::nullopt;
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++d.open;
  closedir(folder);
  // The listing's own descriptor was among them.
  if (d.open > 0) --d.open;
  return d;
}

}  // namespace cli::os
