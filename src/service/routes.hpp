#pragma once
#include "core/router.hpp"

namespace kovi {

// The program's route table.
Router mux();

}  // namespace kovi
