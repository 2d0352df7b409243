// The process's peak resident size, for benchmarks that report memory.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// The peak resident size since the last resetPeakRss().
inline long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Forgets the peak so far (the directory's set-up text, earlier benchmarks),
// after handing memory freed since back to the system.
inline void resetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace bench
