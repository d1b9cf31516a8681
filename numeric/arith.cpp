// Arithmetic and numeric comparison on integers and reals, and the range
// generator i to j by k.
#include <cmath>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "interp.h"
#include "operators.h"
#include "storage.h"

namespace tarn {

namespace {

// A numeric operand: an integer or a real.
struct Number {
  bool is_real;
  int32_t i;
  double r;
  double as_real() const { return is_real ? r : double(i); }
};

bool numeric_operand(const Descriptor& d, Number* n) {
  Descriptor v;
  if (!to_numeric(d, &v)) {
    run_error(102, d);
    return false;
  }
  if (v.tag == TAG_INTEGER) {
    *n = {false, int32_t(v.val), 0};
    return true;
  }
  if (v.tag == TAG_REAL) {
    *n = {true, 0, real_value(v.val)};
    return true;
  }
  // Large integers get their own arithmetic.
  run_error(203, d);
  return false;
}

int real_result(Descriptor* args, double x) {
  addr_t blk = alloc_real(x);
  if (!blk) {
    run_error(0);
    return STATUS_FAIL;
  }
  args[0] = make_block_value(TC_REAL, blk);
  return STATUS_SUCCEED;
}

int int_result(Descriptor* args, int64_t x) {
  if (x < INT32_MIN || x > INT32_MAX) {
    run_error(203);
    return STATUS_FAIL;
  }
  args[0] = make_int(int32_t(x));
  return STATUS_SUCCEED;
}

template <typename IntOp, typename RealOp>
int binary(Descriptor* args, IntOp int_op, RealOp real_op) {
  Number a, b;
  if (!numeric_operand(args[1], &a) || !numeric_operand(args[2], &b)) return STATUS_FAIL;
  if (a.is_real || b.is_real) return real_result(args, real_op(a.as_real(), b.as_real()));
  return int_op(args, a.i, b.i);
}

// Numeric comparison: produces the right operand, as a number.
template <typename Cmp>
int compare(Descriptor* args, Cmp cmp) {
  Number a, b;
  if (!numeric_operand(args[1], &a) || !numeric_operand(args[2], &b)) return STATUS_FAIL;
  bool holds = a.is_real || b.is_real ? cmp(a.as_real(), b.as_real()) : cmp(a.i, b.i);
  if (!holds) return STATUS_FAIL;
  if (b.is_real) return real_result(args, b.r);
  args[0] = make_int(b.i);
  return STATUS_SUCCEED;
}

}  // namespace

int op_plus(int, Descriptor* args) {
  return binary(
      args, [](Descriptor* r, int32_t a, int32_t b) { return int_result(r, int64_t(a) + b); },
      [](double a, double b) { return a + b; });
}

int op_minus(int, Descriptor* args) {
  return binary(
      args, [](Descriptor* r, int32_t a, int32_t b) { return int_result(r, int64_t(a) - b); },
      [](double a, double b) { return a - b; });
}

int op_mult(int, Descriptor* args) {
  return binary(
      args, [](Descriptor* r, int32_t a, int32_t b) { return int_result(r, int64_t(a) * b); },
      [](double a, double b) { return a * b; });
}

int op_div(int, Descriptor* args) {
  Number a, b;
  if (!numeric_operand(args[1], &a) || !numeric_operand(args[2], &b)) return STATUS_FAIL;
  if (!a.is_real && !b.is_real) {
    if (b.i == 0) {
      run_error(201, args[2]);
      return STATUS_FAIL;
    }
    return int_result(args, int64_t(a.i) / b.i);
  }
  if (b.as_real() == 0.0) {
    run_error(204);
    return STATUS_FAIL;
  }
  return real_result(args, a.as_real() / b.as_real());
}

int op_mod(int, Descriptor* args) {
  Number a, b;
  if (!numeric_operand(args[1], &a) || !numeric_operand(args[2], &b)) return STATUS_FAIL;
  if (!a.is_real && !b.is_real) {
    if (b.i == 0) {
      run_error(202, args[2]);
      return STATUS_FAIL;
    }
    return int_result(args, int64_t(a.i) % b.i);
  }
  if (b.as_real() == 0.0) {
    run_error(204);
    return STATUS_FAIL;
  }
  return real_result(args, std::fmod(a.as_real(), b.as_real()));
}

int op_neg(int, Descriptor* args) {
  Number a;
  if (!numeric_operand(args[1], &a)) return STATUS_FAIL;
  if (a.is_real) return real_result(args, -a.r);
  return int_result(args, -int64_t(a.i));
}

int op_number(int, Descriptor* args) {
  Number a;
  if (!numeric_operand(args[1], &a)) return STATUS_FAIL;
  if (a.is_real) return real_result(args, a.r);
  args[0] = make_int(a.i);
  return STATUS_SUCCEED;
}

int op_numeq(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a == b; });
}
int op_numne(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a != b; });
}
int op_numlt(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a < b; });
}
int op_numle(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a <= b; });
}
int op_numgt(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a > b; });
}
int op_numge(int, Descriptor* args) {
  return compare(args, [](auto a, auto b) { return a >= b; });
}

int op_toby(int, Descriptor* args) {
  int32_t from, to, by;
  for (int k = 1; k <= 3; ++k) {
    int32_t* out = k == 1 ? &from : k == 2 ? &to : &by;
    if (!to_integer(args[k], out)) {
      run_error(101, args[k]);
      return STATUS_FAIL;
    }
  }
  if (by == 0) {
    run_error(211, args[3]);
    return STATUS_FAIL;
  }
  for (int64_t i = from; by > 0 ? i <= to : i >= to; i += by) {
    args[0] = make_int(int32_t(i));
    int status = interp(GEN_BUILTIN, addr_of(args));
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

int op_power(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace tarn
