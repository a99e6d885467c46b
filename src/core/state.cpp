#include "core/state.hpp"

namespace kovi {

std::string pairingToken;
bool controlEnabled = false;

}  // namespace kovi
