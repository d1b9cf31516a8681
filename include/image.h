// Images of values: the printable texts that show a value's type and
// content, written to a stream for error reports, traces and display, or
// built as a string by the function image.
#pragma once
#include <cstdio>

#include "descriptor.h"

namespace tarn {

// Writes the image of d to f, abbreviating long strings, csets and lists.
// Callers pass depth 0; the elements of lists and the fields of records are
// shown at depth + 1, where lists and records appear only by their sizes.
// Variables and trapped variables are shown too. Allocates nothing in the
// regions and never fails.
void outimage(std::FILE* f, const Descriptor& d, int depth);

// Stores in *result a new string holding the image of d, unabbreviated and
// showing structures by their headers. False with a pending error: 123 for
// a value Tarn code cannot see, or the allocator's storage error.
bool build_image(const Descriptor& d, Descriptor* result);

// The keyword name of a cset whose members are exactly those of &cset,
// &ascii, &letters, &lcase, &ucase or &digits, or null. Counts and stores
// the cset's size if it is not known yet.
const char* cset_name(addr_t cset);

// The escaped form of character ch inside an image whose quote character is
// quote (0: none): 1, 2 or 4 characters written to out, and their number.
int escape_char(unsigned ch, int quote, char out[4]);

}  // namespace tarn
