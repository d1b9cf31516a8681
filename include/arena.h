// The arena: one reservation of 4 GiB in which every address is a 32-bit
// offset and 0 is null. Descriptors and blocks hold such addresses, so the
// layouts and sizes a program can observe are those of 32-bit addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarn {

using addr_t = uint32_t;

extern unsigned char* arena_base;

// Reserves the arena (once; later calls do nothing). Ends the process with a
// message if the host refuses the reservation.
void init_arena();

inline unsigned char* host_ptr(addr_t a) { return arena_base + a; }
inline addr_t addr_of(const void* p) {
  return static_cast<addr_t>(static_cast<const unsigned char*>(p) - arena_base);
}

template <typename T>
inline T* block(addr_t a) { return reinterpret_cast<T*>(arena_base + a); }

inline uint32_t& word_at(addr_t a) { return *reinterpret_cast<uint32_t*>(arena_base + a); }
inline int32_t& int_at(addr_t a) { return *reinterpret_cast<int32_t*>(arena_base + a); }

// Unaligned reads and writes, for instruction operands and file images.
inline uint32_t load_word(addr_t a) {
  uint32_t w;
  std::memcpy(&w, arena_base + a, 4);
  return w;
}
inline uint16_t load_half(addr_t a) {
  uint16_t h;
  std::memcpy(&h, arena_base + a, 2);
  return h;
}
inline void store_word(addr_t a, uint32_t w) { std::memcpy(arena_base + a, &w, 4); }
inline void store_half(addr_t a, uint16_t h) { std::memcpy(arena_base + a, &h, 2); }

// Static data: built-in procedure blocks, keyword values, the standard file
// blocks, constant csets and reals, and the texts they point at. Never freed.
addr_t static_alloc(uint32_t bytes);
// The end of the static data allocated so far.
addr_t static_data_end();
// Copies n bytes into static data and returns their address.
addr_t static_text(const char* chars, uint32_t n);

// The host's page size, a power of two.
uint32_t arena_page_size();
// Gives the host back the pages that lie wholly inside [from, to), which
// must hold nothing that is read again before it is written: they read as
// zeros until then, and are ordinary memory once written.
void release_pages(addr_t from, addr_t to);

// The machine heap: an allocator inside the arena with a settable limit, so
// that exhausted-heap paths can be reached. Returns 0 when refused.
addr_t heap_alloc(uint32_t bytes);
void heap_free(addr_t a);
// Bytes currently handed out by the heap (excluding its own bookkeeping).
uint64_t heap_in_use();
// Limit on heap_in_use(); the default is generous (1 GiB).
void heap_set_limit(uint64_t bytes);
uint64_t heap_limit();

}  // namespace tarn
