// The stream table and the standard files.
#include "streams.h"

#include <vector>

#include "blocks.h"
#include "keywords.h"

namespace tarn {

namespace {
std::vector<std::FILE*> streams = {nullptr, stdin, stdout, stderr};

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
}  // namespace

addr_t input_file = 0;
addr_t output_file = 0;
addr_t errout_file = 0;

std::FILE* stream_at(uint32_t index) {
  return index < streams.size() ? streams[index] : nullptr;
}

uint32_t add_stream(std::FILE* f) {
  for (uint32_t i = 1; i < streams.size(); ++i)
    if (!streams[i]) {
      streams[i] = f;
      return i;
    }
  streams.push_back(f);
  return uint32_t(streams.size() - 1);
}

void remove_stream(uint32_t index) {
  if (index < streams.size()) streams[index] = nullptr;
}

std::FILE* errout_stream() { return stderr; }

void flush_all_streams() {
  for (std::FILE* f : streams)
    if (f) std::fflush(f);
}

void init_standard_files() {
  errout_file = make_standard_file(STREAM_ERROUT, FILE_OUT, "&errout");
  input_file = make_standard_file(STREAM_INPUT, FILE_IN, "&input");
  output_file = make_standard_file(STREAM_OUTPUT, FILE_OUT, "&output");
}

const char* host_description() {
  return "MS-DOS (+ MS-DOS functions) ex C++ " __VERSION__;
}

}  // namespace tarn
