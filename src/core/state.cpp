#include "core/state.hpp"

namespace kovi {

std::string pairingToken;

}  // namespace kovi
