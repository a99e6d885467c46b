#pragma once
// What a load test needs around the program: room for the thousands of
// connections it holds, and the program's threads and memory as the kernel
// counts them.
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kovi::test {

// A number of /proc/<pid>/status ("Threads", "VmRSS" in kB); -1 when absent.
inline long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// This process's descriptor limit raised to 8192, or as far as it may go.
inline bool raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace kovi::test
