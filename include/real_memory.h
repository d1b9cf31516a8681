// The simulated real-mode machine behind the machine-access functions: a
// memory of segment:offset addresses inside the arena, a table of byte-wide
// I/O ports and a small table of emulated software interrupts. Nothing here
// reaches the host.
#pragma once
#include <cstdint>

#include "arena.h"

namespace tarn {

// The memory holds exactly the bytes that segment:offset can name, linear
// segment * 16 + offset: the last one is FFFF:FFFF, linear 10FFEF.
constexpr uint32_t REAL_MEMORY_SIZE = 0x10FFF0;

// The allocation pool of GetSpace and of the allocation service: the
// paragraphs from segment 1000 up to, not including, segment 8000, so that
// every address handed out is a positive integer in the integer form.
constexpr uint16_t REAL_POOL_FIRST = 0x1000;
constexpr uint16_t REAL_POOL_END = 0x8000;

// The code and stack segments the simulated program runs in.
constexpr uint16_t REAL_CODE_SEGMENT = 0x0100;
constexpr uint16_t REAL_STACK_SEGMENT = 0x0800;

// What the version service reports (major in AL, minor in AH).
constexpr uint8_t REAL_VERSION_MAJOR = 1;
constexpr uint8_t REAL_VERSION_MINOR = 0;

// An unwritten port reads as an idle bus: all ones.
constexpr uint8_t REAL_IDLE_PORT = 0xFF;

inline uint32_t real_linear(uint16_t segment, uint16_t offset) {
  return uint32_t(segment) * 16 + offset;
}

// Arena address of linear address 0 of the memory, made (zero-filled, in
// static data) at first use. The memory never moves and is never collected.
addr_t real_memory();

// Arena address of the n bytes at segment:offset, or 0 when they would run
// past the end of the memory.
addr_t real_address(uint16_t segment, uint16_t offset, uint32_t n);

// Allocates a zero-filled block of the given number of paragraphs (at least
// one) from the pool and returns its segment (offset 0), or 0 when no free
// run is that long; *largest then receives the longest free run.
uint16_t real_alloc_paragraphs(uint32_t paragraphs, uint32_t* largest = nullptr);
// A block of at least `bytes` bytes (at least one paragraph).
uint16_t real_alloc_bytes(uint32_t bytes);
// Gives back the block that starts at segment:offset; false when no block
// starts there.
bool real_free(uint16_t segment, uint16_t offset);

uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

struct RealRegisters {
  uint16_t ax, bx, cx, dx, si, di;
  uint16_t es, ds, cs, ss;
  bool carry;
};

// The registers as the running program has them: zero general registers and
// the current code, stack and data segments.
RealRegisters current_registers();

// Runs emulated software interrupt `number` on the registers. An interrupt
// that has no handler sets the carry flag and leaves every register as it was.
void real_interrupt(uint32_t number, RealRegisters& regs);

// Restores the machine to its first state: memory zero, ports idle, pool free.
void real_machine_reset();

}  // namespace tarn
