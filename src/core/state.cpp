#include "core/state.hpp"

namespace kovi {

PairingToken pairingToken;
bool controlEnabled = false;

}  // namespace kovi
