// Files: open (of files by name and of pipes to and from commands), close,
// read, reads, seek, where, flush and exit.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"

namespace tarn {

namespace {

bool is_file(const Descriptor& d) { return d.tag == TAG_FILE; }

// The file argument of read and reads: null stands for &input. Raises 105
// when it is not a file and returns 0.
addr_t input_argument(const Descriptor& d) {
  if (is_null(d)) return input_file;
  if (!is_file(d)) {
    run_error(105, d);
    return 0;
  }
  return d.val;
}

// Gives back the last `unused` bytes of a string allocation that ends at
// `end`, in whichever region of the string chain took it.
void give_back_string(addr_t end, uint32_t unused) {
  if (unused == 0) return;
  const addr_t r = region_holding(COLLECT_STRINGS, end - 1);
  if (r && region(r)->free == end) {
    region(r)->free -= unused;
    storage_stats.string_total -= unused;
  }
}

// True when the n characters at chars end at the free position of the
// current string region, so that the next allocation there extends them.
bool ends_at_free(addr_t chars, uint32_t n) {
  const Region* r = region(string_region);
  return chars >= r->base && chars + n == r->free;
}

// Opens a file by name for the options of open; null when the platform
// refuses. This platform has no text mode of its own, so a translated
// stream passes every byte through as an untranslated one does.
std::FILE* open_file(const char* path, uint32_t status, bool translated) {
  char mode[4];
  open_mode(status, translated, mode);
  if (char* t = std::strchr(mode, 't')) *t = 'b';
  std::FILE* f = std::fopen(path, mode);
  if (!f) return nullptr;
  // A directory opens for reading here but holds no data to read: it is
  // refused like any other name that names no file.
  struct stat info;
  if (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// Starts a command through the platform's shell with a pipe to its input
// (options that write) or from its output (options that only read). A pipe
// runs one way only, so asking to read and write both is refused.
void ignore_broken_pipe(int) {}

std::FILE* open_pipe(const char* command, uint32_t status) {
  bool in = status & FILE_IN, out = status & FILE_OUT;
  if (in && out) return nullptr;
  // Writing to a command that has ended is an output error (214), not the
  // end of the program. A handler, unlike ignoring the signal, is not
  // handed on to the commands the program runs.
  static bool handled = false;
  if (!handled) {
    handled = true;
    struct sigaction action = {};
    action.sa_handler = ignore_broken_pipe;
    sigemptyset(&action.sa_mask);
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      sigaction(SIGPIPE, &action, nullptr);
  }
  flush_all_streams();  // the command's output must follow ours
  return popen(command, in ? "r" : "w");
}

enum class LineOutcome { READ, END, NO_ROOM };

// Reads the next line of f into the string region from pieces of at most
// `capacity` characters, so that the pieces of one line lie together. END
// at the end of the file; NO_ROOM, with the storage error pending, when the
// string region cannot hold the line.
LineOutcome gather_line(std::FILE* f, unsigned char* piece, uint32_t capacity, Descriptor* line) {
  Roots<1> roots;  // the line gathered so far
  roots[0] = make_string(0, 0);
  for (;;) {
    int32_t got = read_line(piece, capacity, f);
    if (got == LINE_AT_END) return LineOutcome::END;
    uint32_t n = got == LINE_CONTINUES ? capacity : uint32_t(got);
    if (!reserve_string(n)) return LineOutcome::NO_ROOM;
    uint32_t length = string_length(roots[0]);
    if (length && !ends_at_free(string_chars(roots[0]), length)) {
      // Move what there is to the free end of the current region first.
      if (!reserve_string(length + n)) return LineOutcome::NO_ROOM;
      addr_t moved = alloc_string(string_chars(roots[0]), length);
      roots[0] = make_string(length, moved);
    }
    addr_t chars = alloc_string_from(reinterpret_cast<const char*>(piece), n);
    if (!chars && n) return LineOutcome::NO_ROOM;
    roots[0] = make_string(length + n, length ? string_chars(roots[0]) : chars);
    if (got != LINE_CONTINUES) break;
  }
  *line = roots[0];
  return LineOutcome::READ;
}

}  // namespace

int fn_open(int, Descriptor* args) {
  Roots<1> roots;  // the name, NUL-terminated
  if (!arg_nul_string(args, 1, &roots[0])) return STATUS_FAIL;
  static const Descriptor read_only = make_string(1, static_text("r", 1));
  uint32_t status;
  bool translated, pipe;
  {
    ConversionBuffer buffer;
    Descriptor options;
    if (!arg_string(args, 2, read_only, &options, buffer)) return STATUS_FAIL;
    if (!open_options(options, &status, &translated, &pipe)) {
      // The offending value outlives the buffer: a converted option string
      // is made again in the string region.
      if (!is_qualifier(args[2]) && !to_string(args[2], &options)) return raise_pending_error();
      run_error(209, options);
      return STATUS_FAIL;
    }
  }
  const char* path = string_text(roots[0]).data();
  std::FILE* f = pipe ? open_pipe(path, status) : open_file(path, status, translated);
  if (!f) return STATUS_FAIL;
  roots[0] = make_string(uint32_t(std::strlen(path)), string_chars(roots[0]));
  uint32_t index = add_stream(f, pipe);
  addr_t blk = alloc_file(index, status, roots[0]);
  if (!blk) {
    close_stream(index);
    return raise_pending_error();
  }
  args[0] = make_block_value(TC_FILE, blk);
  return STATUS_SUCCEED;
}

int fn_close(int, Descriptor* args) {
  if (!is_file(args[1])) {
    run_error(105, args[1]);
    return STATUS_FAIL;
  }
  FileBlock* f = block<FileBlock>(args[1].val);
  if (f->status) {
    close_stream(f->stream);
    f->stream = 0;
    f->status = 0;
  }
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_read(int, Descriptor* args) {
  addr_t file = input_argument(args[1]);
  if (!file) return STATUS_FAIL;
  if (!file_open_for(file, FILE_IN)) {
    run_error(212, make_block_value(TC_FILE, file));
    return STATUS_FAIL;
  }
  static unsigned char piece[LINE_PIECE];
  switch (gather_line(start_reading(file), piece, LINE_PIECE, &args[0])) {
    case LineOutcome::READ: return STATUS_SUCCEED;
    case LineOutcome::END: return STATUS_FAIL;
    case LineOutcome::NO_ROOM: break;
  }
  return raise_pending_error();
}

int generate_lines(Descriptor* args, const Descriptor& file) {
  Roots<1> roots;  // the file, whose block may move while a line is suspended
  roots[0] = file;
  if (!file_open_for(roots[0].val, FILE_IN)) {
    run_error(212, roots[0]);
    return STATUS_FAIL;
  }
  unsigned char piece[GENERATE_PIECE];
  for (;;) {
    // A file closed while a line was suspended has no more lines.
    if (!file_open_for(roots[0].val, FILE_IN)) return STATUS_FAIL;
    Descriptor line;
    switch (gather_line(start_reading(roots[0].val), piece, GENERATE_PIECE, &line)) {
      case LineOutcome::READ: break;
      case LineOutcome::END: return STATUS_FAIL;
      case LineOutcome::NO_ROOM: return raise_pending_error();
    }
    args[0] = line;
    int status = suspend(args);
    if (status != STATUS_FAIL) return status;
  }
}

int fn_reads(int, Descriptor* args) {
  addr_t file = input_argument(args[1]);
  if (!file) return STATUS_FAIL;
  int32_t count;
  if (!arg_integer(args, 2, 1, &count)) return STATUS_FAIL;
  if (!file_open_for(file, FILE_IN)) {
    run_error(212, make_block_value(TC_FILE, file));
    return STATUS_FAIL;
  }
  std::FILE* f = start_reading(file);
  if (count <= 0) {
    run_error_int(205, count);
    return STATUS_FAIL;
  }
  addr_t chars = alloc_string(0, uint32_t(count));
  if (!chars) return raise_pending_error();
  uint32_t got = read_block(chars, uint32_t(count), f);
  if (got == 0) return STATUS_FAIL;
  give_back_string(chars + uint32_t(count), uint32_t(count) - got);
  args[0] = make_string(got, chars);
  return STATUS_SUCCEED;
}

int fn_seek(int, Descriptor* args) {
  if (!is_file(args[1])) {
    run_error(105, args[1]);
    return STATUS_FAIL;
  }
  int32_t position;
  if (!arg_integer(args, 2, 1, &position)) return STATUS_FAIL;
  std::FILE* f = file_stream(args[1].val);
  if (!f) return STATUS_FAIL;
  int moved = position > 0 ? std::fseek(f, long(position) - 1, SEEK_SET)
                           : std::fseek(f, long(position), SEEK_END);
  if (moved != 0) return STATUS_FAIL;
  block<FileBlock>(args[1].val)->status &= ~(FILE_WAS_READ | FILE_WAS_WRITTEN);
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_where(int, Descriptor* args) {
  if (!is_file(args[1])) {
    run_error(105, args[1]);
    return STATUS_FAIL;
  }
  std::FILE* f = file_stream(args[1].val);
  if (!f) return STATUS_FAIL;
  long offset = std::ftell(f);
  if (offset < 0 || offset >= 0x7FFFFFFF) return STATUS_FAIL;
  args[0] = make_int(int32_t(offset + 1));
  return STATUS_SUCCEED;
}

int fn_flush(int, Descriptor* args) {
  if (!is_file(args[1])) {
    run_error(105, args[1]);
    return STATUS_FAIL;
  }
  if (std::FILE* f = file_stream(args[1].val)) std::fflush(f);
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_exit(int, Descriptor* args) {
  int32_t status;
  if (!arg_integer(args, 1, 0, &status)) return STATUS_FAIL;
  normal_exit(status);
}

}  // namespace tarn
