// Strings: the one-character strings, the remembered arguments of map, and
// the routines of the string functions (construction, scanning, analysis).
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// A string of length 1 holding character c, pointing into a static table of
// the 256 characters (each at the offset of its own code); uses no string
// space.
Descriptor one_char_string(unsigned c);

// The second and third arguments of the call of map that last built its
// table, as they were passed (before conversion); null until the first call.
// Collector roots, so what they designate is never reused while remembered.
extern Descriptor map_remembered_from;
extern Descriptor map_remembered_to;

// Construction (fixed form unless noted).
int fn_center(int nargs, Descriptor* args);
int fn_left(int nargs, Descriptor* args);
int fn_right(int nargs, Descriptor* args);
int fn_repl(int nargs, Descriptor* args);
int fn_reverse(int nargs, Descriptor* args);
int fn_trim(int nargs, Descriptor* args);
int fn_map(int nargs, Descriptor* args);
int fn_detab(int nargs, Descriptor* args);  // counted form
int fn_entab(int nargs, Descriptor* args);  // counted form

// Scanning: generators of one result that restore &pos when resumed (move,
// tab) and a test (pos).
int fn_move(int nargs, Descriptor* args);
int fn_tab(int nargs, Descriptor* args);
int fn_pos(int nargs, Descriptor* args);

// Analysis: any, many and match produce one position; find, upto and bal
// generate positions.
int fn_any(int nargs, Descriptor* args);
int fn_many(int nargs, Descriptor* args);
int fn_match(int nargs, Descriptor* args);
int fn_find(int nargs, Descriptor* args);
int fn_upto(int nargs, Descriptor* args);
int fn_bal(int nargs, Descriptor* args);

}  // namespace tarn
