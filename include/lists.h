// Lists: construction and the services that the list functions, subscripts,
// sorting and copying build on; and the random draw shared by ?x.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// Makes a list of the n descriptors that follow the one at `slot` and stores
// it in `slot`. False after raising the pending storage error (converted to
// failure).
bool make_list(uint32_t n, addr_t slot);

// The element block and slot holding element p of a list; false when p is 0
// or beyond the list's size. A position near the last one located in the
// same list (of the last four lists searched) is found from there, others
// from the nearer end of the chain or, for a list searched far and often,
// through an index of its blocks. It allocates nothing in the arena (so it
// never collects) and raises no error.
bool list_locate(addr_t list, uint32_t p, addr_t* elem_block, uint32_t* slot);

// x[k] on a list by an integer, for the instruction loop to do itself:
// k > 0 counts from the front, k <= 0 from the back (-1 is the last element;
// 0, the place after it, names no element). Returns the arena address of
// element k's slot and sets *elem_block to the element block holding it, so
// that make_variable_into_block(*elem_block, slot) is the variable x[k]
// produces; 0 when the list has no element k, where x[k] fails. Like
// list_locate it neither collects nor raises an error, so raw pointers stay
// good across it; the address itself holds until the next allocation.
addr_t list_element(addr_t list, int32_t k, addr_t* elem_block);

// A new list of the n elements of `list` from element i on, in one element
// block (8 slots when n is 0). False with the pending storage error set.
bool list_section_copy(const Descriptor& list, uint32_t i, uint32_t n, Descriptor* out);

// A new list of n elements in one element block of exactly `slots` slots,
// all null. False with the pending storage error set.
bool list_with_block(uint32_t n, uint32_t slots, Descriptor* out);

// The random number generator behind &random: each draw advances the seed
// and yields a real in [0, 1).
double random_draw();
// A draw over n items: an index from 0 to n - 1.
uint32_t random_index(uint32_t n);

}  // namespace tarn
