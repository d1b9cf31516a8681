// Environment settings, read once after the icode header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

#include "arena.h"
#include "errors.h"
#include "startup.h"
#include "storage.h"

namespace tarn {

// Reads the environment into the shared settings from which the loader sizes storage.
// read_settings chooses the defaults first, then lets single variables replace values through
// read_env_number. An unset or empty number leaves its destination alone, and a malformed or
// out-of-range one ends the start-up with a report.
bool errout_unbuffered = false;
int32_t trace_setting = 0;

namespace {

[[noreturn]] void bad_setting(const char* message, const char* name, const char* value) {
  char text[100];
  std::snprintf(text, sizeof text, "%s: %s=%s", message, name, value);
  startup_error("", text);
}

void read_size(const char* name, uint32_t* dest) {
  int32_t v = int32_t(*dest);
  read_env_number(name, &v, true, large_storage ? LARGE_SETTING_LIMIT : 65535);
  *dest = uint32_t(v);
}

}  // namespace

void read_env_number(const char* name, int32_t* dest, bool non_negative, uint32_t limit) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const char* p = value;
  int32_t sign = 1;
  if (*p == '-') {
    if (non_negative) bad_setting("environment variable out of range", name, value);
    sign = -1;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  uint32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint32_t next = n * 10 + uint32_t(*p - '0');
    // Tested in 64 bits, before n can wrap. With limit 65535, "65536" reaches n = 6553 and is
    // refused at the last digit. A limit of 0 turns the test off.
    if (limit && uint64_t(n) * 10 + uint32_t(*p - '0') > limit)
      bad_setting("environment variable out of range", name, value);
    n = next;
  }
  if (*p) bad_setting("environment variable not numeric", name, value);
  *dest = int32_t(sign < 0 ? 0u - n : n);
}

bool large_storage_requested() {
  const char* large = std::getenv("TARNLARGE");
  return large && *large;
}

void read_settings() {
  // Must come first, since it replaces the whole settings record and would undo sizes already
  // read.
  if (large_storage_requested()) {
    large_storage = true;
    storage_settings = LARGE_DEFAULTS;
    heap_set_limit(uint64_t(1) << 32);  // the arena is the limit
  }
  read_env_number("TRACE", &trace_setting, false, 0);
  if (std::getenv("NOERRBUF")) errout_unbuffered = true;
  StorageSettings& s = storage_settings;
  read_size("COEXPSIZE", &s.coexpr_size);
  read_size("STRSIZE", &s.string_size);
  // This and the next two variables set the same field, so the last one present wins.
  read_size("HEAPSIZE", &s.block_size);
  read_size("BLOCKSIZE", &s.block_size);
  read_size("BLKSIZE", &s.block_size);
  read_size("STATSIZE", &s.stat_size);
  read_size("STATINCR", &s.stat_incr);
  read_size("MSTKSIZE", &s.main_stack_size);
  read_size("QLSIZE", &s.qualifier_list_size);
  const char* core = std::getenv("TARNCORE");
  if (core && *core) {
    core_dump_mode = true;
    // Undoes the handler load_program installed, so an arithmetic fault takes the system's default
    // action.
    std::signal(SIGFPE, SIG_DFL);
  }
}

}  // namespace tarn
