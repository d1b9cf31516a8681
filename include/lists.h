// Lists built by the interpreter and other subsystems.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// Makes a list of the n descriptors that follow the one at `slot` and stores
// it in `slot`. False after raising the pending storage error (converted to
// failure).
bool make_list(uint32_t n, addr_t slot);

}  // namespace tarn
