// Sets and tables as the other structure operations see them: subscripts,
// element generation, random selection, traversal for sorting, and copying.
#pragma once
#include "descriptor.h"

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
// The members of a set, or the keys and (in `values`, when not null) the
// values of a table, as new lists in traversal order. False with the pending
// storage error set.
bool hashed_members(const Descriptor& s, Descriptor* keys, Descriptor* values);
// A copy of a set or table with elements of its own.
bool hashed_copy(const Descriptor& s, Descriptor* result);

}  // namespace tarn
