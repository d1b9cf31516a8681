// Run-time errors, start-up errors, system errors and the ways the process
// ends.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

struct ErrorEntry {
  int number;
  const char* message;
};
extern const ErrorEntry error_table[];
// The message of an error number, or "" when the table has none.
const char* error_text(int number);
// The same text in static data, for &errortext.
addr_t error_text_address(int number);

// The error state behind &errornumber, &errortext and &errorvalue.
struct ErrorState {
  int number = 0;
  Descriptor value = NULL_DESC;
  bool has_value = false;
  // Pending error recorded by routines that cannot raise one themselves.
  int pending_number = 0;
  Descriptor pending_value = NULL_DESC;
  bool pending_has_value = false;
};
extern ErrorState error_state;

// Records a pending error (storage exhaustion, large results).
void set_pending_error(int number);
void set_pending_error(int number, const Descriptor& value);

// Raises error n (0: the pending error). Returns only when the error was
// converted to failure; the caller then fails.
void run_error(int number);
void run_error(int number, const Descriptor& value);
void run_error_int(int number, int32_t value);
void run_error_real(int number, double value);
// Errors that are never converted.
[[noreturn]] void run_error_fatal(int number);
[[noreturn]] void run_error_fatal(int number, const Descriptor& value);

// "error in startup code" reports; name null prints the message alone.
[[noreturn]] void startup_error(const char* name, const char* message);
// Internal faults.
[[noreturn]] void system_error(const char* message);

// Ends the process after a fatal report: abort (status 3) with TARNCORE,
// otherwise flush every stream and exit with status 1.
[[noreturn]] void fatal_exit();
// Flushes every stream and exits with the status.
[[noreturn]] void normal_exit(int status);

extern bool core_dump_mode;  // TARNCORE

// Writes the error output and flushes it (the &errout stream).
void errout_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void errout_flush();

}  // namespace tarn
