// Diagnostics internals shared by the files of diagnostics/ and by their
// unit tests: the bounded output of images and reports, and the checks of
// what an image follows. A damaged program can leave any words in a
// descriptor or a block; what is not sound is shown by a fixed text, never
// followed blindly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "descriptor.h"

namespace tarn {

// What one image writes at most. The limits of images (16 characters of a
// string, 6 elements of a list, one level of structure) keep any sound image
// far below it; blocks that look sound but are not can still reach it.
constexpr uint64_t OUTPUT_BOUND = uint64_t(16) << 20;

// A stream and the number of bytes that may still be written to it. The
// write that passes the bound is cut there and followed by "...", and all
// that comes after is dropped.
class BoundedOutput {
 public:
  BoundedOutput(std::FILE* f, uint64_t bound) : f_(f), room_(bound) {}
  std::FILE* stream() const { return f_; }
  bool spent() const { return spent_; }
  void write(const void* bytes, size_t n);
  void put(char c) { write(&c, 1); }
  void put(const char* text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::FILE* f_;
  uint64_t room_;
  bool spent_ = false;
};

// Writes the image of d to out, as outimage does.
void write_image(BoundedOutput& out, const Descriptor& d, int depth);

// A name shown whole (of a procedure, a file or an identifier): a string no
// longer than a region, as every string a program can make is.
bool sound_name(const Descriptor& s);

// True when a whole block of the kind lies at blk: a word-aligned address
// whose first word is the kind, with the block's size (fixed, or in its
// size word and consistent with its header) inside a block region up to its
// free pointer, the code area or static data. A co-expression block lives
// in the machine heap, which keeps no record an image could consult: its
// address and kind word are checked.
bool sound_block(addr_t blk, uint32_t kind);

// True when d is a value whose block (and, for a record, its constructor's)
// is sound, or a value that has no block.
bool sound_value(const Descriptor& d);

}  // namespace tarn
