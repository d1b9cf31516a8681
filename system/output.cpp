// Output: write, writes and stop, and the counted writer they share with
// trace output.
#include <cstdio>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "streams.h"

namespace tarn {

bool write_counted(std::FILE* f, const Descriptor& s) {
  uint32_t n = string_length(s);
  if (n == 0) return true;
  const unsigned char* p = string_bytes(s);
  size_t written = 0;
  for (uint32_t done = 0; done < n; done += 32767) {
    uint32_t chunk = n - done < 32767 ? n - done : 32767;
    written += std::fwrite(p + done, 1, chunk, f);
  }
  return written == n;
}

namespace {

enum WriteKind { WRITE, WRITES, STOP };

bool writable(addr_t file) { return file_open_for(file, FILE_OUT); }

// Ends a stretch of output to a file: the line feed if asked for, then the
// flush. False when the stream reports an output error; a buffered stream
// may find one only while flushing, so the indicator is read after it.
bool finish_output(addr_t file, bool line) {
  std::FILE* f = start_writing(file);
  if (line) std::fputc('\n', f);
  std::fflush(f);
  return !std::ferror(f);
}

// The procedure the three share. Output already written stays written when
// an error ends it.
int write_values(WriteKind kind, int nargs, Descriptor* args) {
  const addr_t initial = kind == STOP ? errout_file : output_file;
  const bool lines = kind != WRITES;
  // The current file is the initial one (static, it never moves) or the
  // argument that named it: converting a value may collect and move a file
  // block, so its address is read afresh from the argument each time.
  int current = 0;
  auto file = [&] { return current ? args[current].val : initial; };
  // The initial file is checked unless the first argument replaces it.
  if ((nargs == 0 || args[1].tag != TAG_FILE) && !writable(initial)) {
    run_error(213);
    return STATUS_FAIL;
  }
  for (int k = 1; k <= nargs; ++k) {
    const Descriptor& x = args[k];
    if (x.tag == TAG_FILE) {
      // The line of the file being left ends, even when it is empty.
      if (lines && k > 1 && !finish_output(file(), true)) {
        run_error(214);
        return STATUS_FAIL;
      }
      if (!writable(x.val)) {
        run_error(213, x);
        return STATUS_FAIL;
      }
      current = k;
      continue;
    }
    if (x.tag == TAG_NULL) continue;
    ConversionBuffer buffer;
    Descriptor s;
    if (!to_string_in(x, &s, buffer)) {
      run_error(109, x);
      return STATUS_FAIL;
    }
    if (!write_counted(start_writing(file()), s)) {
      run_error(214, x);
      return STATUS_FAIL;
    }
  }
  if (!finish_output(file(), lines)) {
    run_error(214);
    return STATUS_FAIL;
  }
  if (kind == STOP) normal_exit(1);
  args[0] = nargs ? args[nargs] : NULL_DESC;
  return STATUS_SUCCEED;
}

}  // namespace

int fn_write(int nargs, Descriptor* args) { return write_values(WRITE, nargs, args); }
int fn_writes(int nargs, Descriptor* args) { return write_values(WRITES, nargs, args); }
int fn_stop(int nargs, Descriptor* args) { return write_values(STOP, nargs, args); }

}  // namespace tarn
