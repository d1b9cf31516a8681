// Type conversions: between integers, large integers, reals, strings and
// csets, the grammar of numeric strings, and the texts of numbers and csets.
//
// Every routine takes a dereferenced value and reports success or failure; it
// never raises an error for a value that does not convert (the caller picks
// the error). Running out of storage while a conversion allocates ends the
// program with the allocator's error, except in to_truncated_integer. The
// result may be written over the argument (to_string(args[1], &args[1])).
#pragma once
#include <cstdint>

#include "arena.h"
#include "descriptor.h"

namespace tarn {

// A conversion buffer: 257 bytes in the arena, so that a qualifier can point
// into it. Routines declare one on their own stack; a text built in it is
// valid only while the buffer lives and must never be stored in a variable
// or a structure. Layouts: an integer's text ends at byte 255 with a NUL at
// byte 256; a real's text starts at byte 1; a cset's text starts at byte 0
// and is followed by a NUL.
constexpr uint32_t CONVERSION_BUFFER_SIZE = 257;

class ConversionBuffer {
 public:
  ConversionBuffer();
  ~ConversionBuffer();
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;
  addr_t addr() const { return addr_; }
  char* chars() const { return reinterpret_cast<char*>(host_ptr(addr_)); }

 private:
  uint32_t slot_;
  addr_t addr_;
};

// A cset block outside the regions, for to_cset_in and default_cset_in: the
// cset of a string argument is built here instead of in the block region.
// Same lifetime rule as a conversion buffer.
class CsetBuffer {
 public:
  CsetBuffer();
  ~CsetBuffer();
  CsetBuffer(const CsetBuffer&) = delete;
  CsetBuffer& operator=(const CsetBuffer&) = delete;
  addr_t block() const { return addr_; }

 private:
  uint32_t slot_;
  addr_t addr_;
};

// The outcome of parse_numeric_string. A large integer's block is not rooted:
// the caller puts it in a descriptor before it next allocates.
struct NumericValue {
  TypeCode type;  // TC_INTEGER, TC_LARGE_INT or TC_REAL
  union {
    int32_t integer;
    addr_t large;
    double real;
  };
};

// Parses a string as a number: blanks, an optional sign, then a radix
// literal (16rff), or decimal digits with an optional fraction and exponent,
// then blanks. False when the string is not numeric.
bool parse_numeric_string(const Descriptor& s, NumericValue* out);

bool to_real(const Descriptor& d, double* out);
// Integers; reals in [-2147483648.0, 2147483647.0], truncated; strings and
// csets denoting either. Fails for large integers.
bool to_integer(const Descriptor& d, int32_t* out);
// Integers and strings or csets denoting an integer; no reals.
bool to_exact_integer(const Descriptor& d, int32_t* out);
// An integer or large-integer descriptor; no reals.
bool to_any_integer(const Descriptor& d, Descriptor* out);
// Like to_any_integer, also taking reals truncated toward zero; fails for a
// real that is not finite, and, with the pending error set, when the large
// integer cannot be allocated.
bool to_truncated_integer(const Descriptor& d, Descriptor* out);
// A new real block.
bool to_real_value(const Descriptor& d, Descriptor* out);
// A routine's result: a new real x in args[0]. Without room for it, the
// allocator's pending error is raised and the routine fails; an x that is
// not finite (an overflow or invalid operation) is run-time error 204.
int produce_real(Descriptor* args, double x);
// An integer or large integer if the value is one, otherwise a new real.
bool to_numeric(const Descriptor& d, Descriptor* out);

// A string in the string region (a string argument is returned unchanged).
bool to_string(const Descriptor& d, Descriptor* out);
// Integers, reals and csets are written into buf; large integers go to the
// string region; a string argument is returned unchanged.
bool to_string_in(const Descriptor& d, Descriptor* out, ConversionBuffer& buf);
// A string in the string region ending in a NUL that its length counts.
bool to_nul_string(const Descriptor& d, Descriptor* out);
// A cset argument unchanged, otherwise a new cset block.
bool to_cset(const Descriptor& d, Descriptor* out);
// A cset argument unchanged, otherwise the cset filled into cs.
bool to_cset_in(const Descriptor& d, Descriptor* out, CsetBuffer& cs);

// The absolute position (1..length+1) of position p in a string of the
// length; 0 and negative positions count from the end. False when p is
// outside -length..length+1.
bool to_position(int32_t p, int32_t length, int32_t* out);

// Defaulting forms: a null argument stands for the default.
bool default_integer(const Descriptor& d, int32_t dflt, int32_t* out);
bool default_string_in(const Descriptor& d, const Descriptor& dflt, Descriptor* out,
                       ConversionBuffer& buf);
// dflt is a cset block; the result is a cset descriptor for it.
bool default_cset_in(const Descriptor& d, addr_t dflt, Descriptor* out, CsetBuffer& cs);

// Texts in a conversion buffer, as qualifiers into it. A real that is not
// finite is "inf", "-inf" or "nan".
Descriptor format_integer(int32_t i, ConversionBuffer& buf);
Descriptor format_real(double x, ConversionBuffer& buf);
// The members of the cset block in increasing code order.
Descriptor format_cset(addr_t cset, ConversionBuffer& buf);

}  // namespace tarn
