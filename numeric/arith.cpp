// The arithmetic operators on integers, large integers and reals, the
// numeric comparisons, and the range generator i to j by k.
#include <cfloat>
#include <cmath>
#include <csignal>

#include "arith.h"
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "large.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

// How the two operands of a binary operator were classified.
enum OperandClass { CLASS_INTEGER, CLASS_LARGE, CLASS_REAL, CLASS_ERROR };

struct Operands {
  int32_t i, j;  // CLASS_INTEGER
  double x, y;   // CLASS_REAL
};

// args[i] as a real, after error 102 when it is not numeric. A real that is
// not finite (only damaged icode holds one) is an invalid operation.
bool real_operand(Descriptor* args, int i, double* x) {
  if (!arg_real(args, i, x)) return false;
  if (!std::isfinite(*x)) arithmetic_fault();
  return true;
}

// Both operands as 32-bit integers; else both as integers or large integers
// (then replacing args[1] and args[2]); else both as reals, raising error 102
// for the first that is not numeric.
OperandClass classify(Descriptor* args, Operands* o) {
  if (to_exact_integer(args[1], &o->i) && to_exact_integer(args[2], &o->j)) return CLASS_INTEGER;
  if (to_any_integer(args[1], &args[1]) && to_any_integer(args[2], &args[2])) return CLASS_LARGE;
  if (!real_operand(args, 1, &o->x)) return CLASS_ERROR;
  if (!real_operand(args, 2, &o->y)) return CLASS_ERROR;
  return CLASS_REAL;
}

// A real result; an infinity or a NaN is a trapped real overflow or invalid
// operation.
int real_result(Descriptor* args, double x) {
  if (!std::isfinite(x)) arithmetic_fault();
  return produce_real(args, x);
}

// The outcome of a large-integer routine already written into args[0].
int large_result(bool ok) {
  if (ok) return STATUS_SUCCEED;
  return raise_pending_error();
}

using LargeOp = bool (*)(const Descriptor&, const Descriptor&, Descriptor*);
using OverflowOp = bool (*)(int32_t, int32_t, int32_t*);

// +, - and *: 32 bits while the result fits, large integers beyond.
int additive(Descriptor* args, OverflowOp int_op, LargeOp large_op, double (*real_op)(double, double)) {
  Operands o;
  switch (classify(args, &o)) {
    case CLASS_INTEGER: {
      int32_t r;
      if (!int_op(o.i, o.j, &r)) {
        args[0] = make_int(r);
        return STATUS_SUCCEED;
      }
      Roots<2> roots;
      roots[0] = make_int(o.i);
      roots[1] = make_int(o.j);
      return large_result(large_op(roots[0], roots[1], &args[0]));
    }
    case CLASS_LARGE: return large_result(large_op(args[1], args[2], &args[0]));
    case CLASS_REAL: return real_result(args, real_op(o.x, o.y));
    default: return STATUS_FAIL;
  }
}

// Numeric comparison: produces the right operand, as the number compared.
template <typename Holds>
int compare(Descriptor* args, Holds holds) {
  Operands o;
  switch (classify(args, &o)) {
    case CLASS_INTEGER:
      if (!holds(o.i < o.j ? -1 : o.i > o.j ? 1 : 0)) return STATUS_FAIL;
      args[0] = make_int(o.j);
      return STATUS_SUCCEED;
    case CLASS_LARGE:
      if (!holds(large_compare(args[1], args[2]))) return STATUS_FAIL;
      args[0] = args[2];
      return STATUS_SUCCEED;
    case CLASS_REAL:
      if (!holds(o.x < o.y ? -1 : o.x > o.y ? 1 : 0)) return STATUS_FAIL;
      return real_result(args, o.y);
    default: return STATUS_FAIL;
  }
}

// Real-to-integer power by repeated squaring.
int real_integer_power(Descriptor* args, double x, int64_t n) {
  if (x == 0.0 && n <= 0) {
    run_error(204);
    return STATUS_FAIL;
  }
  if (n < 0) {
    x = 1.0 / x;
    n = -n;
  }
  double r = 1.0;
  while (n > 0) {
    if (n & 1) r *= x;
    n >>= 1;
    if (n > 0) x *= x;
    if (!std::isfinite(r) || !std::isfinite(x)) arithmetic_fault();
  }
  return real_result(args, r);
}

// x ^ n for integers and large integers.
int integer_power(Descriptor* args, const Descriptor& x, const Descriptor& n) {
  bool n_negative = large_compare(n, make_int(0)) < 0;
  bool n_odd = is_int(n) ? (n.val & 1) : (large_first_digit(block_of(n))[large_digit_count(block_of(n)) - 1] & 1);
  if (is_int(x)) {
    int32_t b = int32_t(x.val);
    if (b == 0 && (n_negative || (is_int(n) && n.val == 0))) {
      run_error(204);
      return STATUS_FAIL;
    }
    if (n_negative) {
      args[0] = make_int(b == 1 ? 1 : b == -1 ? (n_odd ? -1 : 1) : 0);
      return STATUS_SUCCEED;
    }
  }
  return large_result(large_power(x, n, &args[0]));
}

}  // namespace

void arithmetic_fault() {
  // With the core-dump setting the signal's default handling applies, as
  // for a fault of the processor itself.
  if (core_dump_mode) {
    std::signal(SIGFPE, SIG_DFL);
    std::raise(SIGFPE);
  }
  run_error_fatal(204);
}

int op_plus(int, Descriptor* args) {
  return additive(args, add_with_overflow, large_add, [](double a, double b) { return a + b; });
}

int op_minus(int, Descriptor* args) {
  return additive(args, subtract_with_overflow, large_subtract,
                  [](double a, double b) { return a - b; });
}

int op_mult(int, Descriptor* args) {
  return additive(args, multiply_with_overflow, large_multiply,
                  [](double a, double b) { return a * b; });
}

int op_div(int, Descriptor* args) {
  Operands o;
  switch (classify(args, &o)) {
    case CLASS_INTEGER:
      if (o.j == 0) arithmetic_fault();
      if (o.i == INT32_MIN && o.j == -1) {
        args[0] = make_int(o.i);
        return large_result(copy_large(args[0], false, &args[0]));
      }
      args[0] = make_int(o.i / o.j);
      return STATUS_SUCCEED;
    case CLASS_LARGE: return large_result(large_divide(args[1], args[2], &args[0]));
    case CLASS_REAL:
      if (o.y == 0.0) arithmetic_fault();
      return real_result(args, o.x / o.y);
    default: return STATUS_FAIL;
  }
}

int op_mod(int, Descriptor* args) {
  Operands o;
  switch (classify(args, &o)) {
    case CLASS_INTEGER:
      if (o.j == 0) {
        run_error_int(202, 0);
        return STATUS_FAIL;
      }
      args[0] = make_int(o.j == -1 ? 0 : o.i % o.j);
      return STATUS_SUCCEED;
    case CLASS_LARGE: return large_result(large_remainder(args[1], args[2], &args[0]));
    case CLASS_REAL: {
      if (o.y == 0.0) arithmetic_fault();
      double q = std::trunc(o.x / o.y);
      // Past the real range the quotient is lost but the remainder is not:
      // fmod gives it exactly, with the sign of x.
      if (!std::isfinite(q)) return real_result(args, std::fmod(o.x, o.y));
      double r = o.x - q * o.y;
      if (o.x < 0 && r > 0) r -= std::fabs(o.y);
      if (o.x >= 0 && r < 0) r += std::fabs(o.y);
      return real_result(args, r);
    }
    default: return STATUS_FAIL;
  }
}

int op_neg(int, Descriptor* args) {
  int32_t i, r;
  if (to_exact_integer(args[1], &i)) {
    if (!negate_with_overflow(i, &r)) {
      args[0] = make_int(r);
      return STATUS_SUCCEED;
    }
    args[0] = make_int(i);
    return large_result(copy_large(args[0], false, &args[0]));
  }
  if (to_any_integer(args[1], &args[1])) {
    bool negative = block<LargeIntBlock>(block_of(args[1]))->sign != 0;
    return large_result(copy_large(args[1], !negative, &args[0]));
  }
  double x;
  if (!real_operand(args, 1, &x)) return STATUS_FAIL;
  return real_result(args, -x);
}

int op_number(int, Descriptor* args) {
  int32_t i;
  if (to_exact_integer(args[1], &i)) {
    args[0] = make_int(i);
    return STATUS_SUCCEED;
  }
  if (to_any_integer(args[1], &args[0])) return STATUS_SUCCEED;
  double x;
  if (!real_operand(args, 1, &x)) return STATUS_FAIL;
  return real_result(args, x);
}

int op_power(int, Descriptor* args) {
  if (to_any_integer(args[2], &args[2])) {
    if (to_any_integer(args[1], &args[1])) return integer_power(args, args[1], args[2]);
    double x;
    if (!real_operand(args, 1, &x)) return STATUS_FAIL;
    if (is_int(args[2])) return real_integer_power(args, x, int32_t(args[2].val));
    // A large exponent: beyond the real range unless the base is 0 or of
    // magnitude 1.
    bool negative = block<LargeIntBlock>(block_of(args[2]))->sign != 0;
    if (x == 0.0 && negative) {
      run_error(204);
      return STATUS_FAIL;
    }
    return real_result(args, std::pow(x, large_to_real(args[2])));
  }
  double x, y;
  if (!real_operand(args, 1, &x)) return STATUS_FAIL;
  if (!real_operand(args, 2, &y)) return STATUS_FAIL;
  if (x == 0.0 && y < 0.0) {
    run_error(204);
    return STATUS_FAIL;
  }
  if (x < 0.0) {
    run_error(206);
    return STATUS_FAIL;
  }
  double r = std::pow(x, y);
  if (r > DBL_MAX) r = DBL_MAX;
  if (r < DBL_MIN) r = 0.0;
  return real_result(args, r);
}

int op_numeq(int, Descriptor* args) {
  return compare(args, [](int c) { return c == 0; });
}
int op_numne(int, Descriptor* args) {
  return compare(args, [](int c) { return c != 0; });
}
int op_numlt(int, Descriptor* args) {
  return compare(args, [](int c) { return c < 0; });
}
int op_numle(int, Descriptor* args) {
  return compare(args, [](int c) { return c <= 0; });
}
int op_numgt(int, Descriptor* args) {
  return compare(args, [](int c) { return c > 0; });
}
int op_numge(int, Descriptor* args) {
  return compare(args, [](int c) { return c >= 0; });
}

int op_toby(int, Descriptor* args) {
  int32_t bounds[3];
  for (int k = 1; k <= 3; ++k)
    if (!arg_integer(args, k, &bounds[k - 1])) return STATUS_FAIL;
  int32_t to = bounds[1], by = bounds[2];
  if (by == 0) {
    run_error_int(211, 0);
    return STATUS_FAIL;
  }
  // In 64 bits, so that a step past the 32-bit range ends the sequence.
  for (int64_t i = bounds[0]; by > 0 ? i <= to : i >= to; i += by) {
    args[0] = make_int(int32_t(i));
    int status = suspend(args);
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

}  // namespace tarn
