// Files: open, close, read, reads, seek, where, flush and exit.
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "roots.h"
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
  for (addr_t r = string_region; r; r = region(r)->older)
    if (region(r)->free == end) {
      region(r)->free -= unused;
      storage_stats.string_total -= unused;
      return;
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
std::FILE* open_pipe(const char* command, uint32_t status) {
  bool in = status & FILE_IN, out = status & FILE_OUT;
  if (in && out) return nullptr;
  flush_all_streams();  // the command's output must follow ours
  return popen(command, in ? "r" : "w");
}

}  // namespace

int fn_open(int, Descriptor* args) {
  Roots<1> roots;  // the name, NUL-terminated
  if (!to_nul_string(args[1], &roots[0])) {
    run_error(103, args[1]);
    return STATUS_FAIL;
  }
  static const Descriptor read_only = make_string(1, static_text("r", 1));
  uint32_t status;
  bool translated, pipe;
  {
    ConversionBuffer buffer;
    Descriptor options;
    if (!default_string_in(args[2], read_only, &options, buffer)) {
      run_error(103, args[2]);
      return STATUS_FAIL;
    }
    if (!open_options(options, &status, &translated, &pipe)) {
      // The offending value outlives the buffer: a converted option string
      // is made again in the string region.
      if (!is_qualifier(args[2]) && !to_string(args[2], &options)) {
        run_error(0);
        return STATUS_FAIL;
      }
      run_error(209, options);
      return STATUS_FAIL;
    }
  }
  const char* path = reinterpret_cast<const char*>(host_ptr(string_chars(roots[0])));
  std::FILE* f = pipe ? open_pipe(path, status) : open_file(path, status, translated);
  if (!f) return STATUS_FAIL;
  roots[0] = make_string(uint32_t(std::strlen(path)), string_chars(roots[0]));
  uint32_t index = add_stream(f, pipe);
  addr_t blk = alloc_file(index, status, roots[0]);
  if (!blk) {
    close_stream(index);
    run_error(0);
    return STATUS_FAIL;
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
  std::FILE* f = start_reading(file);
  static unsigned char piece[LINE_PIECE];
  Roots<1> roots;  // the line gathered so far
  roots[0] = make_string(0, 0);
  for (;;) {
    int32_t got = read_line(piece, LINE_PIECE, f);
    if (got == LINE_AT_END) return STATUS_FAIL;
    uint32_t n = got == LINE_CONTINUES ? LINE_PIECE : uint32_t(got);
    if (!reserve_string(n)) {
      run_error(0);
      return STATUS_FAIL;
    }
    uint32_t length = string_length(roots[0]);
    if (length && !ends_at_free(string_chars(roots[0]), length)) {
      // The pieces of a line lie together: move what there is to the free
      // end of the current region first.
      if (!reserve_string(length + n)) {
        run_error(0);
        return STATUS_FAIL;
      }
      addr_t moved = alloc_string(string_chars(roots[0]), length);
      roots[0] = make_string(length, moved);
    }
    addr_t chars = alloc_string_from(reinterpret_cast<const char*>(piece), n);
    if (!chars && n) {
      run_error(0);
      return STATUS_FAIL;
    }
    roots[0] = make_string(length + n, length ? string_chars(roots[0]) : chars);
    if (got != LINE_CONTINUES) break;
  }
  args[0] = roots[0];
  return STATUS_SUCCEED;
}

int fn_reads(int, Descriptor* args) {
  addr_t file = input_argument(args[1]);
  if (!file) return STATUS_FAIL;
  int32_t count;
  if (!default_integer(args[2], 1, &count)) {
    run_error(101, args[2]);
    return STATUS_FAIL;
  }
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
  if (!chars) {
    run_error(0);
    return STATUS_FAIL;
  }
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
  if (!default_integer(args[2], 1, &position)) {
    run_error(101, args[2]);
    return STATUS_FAIL;
  }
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
  if (!default_integer(args[1], 0, &status)) {
    run_error(101, args[1]);
    return STATUS_FAIL;
  }
  normal_exit(status);
}

}  // namespace tarn
