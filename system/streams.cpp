// The stream table, the standard files, the options of open, the line and
// block readers, the one-character table and the host description.
#include "streams.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "blocks.h"

namespace tarn {

namespace {

// Slot 0 stays empty: a file block whose stream is 0 is closed.
std::vector<std::FILE*> streams = {nullptr, stdin, stdout, stderr};
// Whether each slot holds a pipe, in step with `streams`.
std::vector<bool> pipes = {false, false, false, false};

addr_t make_standard_file(uint32_t stream, uint32_t status, const char* name) {
  addr_t blk = static_alloc(sizeof(FileBlock));
  FileBlock* f = block<FileBlock>(blk);
  f->kind = TC_FILE;
  f->stream = stream;
  f->status = status;
  uint32_t n = uint32_t(std::strlen(name));
  f->name = make_string(n, static_text(name, n));
  return blk;
}

// Repositions a stream where it is, which the platform requires between a
// write and a read on the same stream. A stream that cannot be positioned
// (a pipe) is left as it is.
void turn_around(std::FILE* f) { std::fseek(f, 0, SEEK_CUR); }

}  // namespace

addr_t input_file = 0;
addr_t output_file = 0;
addr_t errout_file = 0;

std::FILE* stream_at(uint32_t index) {
  return index < streams.size() ? streams[index] : nullptr;
}

// At the end of the program every command still running on a pipe sees
// the end of its input, and is waited for so that its output comes before
// the program's end.
static void close_pipes_at_exit() {
  for (uint32_t i = 1; i < streams.size(); ++i)
    if (streams[i] && pipes[i]) close_stream(i);
}

uint32_t add_stream(std::FILE* f, bool pipe) {
  static bool pipes_closed_at_exit = false;
  if (pipe && !pipes_closed_at_exit) {
    pipes_closed_at_exit = true;
    std::atexit(close_pipes_at_exit);
  }
  for (uint32_t i = 1; i < streams.size(); ++i)
    if (!streams[i]) {
      streams[i] = f;
      pipes[i] = pipe;
      return i;
    }
  streams.push_back(f);
  pipes.push_back(pipe);
  return uint32_t(streams.size() - 1);
}

void remove_stream(uint32_t index) {
  if (index > 0 && index < streams.size()) {
    streams[index] = nullptr;
    pipes[index] = false;
  }
}

bool close_stream(uint32_t index) {
  std::FILE* f = stream_at(index);
  if (!f) return true;
  bool pipe = pipes[index];
  remove_stream(index);
  if (pipe) return pclose(f) != -1;
  bool closed = std::fclose(f) == 0;
  // A closed standard stream leaves its descriptor number on the null
  // device, so that no file opened later takes that number and receives
  // what commands run by the program write to their standard streams.
  if (index <= STREAM_ERROUT) {
    int target = int(index) - 1;  // 0, 1 and 2 for the three slots
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != target) {
      dup2(fd, target);
      close(fd);
    }
  }
  return closed;
}

std::FILE* errout_stream() {
  if (std::FILE* f = streams[STREAM_ERROUT]) return f;
  static std::FILE* sink = nullptr;
  if (!sink) sink = std::fopen("/dev/null", "w");
  if (!sink) sink = std::tmpfile();
  return sink;
}

void flush_all_streams() {
  for (std::FILE* f : streams)
    if (f) std::fflush(f);
}

void init_standard_files() {
  if (errout_file) return;
  errout_file = make_standard_file(STREAM_ERROUT, FILE_OUT, "&errout");
  input_file = make_standard_file(STREAM_INPUT, FILE_IN, "&input");
  output_file = make_standard_file(STREAM_OUTPUT, FILE_OUT, "&output");
}

std::FILE* file_stream(addr_t file) {
  const FileBlock* f = block<FileBlock>(file);
  return f->status ? stream_at(f->stream) : nullptr;
}

bool file_open_for(addr_t file, uint32_t bit) {
  return (block<FileBlock>(file)->status & bit) && file_stream(file);
}

std::FILE* start_reading(addr_t file) {
  FileBlock* f = block<FileBlock>(file);
  std::FILE* s = stream_at(f->stream);
  if (f->status & FILE_WAS_WRITTEN) {
    turn_around(s);
    f->status &= ~FILE_WAS_WRITTEN;
  }
  f->status |= FILE_WAS_READ;
  return s;
}

std::FILE* start_writing(addr_t file) {
  FileBlock* f = block<FileBlock>(file);
  std::FILE* s = stream_at(f->stream);
  if (f->status & FILE_WAS_READ) {
    turn_around(s);
    f->status &= ~FILE_WAS_READ;
  }
  f->status |= FILE_WAS_WRITTEN;
  return s;
}

bool open_options(const Descriptor& s, uint32_t* status, bool* translated, bool* pipe) {
  uint32_t options = 0;
  bool text = true;
  if (pipe) *pipe = false;
  const unsigned char* p = string_bytes(s);
  for (uint32_t i = 0; i < string_length(s); ++i) {
    switch (p[i]) {
      case 'r': case 'R': options |= FILE_IN; break;
      case 'w': case 'W': options |= FILE_OUT; break;
      case 'b': case 'B': options |= FILE_IN | FILE_OUT; break;
      case 'a': case 'A': options |= FILE_OUT | FILE_ATEND; break;
      case 'c': case 'C': options |= FILE_OUT | FILE_FRESH; break;
      case 't': case 'T': text = true; break;
      case 'u': case 'U': text = false; break;
      case 'p': case 'P':
        if (!pipe) return false;
        *pipe = true;
        break;
      default: return false;
    }
  }
  if (!(options & (FILE_IN | FILE_OUT))) options |= FILE_IN;
  *status = options;
  *translated = text;
  return true;
}

void open_mode(uint32_t status, bool translated, char mode[4]) {
  int n = 0;
  if (status & FILE_FRESH)
    mode[n++] = 'w';
  else if (status & FILE_ATEND)
    mode[n++] = 'a';
  else if (status & FILE_IN)
    mode[n++] = 'r';
  else
    mode[n++] = 'w';
  if ((status & FILE_IN) && (status & FILE_OUT)) mode[n++] = '+';
  mode[n++] = translated ? 't' : 'b';
  mode[n] = 0;
}

int32_t read_line(unsigned char* buffer, uint32_t capacity, std::FILE* f) {
  uint32_t stored = 0;
  for (;;) {
    int c = std::getc(f);
    if (c == '\n') return int32_t(stored);
    if (c == EOF) return stored ? int32_t(stored) : LINE_AT_END;
    if (stored == capacity) {
      std::ungetc(c, f);
      return LINE_CONTINUES;
    }
    buffer[stored++] = static_cast<unsigned char>(c);
  }
}

uint32_t read_block(addr_t address, uint32_t count, std::FILE* f) {
  uint32_t total = 0;
  while (count > 0) {
    size_t piece = count < 32767 ? count : 32767;
    size_t got = std::fread(host_ptr(address), 1, piece, f);
    if (got == 0) break;
    total += uint32_t(got);
    address += uint32_t(got);
    count -= uint32_t(got);
  }
  return total;
}

const char* host_description() {
  // The compiler is named by its language and its version number alone:
  // the leading text of the version macro is dropped up to the first digit,
  // and whatever follows the number.
  static char text[80] = "";
  if (!text[0]) {
    const char* v = __VERSION__;
    while (*v && !(*v >= '0' && *v <= '9')) ++v;
    size_t n = 0;
    while ((v[n] >= '0' && v[n] <= '9') || v[n] == '.') ++n;
    std::snprintf(text, sizeof text, "MS-DOS (+ MS-DOS functions) ex C++ %.*s", int(n), v);
  }
  return text;
}

}  // namespace tarn
