// Diagnostics internals shared by the files of diagnostics/ and by their
// unit tests: the bounded output of images and reports, and the checks of
// what an image, the traceback and display follow. A damaged program can
// leave any words in a descriptor, a block or a frame; what is not sound is
// shown by a fixed text or ends in a system error, never followed blindly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "descriptor.h"

namespace tarn {

// What one run-time error report, or one image written on its own, writes
// at most. The limits of images (16 characters of a string, 6 elements of a
// list, one level of structure) keep a sound report below it: the largest
// evaluation stack, 65,535 words, holds fewer than 32,768 descriptors, and
// within those limits one takes some 450 bytes at most to image when its
// names are of ordinary length. Blocks that look sound but are not can
// still reach it.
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

// The traceback of a run-time error report: a line per active procedure
// call, oldest first, then the line of the operation in progress.
void write_traceback(BoundedOutput& out);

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

// An active procedure call: its frame and the place of its procedure
// descriptor, argument 0, found 8 * (argument count + 1) bytes below it.
struct ActiveCall {
  addr_t frame;
  addr_t args;
};

// The active procedure calls of the running co-expression, the newest
// (proc_frame) first. Each frame link is checked as the collector checks
// the links on the stacks it sweeps: word-aligned, the whole frame on the
// running co-expression's stack below the frame that holds the link (below
// the stack's end for proc_frame itself), and its arguments above the
// stack's start. So the links descend and the calls are fewer than the
// stack has room for. A link that is not sound is a system error naming
// `who`.
std::vector<ActiveCall> active_calls(const char* who);

}  // namespace tarn
