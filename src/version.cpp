// The version text of one program build (KOVI_VERSION in CMake), and the
// update key it trusts (KOVI_UPDATE_PUBKEY).
#include "core/state.hpp"
#include "update/signature.hpp"

#ifndef KOVI_UPDATE_PUBKEY_TEXT
#define KOVI_UPDATE_PUBKEY_TEXT ""
#endif

namespace kovi {

const std::string_view appVersion = KOVI_VERSION_TEXT;
const std::string_view updateKeyText = KOVI_UPDATE_PUBKEY_TEXT;

}  // namespace kovi
