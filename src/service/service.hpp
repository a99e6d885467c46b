#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kovi {

struct SupervisorArgs {
  int64_t pid = 0;  // 0 when the text is not a decimal integer
  std::string version;
};

// Supervisor mode: at least three arguments, the first exactly
// "--kovi-supervise". Anything else starts the service.
std::optional<SupervisorArgs> supervisorMode(std::span<char* const> argv);

// The service's start-up steps, then HTTP until it fails. Returns the exit status.
int runService();

}  // namespace kovi
