#pragma once
// Self-update hooks called by the entry and the dispatcher.
#include <cstdint>
#include <string>

namespace kovi {

void adoptUpdateToken();
void cleanupAfterUpdate();
void startUpdateTask();  // first check after 3 s, then every 15 minutes
void applyUpdate();
void runSupervisor(int64_t pid, const std::string& version);

}  // namespace kovi
