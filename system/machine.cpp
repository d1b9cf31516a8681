// The machine-access functions: Int86, Peek, Poke, GetSpace, FreeSpace,
// InPort and OutPort, over the simulated real-mode machine.
#include <cstring>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "lists.h"
#include "real_memory.h"
#include "routine.h"

namespace tarn {

namespace {

int produce_null(Descriptor* args) {
  args[0] = NULL_DESC;
  return STATUS_SUCCEED;
}

// Reads the n elements of a list of size n, in order, into out; each must be
// an integer (a string is never taken). Raises 101 with the first element
// that is not and returns false.
bool list_integers(const Descriptor& list, int32_t* out, uint32_t n) {
  uint32_t k = 0;
  for (addr_t eb = block<ListBlock>(list.val)->first_block; eb && k < n;
       eb = block<ListElemBlock>(eb)->next_block) {
    const ListElemBlock* e = block<ListElemBlock>(eb);
    for (uint32_t i = 0; i < e->used_count && k < n; ++i) {
      uint32_t s = e->first_index + i;
      if (s >= e->slot_count) s -= e->slot_count;
      const Descriptor& x = e->slots[s];
      if (!is_int(x)) {
        run_error(101, x);
        return false;
      }
      out[k++] = int32_t(x.val);
    }
  }
  return true;
}

uint32_t list_size(const Descriptor& list) { return block<ListBlock>(list.val)->size; }

// A far address: an integer whose high half is the segment and low half the
// offset, or a list of the segment and the offset. Raises the error and
// returns false for anything else.
bool machine_address(const Descriptor& a, uint16_t* segment, uint16_t* offset) {
  if (is_int(a)) {
    *segment = uint16_t(a.val >> 16);
    *offset = uint16_t(a.val);
    return true;
  }
  if (a.tag == TAG_LARGE_INT) {
    run_error(205, a);
    return false;
  }
  if (a.tag == TAG_LIST) {
    if (list_size(a) != 2) {
      run_error(205, a);
      return false;
    }
    int32_t parts[2];
    if (!list_integers(a, parts, 2)) return false;
    *segment = uint16_t(parts[0]);
    *offset = uint16_t(parts[1]);
    return true;
  }
  run_error(101, a);
  return false;
}

}  // namespace

int fn_Int86(int, Descriptor* args) {
  if (args[1].tag != TAG_LIST) {
    run_error(108, args[1]);
    return STATUS_FAIL;
  }
  constexpr uint32_t REGISTER_COUNT = 9;
  if (list_size(args[1]) != REGISTER_COUNT) {
    run_error(205, args[1]);
    return STATUS_FAIL;
  }
  int32_t in[REGISTER_COUNT];
  if (!list_integers(args[1], in, REGISTER_COUNT)) return STATUS_FAIL;

  // The code and stack segments stay the running program's; ES and DS are
  // the caller's.
  RealRegisters r = current_registers();
  r.ax = uint16_t(in[1]);
  r.bx = uint16_t(in[2]);
  r.cx = uint16_t(in[3]);
  r.dx = uint16_t(in[4]);
  r.si = uint16_t(in[5]);
  r.di = uint16_t(in[6]);
  r.es = uint16_t(in[7]);
  r.ds = uint16_t(in[8]);
  real_interrupt(uint32_t(in[0]), r);

  if (!list_with_block(REGISTER_COUNT, REGISTER_COUNT, &args[0])) return raise_pending_error();
  const uint16_t out[REGISTER_COUNT] = {uint16_t(r.carry ? 1 : 0), r.ax, r.bx, r.cx, r.dx,
                                        r.si, r.di, r.es, r.ds};
  ListElemBlock* e = block<ListElemBlock>(block<ListBlock>(args[0].val)->first_block);
  for (uint32_t i = 0; i < REGISTER_COUNT; ++i) e->slots[i] = make_int(out[i]);
  return STATUS_SUCCEED;
}

// The result points into the memory itself: a later Poke there shows
// through it. A negative length, or one that runs past the end of the
// memory, is refused with error 205.
int fn_Peek(int, Descriptor* args) {
  int32_t n;
  if (!arg_integer(args, 2, 1, &n)) return STATUS_FAIL;
  uint16_t segment, offset;
  if (!machine_address(args[1], &segment, &offset)) return STATUS_FAIL;
  addr_t chars = n < 0 ? 0 : real_address(segment, offset, uint32_t(n));
  if (!chars) {
    run_error(205, args[2]);
    return STATUS_FAIL;
  }
  args[0] = make_string(uint32_t(n), chars);
  return STATUS_SUCCEED;
}

// Characters that would run past the end of the memory are refused with
// error 205 and nothing is written.
int fn_Poke(int, Descriptor* args) {
  if (!arg_string(args, 2, &args[2])) return STATUS_FAIL;
  uint16_t segment, offset;
  if (!machine_address(args[1], &segment, &offset)) return STATUS_FAIL;
  uint32_t n = string_length(args[2]);
  addr_t to = real_address(segment, offset, n);
  if (!to) {
    run_error(205, args[2]);
    return STATUS_FAIL;
  }
  // The string may itself lie in the memory (a Peek result), so overlap is allowed.
  std::memmove(host_ptr(to), string_bytes(args[2]), n);
  return produce_null(args);
}

// The size is a 16-bit count; the block is at least one paragraph long, so
// that every block has an address of its own.
int fn_GetSpace(int, Descriptor* args) {
  int32_t n;
  if (!arg_integer(args, 1, &n)) return STATUS_FAIL;
  uint16_t segment = real_alloc_bytes(uint16_t(n));
  if (!segment) return STATUS_FAIL;
  args[0] = make_int(int32_t(uint32_t(segment) << 16));
  return STATUS_SUCCEED;
}

// An address that no block starts at is ignored, so giving a block back
// twice does no harm.
int fn_FreeSpace(int, Descriptor* args) {
  int32_t a;
  if (!arg_integer(args, 1, &a)) return STATUS_FAIL;
  real_free(uint16_t(uint32_t(a) >> 16), uint16_t(a));
  return produce_null(args);
}

int fn_InPort(int, Descriptor* args) {
  int32_t p;
  if (!arg_integer(args, 1, &p)) return STATUS_FAIL;
  args[0] = make_int(port_read(uint16_t(p)));
  return STATUS_SUCCEED;
}

int fn_OutPort(int, Descriptor* args) {
  int32_t p, v;
  if (!arg_integer(args, 1, &p) || !arg_integer(args, 2, &v)) return STATUS_FAIL;
  if (v < 0 || v > 255) {
    run_error(205, args[2]);
    return STATUS_FAIL;
  }
  port_write(uint16_t(p), uint8_t(v));
  return produce_null(args);
}

}  // namespace tarn
