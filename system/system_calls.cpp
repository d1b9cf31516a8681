// The functions that reach the system outside the program's files: remove,
// rename and chdir by name, getenv, system, and the console keys getch,
// getche and kbhit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"
#include "string_routines.h"

namespace tarn {

namespace {

int produce_null(Descriptor* args) {
  args[0] = NULL_DESC;
  return STATUS_SUCCEED;
}

// The keys come from standard input and are echoed to standard output,
// each only while the program has not closed it (&input, &output).
std::FILE* key_input() { return stream_at(STREAM_INPUT); }
std::FILE* key_output() { return stream_at(STREAM_OUTPUT); }

// Reads one byte from standard input, without waiting for a line end and
// without echo when it is a terminal. -1 at the end of the input or when
// standard input is closed.
int read_key() {
  std::FILE* in = key_input();
  if (!in) return -1;
  if (std::FILE* out = key_output()) std::fflush(out);
  if (!isatty(STDIN_FILENO)) return std::getc(in);
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::getc(in);
  termios raw = saved;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  unsigned char c;
  ssize_t n = read(STDIN_FILENO, &c, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return n == 1 ? c : -1;
}

int key_result(Descriptor* args, int code, bool echo) {
  if (code < 0 || code > 255) return STATUS_FAIL;
  std::FILE* out = key_output();
  if (echo && out) {
    std::fputc(code, out);
    std::fflush(out);
  }
  args[0] = one_char_string(uint32_t(code));
  return STATUS_SUCCEED;
}

}  // namespace

int fn_remove(int, Descriptor* args) {
  Roots<1> roots;
  if (!arg_nul_string(args, 1, &roots[0])) return STATUS_FAIL;
  if (std::remove(string_text(roots[0]).data()) != 0) return STATUS_FAIL;
  return produce_null(args);
}

int fn_rename(int, Descriptor* args) {
  Roots<2> roots;
  if (!arg_nul_string(args, 1, &roots[0]) || !arg_nul_string(args, 2, &roots[1])) return STATUS_FAIL;
  if (std::rename(string_text(roots[0]).data(), string_text(roots[1]).data()) != 0) return STATUS_FAIL;
  return produce_null(args);
}

int fn_chdir(int, Descriptor* args) {
  Roots<1> roots;
  if (!arg_nul_string(args, 1, &roots[0])) return STATUS_FAIL;
  if (chdir(string_text(roots[0]).data()) != 0) return STATUS_FAIL;
  return produce_null(args);
}

int fn_getenv(int, Descriptor* args) {
  Roots<1> roots;
  if (!arg_nul_string(args, 1, &roots[0])) return STATUS_FAIL;
  const char* value = std::getenv(string_text(roots[0]).data());
  if (!value) return STATUS_FAIL;
  uint32_t n = uint32_t(std::strlen(value));
  addr_t chars = alloc_string_from(value, n);
  if (!chars && n) return raise_pending_error();
  args[0] = make_string(n, chars);
  return STATUS_SUCCEED;
}

// The command runs through the platform's shell. Its status word holds the
// exit code in its high byte; a shell that cannot be started gives -1, and
// so 255.
int fn_system(int, Descriptor* args) {
  Roots<1> roots;
  if (!arg_nul_string(args, 1, &roots[0])) return STATUS_FAIL;
  flush_all_streams();  // the command's output must follow ours
  int status = std::system(string_text(roots[0]).data());
  args[0] = make_int((status >> 8) & 255);
  return STATUS_SUCCEED;
}

int fn_getch(int, Descriptor* args) { return key_result(args, read_key(), false); }
int fn_getche(int, Descriptor* args) { return key_result(args, read_key(), true); }

// A key is waiting when standard input has a byte ready: at a terminal one
// typed and not yet read, elsewhere any byte before the end of the input.
// Nothing is consumed.
int fn_kbhit(int, Descriptor* args) {
  std::FILE* in = key_input();
  if (!in) return STATUS_FAIL;
  if (isatty(STDIN_FILENO)) {
    termios saved;
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
      termios t = saved;
      t.c_lflag &= ~tcflag_t(ICANON | ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    bool ready = poll(&p, 1, 0) > 0;
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return ready ? produce_null(args) : STATUS_FAIL;
  }
  int c = std::getc(in);
  if (c == EOF) return STATUS_FAIL;
  std::ungetc(c, in);
  return produce_null(args);
}

}  // namespace tarn
