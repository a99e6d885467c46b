// Picks the run mode; everything else lives in the subsystems.
#include <span>

#include "core/state.hpp"
#include "core/token.hpp"
#include "service/service.hpp"
#include "update/update.hpp"

int main(int argc, char** argv) {
  kovi::pairingToken = kovi::newToken();
  if (auto supervise = kovi::supervisorMode(std::span(argv, static_cast<size_t>(argc)))) {
    kovi::runSupervisor(supervise->pid, supervise->version);
    return 0;
  }
  if (auto status = kovi::commandMode(std::span(argv, static_cast<size_t>(argc)))) return *status;
  return kovi::runService();
}
