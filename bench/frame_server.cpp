// The service's route table on port 8765 with a token from the command line,
// for benchmarks while the program itself does not print its token.
#include <cstdio>

#include "core/router.hpp"
#include "core/server.hpp"
#include "core/state.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kovi::pairingToken = argv[1];
  std::fprintf(stderr, "%s\n", kovi::serve("0.0.0.0", kovi::listenPort, kovi::mux()).c_str());
  return 1;
}
