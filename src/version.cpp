// The version text of one program build (KOVI_VERSION in CMake).
#include "core/state.hpp"

namespace kovi {

const std::string_view appVersion = KOVI_VERSION_TEXT;

}  // namespace kovi
