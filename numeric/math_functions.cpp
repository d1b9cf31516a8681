// The mathematical functions: trigonometry and its inverses, exponential,
// logarithm, square root and the conversions between degrees and radians.
// Every result is a new real; one that is not finite, an overflow or an
// invalid operation, is run-time error 204 (produce_real).
#include <cerrno>
#include <cmath>

#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double DEGREES = 180.0;

bool domain_error(double r) { return errno == EDOM || std::isnan(r); }

// r × a / b; when the product alone leaves the real range, r / b × a.
double scaled(double r, double a, double b) {
  double y = r * a / b;
  return std::isfinite(y) ? y : r / b * a;
}

// The last base log used and its natural logarithm; 0.0 is no base.
double cached_base = 0.0;
double cached_base_log = 0.0;

}  // namespace

int fn_sin(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, std::sin(r));
}

int fn_cos(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, std::cos(r));
}

int fn_tan(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, std::tan(r));
}

namespace {

int inverse_trig(Descriptor* args, double (*f)(double)) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  if (r < -1.0 || r > 1.0) {
    run_error_real(205, r);
    return STATUS_FAIL;
  }
  errno = 0;
  double y = f(r);
  if (domain_error(y)) {
    run_error(205);
    return STATUS_FAIL;
  }
  return produce_real(args, y);
}

}  // namespace

int fn_asin(int, Descriptor* args) { return inverse_trig(args, [](double r) { return std::asin(r); }); }
int fn_acos(int, Descriptor* args) { return inverse_trig(args, [](double r) { return std::acos(r); }); }

int fn_atan(int, Descriptor* args) {
  double r1, r2;
  if (!arg_real(args, 1, &r1)) return STATUS_FAIL;
  if (is_null(args[2])) return produce_real(args, std::atan(r1));
  if (!arg_real(args, 2, &r2)) return STATUS_FAIL;
  return produce_real(args, std::atan2(r1, r2));
}

int fn_exp(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, std::exp(r));
}

int fn_log(int, Descriptor* args) {
  double r1, r2 = 0.0;
  if (!arg_real(args, 1, &r1)) return STATUS_FAIL;
  bool based = !is_null(args[2]);
  if (based && !arg_real(args, 2, &r2)) return STATUS_FAIL;
  if (r1 <= 0.0) {
    run_error_real(205, r1);
    return STATUS_FAIL;
  }
  if (based && r2 <= 1.0) {
    run_error_real(205, r2);
    return STATUS_FAIL;
  }
  if (!based) return produce_real(args, std::log(r1));
  if (r2 != cached_base) {
    cached_base = r2;
    cached_base_log = std::log(r2);
  }
  return produce_real(args, std::log(r1) / cached_base_log);
}

int fn_sqrt(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  if (r < 0.0) {
    run_error_real(205, r);
    return STATUS_FAIL;
  }
  errno = 0;
  double y = std::sqrt(r);
  if (domain_error(y)) {
    run_error(205);
    return STATUS_FAIL;
  }
  return produce_real(args, y);
}

int fn_dtor(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, scaled(r, PI, DEGREES));
}

int fn_rtod(int, Descriptor* args) {
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, scaled(r, DEGREES, PI));
}

}  // namespace tarn
