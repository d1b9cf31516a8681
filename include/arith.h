// Integer arithmetic with overflow detection: the 32-bit primitives on which
// the arithmetic operators rest. Each gives the result and whether the exact
// result lay outside [-2147483648, 2147483647]; on overflow the result is 0.
#pragma once
#include <cstdint>

namespace tarn {

inline bool add_with_overflow(int32_t a, int32_t b, int32_t* r) {
  if (__builtin_add_overflow(a, b, r)) {
    *r = 0;
    return true;
  }
  return false;
}

inline bool subtract_with_overflow(int32_t a, int32_t b, int32_t* r) {
  if (__builtin_sub_overflow(a, b, r)) {
    *r = 0;
    return true;
  }
  return false;
}

inline bool multiply_with_overflow(int32_t a, int32_t b, int32_t* r) {
  if (__builtin_mul_overflow(a, b, r)) {
    *r = 0;
    return true;
  }
  return false;
}

// An arithmetic fault: real overflow, division by zero or an invalid real
// operation, and integer division by zero. Ends the program with error 204
// (never converted to failure); with the core-dump setting the default
// handling of the arithmetic-fault signal applies instead.
[[noreturn]] void arithmetic_fault();

inline bool negate_with_overflow(int32_t a, int32_t* r) {
  if (a == INT32_MIN) {
    *r = 0;
    return true;
  }
  *r = -a;
  return false;
}

}  // namespace tarn
