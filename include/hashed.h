// Sets and tables as the other structure operations see them: subscripts,
// element generation, random selection, traversal for sorting, and copying.
#pragma once
#include "descriptor.h"
#include "roots.h"

namespace tarn {

// x[k] for a table x (args[1], possibly a variable; args[2] the key): the
// element's value variable, or a table element trapped variable for a key
// not present. Operator protocol.
int hashed_subscript(Descriptor* args);
// !s for a set (its members) or a table (its value variables); operator
// protocol, a generator.
int hashed_bang(Descriptor* args, const Descriptor& s);
// ?s for a set or table (a random member, or a random value variable).
int hashed_random(Descriptor* args, const Descriptor& s);
// The members of a set, or the keys of a table, as a new list in set walk
// order (segments upward, slots of a segment from the highest down, chains
// in order), in one element block of exactly as many slots as elements.
// False with the pending storage error set.
bool hashed_members(const Descriptor& s, Descriptor* keys);
// A copy of a set or table with elements of its own.
bool hashed_copy(const Descriptor& s, Descriptor* result);

// A copy with block space reserved for `extra` more elements, shrunk when
// sparse. False with the pending storage error set.
bool hashed_copy_with_room(const Descriptor& s, uint32_t extra, Descriptor* result);

// The value a table element trapped variable yields when read.
Descriptor table_element_value(addr_t tv);
// Assignment through a table element trapped variable: updates the element
// of an equivalent key, or turns the trapped variable into the element.
void assign_table_element(const Descriptor& x, const Descriptor& v);

// Builds a set by adding members through one spare element block, so that a
// member is copied into a block already allocated and no allocation falls
// between a lookup and the insertion it decides.
class SetBuilder {
 public:
  // Takes a set just made by hash_alloc. False with the pending storage
  // error set.
  bool start(addr_t set);
  // Adds the member unless an equivalent one is present. False with the
  // pending storage error set.
  bool add(const Descriptor& member, uint32_t hash);
  // Releases the spare; the set built.
  Descriptor finish();
  addr_t set() { return roots_[0].val; }

 private:
  Roots<2> roots_;  // the set and the spare
};

}  // namespace tarn
