#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "update/supervisor.hpp"

namespace kovi {

// The run mode the command line asks for: the supervisor's, or nothing
// for the service.
std::optional<SupervisorCommand> supervisorMode(std::span<char* const> argv);

// The two commands, each the one argument, spelt exactly: "--help" prints
// the usage, "--forget-phones" forgets every remembered phone. Their exit
// status, or nothing for any other command line (the service's).
std::optional<int> commandMode(std::span<char* const> argv);

// The service's start-up steps, then HTTP until it fails. Returns the exit status.
int runService();

}  // namespace kovi
