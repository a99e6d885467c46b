// The version text of one program build (KOVI_VERSION in CMake), and the
// update key it trusts (KOVI_UPDATE_PUBKEY), and whether it updates itself
// (KOVI_SELF_UPDATE).
#include "core/state.hpp"
#include "update/signature.hpp"
#include "update/update.hpp"

#ifndef KOVI_UPDATE_PUBKEY_TEXT
#define KOVI_UPDATE_PUBKEY_TEXT ""
#endif
#ifndef KOVI_SELF_UPDATE_BUILT
#define KOVI_SELF_UPDATE_BUILT 1
#endif

namespace kovi {

const std::string_view appVersion = KOVI_VERSION_TEXT;
const std::string_view updateKeyText = KOVI_UPDATE_PUBKEY_TEXT;
bool selfUpdate = KOVI_SELF_UPDATE_BUILT;

}  // namespace kovi
