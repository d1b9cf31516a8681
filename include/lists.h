// Lists built by the interpreter and other subsystems.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// Makes a list of the n descriptors that follow the one at `slot` and stores
// it in `slot`. False after raising the pending storage error (converted to
// failure).
bool make_list(uint32_t n, addr_t slot);

// The element block and slot holding element p (1 <= p <= size) of a list.
bool list_locate(addr_t list, uint32_t p, addr_t* elem_block, uint32_t* slot);

// A new list of the n elements of `list` from element i on. False with the
// pending storage error set.
bool list_section_copy(const Descriptor& list, uint32_t i, uint32_t n, Descriptor* out);

}  // namespace tarn
