// The self-update is not built yet: each hook does what its first step does
// when no update is known, which is nothing.
#include "update/update.hpp"

namespace kovi {

void adoptUpdateToken() {}
void cleanupAfterUpdate() {}
void startUpdateTask() {}
void applyUpdate() {}
void runSupervisor(int64_t, const std::string&) {}

}  // namespace kovi
