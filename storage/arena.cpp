// The arena and the two allocators that live in it: static data (bump,
// never freed) and the machine heap (first fit over an address-ordered free
// list, with a settable limit). Bookkeeping is kept outside the arena, so a
// program cannot corrupt it.
#include "arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace tarn {

unsigned char* arena_base = nullptr;

namespace {

// 4 GiB of addresses plus a guard beyond, so that a block or operand read at
// any 32-bit address stays inside the mapping.
constexpr uint64_t ARENA_BYTES = (uint64_t(1) << 32) + (uint64_t(1) << 20);
// The first 64 KiB are never handed out: address 0 is null and small wild
// addresses read zeros.
constexpr addr_t STATIC_BASE = 0x00010000;
constexpr addr_t STATIC_END = 0x01000000;
constexpr addr_t HEAP_BASE = 0x01000000;
constexpr addr_t HEAP_END = 0xFFFF0000;
constexpr uint32_t HEAP_ALIGN = 8;

addr_t static_next = STATIC_BASE;

addr_t heap_top = HEAP_BASE;                   // end of storage handed out
addr_t heap_high = HEAP_BASE;                  // end of storage ever handed out: above, as mapped (zero)
std::map<addr_t, uint32_t> free_chunks;        // address -> size, below heap_top
std::unordered_map<addr_t, uint32_t> in_use;   // address -> size
uint64_t heap_used = 0;
uint64_t heap_cap = uint64_t(1) << 30;

[[noreturn]] void arena_failure(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void init_arena() {
  if (arena_base) return;
  void* p = mmap(nullptr, ARENA_BYTES, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) arena_failure("cannot reserve the address arena");
  arena_base = static_cast<unsigned char*>(p);
}

addr_t static_alloc(uint32_t bytes) {
  uint32_t rounded = (bytes + 7) & ~7u;
  if (uint64_t(static_next) + rounded > STATIC_END) arena_failure("static data exhausted");
  addr_t a = static_next;
  static_next += rounded;
  return a;
}

addr_t static_data_end() { return static_next; }

addr_t static_text(const char* chars, uint32_t n) {
  addr_t a = static_alloc(n + 1);
  std::memcpy(host_ptr(a), chars, n);
  host_ptr(a)[n] = 0;
  return a;
}

uint32_t arena_page_size() {
  static const uint32_t size = uint32_t(sysconf(_SC_PAGESIZE));
  return size;
}

void release_pages(addr_t from, addr_t to) {
  const uint64_t page = arena_page_size();
  const uint64_t first = (uint64_t(from) + page - 1) & ~(page - 1);
  const uint64_t last = uint64_t(to) & ~(page - 1);
  // A refusal leaves the pages as they were, which is never wrong.
  if (first < last) madvise(arena_base + first, last - first, MADV_DONTNEED);
}

addr_t heap_alloc(uint32_t bytes) {
  if (bytes == 0) bytes = 1;
  uint64_t size = (uint64_t(bytes) + HEAP_ALIGN - 1) & ~uint64_t(HEAP_ALIGN - 1);
  if (heap_used + size > heap_cap) return 0;
  addr_t a = 0;
  for (auto it = free_chunks.begin(); it != free_chunks.end(); ++it) {
    if (it->second < size) continue;
    a = it->first;
    uint32_t rest = it->second - uint32_t(size);
    free_chunks.erase(it);
    if (rest) free_chunks[a + uint32_t(size)] = rest;
    break;
  }
  if (!a) {
    if (uint64_t(heap_top) + size > HEAP_END) return 0;
    a = heap_top;
    heap_top += uint32_t(size);
  }
  in_use[a] = uint32_t(size);
  heap_used += size;
  // Storage from the heap starts zeroed, like fresh pages: only what was
  // handed out before needs clearing, so that a large region or stack costs
  // memory only as it is used.
  const uint64_t end = uint64_t(a) + size;
  if (a < heap_high) std::memset(host_ptr(a), 0, std::min<uint64_t>(end, heap_high) - a);
  if (end > heap_high) heap_high = addr_t(end);
  return a;
}

void heap_free(addr_t a) {
  auto it = in_use.find(a);
  if (it == in_use.end()) arena_failure("machine heap: release of an unknown block");
  uint32_t size = it->second;
  in_use.erase(it);
  heap_used -= size;
  // Coalesce with the neighbouring free chunks.
  auto next = free_chunks.lower_bound(a);
  if (next != free_chunks.end() && a + size == next->first) {
    size += next->second;
    next = free_chunks.erase(next);
  }
  if (next != free_chunks.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == a) {
      prev->second += size;
      a = prev->first;
      size = prev->second;
    } else {
      free_chunks[a] = size;
    }
  } else {
    free_chunks[a] = size;
  }
  // Give the topmost chunk back to the bump pointer.
  auto last = free_chunks.find(a);
  if (a + size == heap_top) {
    heap_top = a;
    free_chunks.erase(last);
  }
}

uint64_t heap_in_use() { return heap_used; }
void heap_set_limit(uint64_t bytes) { heap_cap = bytes; }
uint64_t heap_limit() { return heap_cap; }

}  // namespace tarn
