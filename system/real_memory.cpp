// The simulated real-mode machine: its memory in static data, the pool that
// GetSpace and the allocation service share, the port table and the emulated
// software interrupts. The pool's bookkeeping and the ports live outside the
// arena, so a program cannot corrupt them by writing to memory.
#include "real_memory.h"

#include <cstring>
#include <map>

namespace tarn {

namespace {

addr_t memory_base = 0;

// Allocated blocks of the pool: first segment -> paragraphs.
std::map<uint16_t, uint32_t> pool_blocks;

uint8_t ports[0x10000];
bool ports_ready = false;

void init_ports() {
  std::memset(ports, REAL_IDLE_PORT, sizeof ports);
  ports_ready = true;
}

// The interrupt vector table fills the first 1 KiB: vector n is the offset
// and then the segment of its handler, at linear 4 * n. Emulated interrupts
// get a stub of 16 bytes each in the read-only area at segment F000; the
// others are 0000:0000.
constexpr uint16_t STUB_SEGMENT = 0xF000;

uint8_t* mem(uint32_t linear) { return host_ptr(real_memory() + linear); }

void set_vector(uint8_t n, uint16_t segment, uint16_t offset) {
  store_half(real_memory() + 4u * n, offset);
  store_half(real_memory() + 4u * n + 2, segment);
}

uint16_t vector_offset(uint8_t n) { return load_half(real_memory() + 4u * n); }
uint16_t vector_segment(uint8_t n) { return load_half(real_memory() + 4u * n + 2); }

uint8_t low(uint16_t r) { return uint8_t(r & 0xFF); }
uint8_t high(uint16_t r) { return uint8_t(r >> 8); }
uint16_t pair(uint8_t hi, uint8_t lo) { return uint16_t(hi << 8 | lo); }

// Error codes the services leave in AX with the carry set.
constexpr uint16_t BAD_FUNCTION = 1;
constexpr uint16_t NO_MEMORY = 8;
constexpr uint16_t BAD_BLOCK = 9;

void fail_with(RealRegisters& r, uint16_t code) {
  r.carry = true;
  r.ax = code;
}

// The memory-size service: the size in KiB of the memory below the end of
// the pool.
void memory_size_service(RealRegisters& r) {
  r.ax = uint16_t(real_linear(REAL_POOL_END, 0) / 1024);
}

// The general services, chosen by AH.
void general_services(RealRegisters& r) {
  switch (high(r.ax)) {
    case 0x25:  // set vector AL to DS:DX
      set_vector(low(r.ax), r.ds, r.dx);
      break;
    case 0x30:  // version: major in AL, minor in AH
      r.ax = pair(REAL_VERSION_MINOR, REAL_VERSION_MAJOR);
      r.bx = 0;
      r.cx = 0;
      break;
    case 0x35:  // get vector AL into ES:BX
      r.es = vector_segment(low(r.ax));
      r.bx = vector_offset(low(r.ax));
      break;
    case 0x48: {  // allocate BX paragraphs: segment in AX, else the longest run in BX
      uint32_t largest = 0;
      uint16_t segment = real_alloc_paragraphs(r.bx, &largest);
      if (segment) {
        r.ax = segment;
      } else {
        fail_with(r, NO_MEMORY);
        r.bx = uint16_t(largest);
      }
      break;
    }
    case 0x49:  // free the block at segment ES
      if (!real_free(r.es, 0)) fail_with(r, BAD_BLOCK);
      break;
    default:
      fail_with(r, BAD_FUNCTION);
      break;
  }
}

struct InterruptHandler {
  uint8_t number;
  void (*service)(RealRegisters&);
};

const InterruptHandler interrupt_table[] = {
    {0x12, memory_size_service},
    {0x21, general_services},
};

void install_vectors() {
  for (const auto& h : interrupt_table) set_vector(h.number, STUB_SEGMENT, uint16_t(h.number * 16));
}

}  // namespace

addr_t real_memory() {
  if (!memory_base) {
    memory_base = static_alloc(REAL_MEMORY_SIZE);
    std::memset(host_ptr(memory_base), 0, REAL_MEMORY_SIZE);
    install_vectors();
  }
  return memory_base;
}

addr_t real_address(uint16_t segment, uint16_t offset, uint32_t n) {
  uint32_t linear = real_linear(segment, offset);
  if (n > REAL_MEMORY_SIZE - linear) return 0;
  return real_memory() + linear;
}

uint16_t real_alloc_paragraphs(uint32_t paragraphs, uint32_t* largest) {
  if (paragraphs == 0) paragraphs = 1;
  uint32_t start = REAL_POOL_FIRST;
  uint32_t longest = 0;
  auto take = [&](uint32_t end) -> bool {
    uint32_t run = end - start;
    if (run > longest) longest = run;
    return run >= paragraphs;
  };
  for (auto it = pool_blocks.begin();; ++it) {
    uint32_t end = it == pool_blocks.end() ? REAL_POOL_END : it->first;
    if (take(end)) {
      pool_blocks[uint16_t(start)] = paragraphs;
      std::memset(mem(real_linear(uint16_t(start), 0)), 0, paragraphs * 16);
      return uint16_t(start);
    }
    if (it == pool_blocks.end()) break;
    start = uint32_t(it->first) + it->second;
  }
  if (largest) *largest = longest;
  return 0;
}

uint16_t real_alloc_bytes(uint32_t bytes) {
  return real_alloc_paragraphs((uint64_t(bytes) + 15) / 16);
}

bool real_free(uint16_t segment, uint16_t offset) {
  // The same block may be named by another segment:offset of its first byte.
  uint32_t linear = real_linear(segment, offset);
  uint32_t paragraph = linear / 16;
  if (linear % 16 || paragraph > 0xFFFF) return false;
  auto it = pool_blocks.find(uint16_t(paragraph));
  if (it == pool_blocks.end()) return false;
  pool_blocks.erase(it);
  return true;
}

uint8_t port_read(uint16_t port) {
  if (!ports_ready) init_ports();
  return ports[port];
}

void port_write(uint16_t port, uint8_t value) {
  if (!ports_ready) init_ports();
  ports[port] = value;
}

RealRegisters current_registers() {
  RealRegisters r{};
  r.cs = REAL_CODE_SEGMENT;
  r.ss = REAL_STACK_SEGMENT;
  r.ds = REAL_STACK_SEGMENT;
  r.es = REAL_STACK_SEGMENT;
  return r;
}

void real_interrupt(uint32_t number, RealRegisters& regs) {
  real_memory();
  for (const auto& h : interrupt_table) {
    if (h.number == number) {
      regs.carry = false;
      h.service(regs);
      return;
    }
  }
  regs.carry = true;
}

void real_machine_reset() {
  std::memset(host_ptr(real_memory()), 0, REAL_MEMORY_SIZE);
  install_vectors();
  pool_blocks.clear();
  init_ports();
}

}  // namespace tarn
