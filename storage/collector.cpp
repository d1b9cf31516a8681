// The garbage collector: marks everything reachable from the registered
// roots and from the stacks and root frames of every reachable co-expression,
// compacts the current string region through the qualifier list and the
// current block region through threaded back-pointer chains, frees
// unreachable co-expression blocks, gives the host back the pages of older
// regions that hold nothing reached, and grows a chain when compaction is
// not enough.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "arena.h"
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "roots.h"
#include "storage.h"
#include "storage_internal.h"

namespace tarn {

bool collection_allowed = false;
void (*coexpr_roots_hook)(addr_t coexpr, RootVisitor& v) = nullptr;
void (*release_coexpr_hook)(addr_t coexpr) = nullptr;

namespace {

// A kind word up to this is a type code; above it, during a collection, it
// is the address of the first field on the block's chain.
constexpr uint32_t HIGHEST_KIND = 26;

inline bool is_kind(uint32_t w) { return w <= HIGHEST_KIND; }

// Work left by the marker: a block whose contents are still to be marked,
// with its type code (its kind word may already hold a chain). Marking goes
// through this stack in native memory rather than by recursion, so that a
// long chain of list element blocks or of records costs time in proportion
// to its length and cannot exhaust a co-expression's native stack.
struct PendingBlock {
  addr_t blk;
  uint32_t kind;
};
// The kind of a pending block of an older region, with the region's
// position in the low bits: its kind word is not read yet.
constexpr uint32_t OLDER_BLOCK = 0x80000000;

// Descriptors that live in native memory (root frames, the error state,
// leave_value) cannot be threaded into a chain, whose links are 32-bit arena
// addresses. Each is copied into a proxy descriptor in static data, marked
// and relocated there, and copied back at the end.
constexpr uint32_t PROXY_CHUNK = 128;

struct NativeRoot {
  Descriptor* native;  // null: a value marked only to keep its block alive
  addr_t proxy;
};

// Bits first to last of a page mask.
inline uint32_t page_bits(uint32_t first, uint32_t last) {
  uint32_t upto = last >= 31 ? ~0u : (2u << last) - 1;
  return upto & ~((1u << first) - 1);
}

// The marks of blocks in older regions, a bit for each word of the arena,
// kept apart from the blocks: clearing them takes the pages that hold
// something reached, not a walk over every older block. Reserved once, its
// pages cost memory only where marks have been, and a page of it that no
// collection has written since the last one goes back to the host.
class OlderMarks {
 public:
  // Reserves the bitmap the first time.
  void open() {
    if (words_) return;
    void* m = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (m == MAP_FAILED) system_error("collector: no room for the marks of older regions\n");
    words_ = static_cast<uint64_t*>(m);
    shift_ = uint32_t(__builtin_ctz(arena_page_size()));
    const size_t pages = BYTES >> shift_;
    written_.assign((pages + 63) / 64, 0);
    written_before_.assign(written_.size(), 0);
  }
  // True when the block at a was not marked yet; marks it.
  bool mark(addr_t a) {
    uint64_t& w = words_[a >> 8];
    const uint64_t bit = uint64_t(1) << (a >> 2 & 63);
    if (w & bit) return false;
    w |= bit;
    return true;
  }
  // Clears the marks of the arena page of `bytes` (a multiple of 256) from a.
  void clear(addr_t a, uint32_t bytes) {
    std::memset(words_ + (a >> 8), 0, bytes / 32);
    const size_t page = size_t(a >> 5) >> shift_;  // of the bitmap: 8 bytes for 256 of the arena
    written_[page / 64] |= uint64_t(1) << (page % 64);
  }
  // Once every mark is cleared: the pages written by an earlier collection
  // and not by this one hold only zeros.
  void release_unwritten() {
    const size_t page = size_t(1) << shift_;
    for (size_t w = 0; w < written_.size(); ++w) {
      uint64_t idle = written_before_[w] & ~written_[w];
      written_before_[w] = written_[w];
      written_[w] = 0;
      for (; idle; idle &= idle - 1) {
        const size_t p = w * 64 + size_t(__builtin_ctzll(idle));
        madvise(reinterpret_cast<unsigned char*>(words_) + (p << shift_), page, MADV_DONTNEED);
      }
    }
  }

 private:
  static constexpr size_t BYTES = (size_t(1) << 32) / 32;
  uint64_t* words_ = nullptr;
  uint32_t shift_ = 0;
  // A bit for each page of the bitmap, written in this collection and in
  // the one before.
  std::vector<uint64_t> written_, written_before_;
};

// What a collection knows of one chain: each region's free pointer when it
// began, with the current region's taken as its base so that nothing counts
// as lying in an older region there, and which pages of each older region
// hold something reached, a bit for each from the page holding its base.
class ChainView {
 public:
  void open(RegionIndex& index, addr_t current) {
    index_ = &index;
    current_ = current;
    // A region's pages fit the 32 bits of a mask from 4 KiB up.
    page_ = std::max<uint32_t>(arena_page_size(), 4096);
    shift_ = uint32_t(__builtin_ctz(page_));
    free_.resize(index.size());
    origin_.resize(index.size());
    live_.assign(index.size(), 0);
    wide_.assign(index.size(), false);
    for (uint32_t i = 0; i < index.size(); ++i) {
      addr_t r = index.region_at(i);
      free_[i] = r == current ? region(r)->base : region(r)->free;
      origin_[i] = region(r)->base & ~(page_ - 1);
      wide_[i] = uint64_t(region(r)->end) - origin_[i] > uint64_t(32) << shift_;
    }
  }
  // Position of the older region whose used part holds a, or -1.
  int older_of(addr_t a) const {
    int i = index_->find(a);
    return i >= 0 && a < free_[i] ? i : -1;
  }
  // Something reached occupies the n > 0 bytes from a, in region i; most
  // lie within one page.
  void note_live(uint32_t i, addr_t a, uint32_t n) {
    if (wide_[i]) return;  // its marks are cleared over its whole used part
    uint32_t from = a - origin_[i];
    uint32_t first = from >> shift_, last = (from + n - 1) >> shift_;
    if (first == last) {
      live_[i] |= 1u << first;
    } else {
      uint32_t ends = std::min(n, free_[i] - a);
      live_[i] |= page_bits(first, (from + ends - 1) >> shift_);
    }
  }
  // Clears the marks on every page that holds something reached: the page
  // of each marked block's start is among them.
  void clear_marks(OlderMarks& marks) {
    for (uint32_t i = 0; i < live_.size(); ++i) {
      if (wide_[i]) {
        for (uint64_t a = origin_[i]; a < free_[i]; a += page_) marks.clear(addr_t(a), page_);
        continue;
      }
      for (uint32_t pages = live_[i]; pages; pages &= pages - 1)
        marks.clear(origin_[i] + (uint32_t(__builtin_ctz(pages)) << shift_), page_);
    }
  }
  // The whole pages of the older regions' used parts that hold nothing
  // reached go back to the host, each once: no allocation reaches below a
  // free pointer, so nothing writes them again.
  void release_dead_pages() {
    for (uint32_t i = 0; i < free_.size(); ++i) {
      if (index_->region_at(i) == current_ || wide_[i]) continue;
      uint64_t first = (uint64_t(index_->span_at(i).base) + page_ - 1) & ~uint64_t(page_ - 1);
      uint64_t end = free_[i] & ~(page_ - 1);
      if (first >= end) continue;
      uint32_t whole = page_bits(uint32_t(first - origin_[i]) >> shift_,
                                 (uint32_t(end - origin_[i]) >> shift_) - 1);
      uint32_t& released = index_->released_pages(i);
      uint32_t dead = whole & ~live_[i] & ~released;
      released |= dead;
      while (dead) {
        uint32_t from = uint32_t(__builtin_ctz(dead));
        uint32_t to = from;
        while (to < 32 && (dead >> to & 1)) ++to;
        release_pages(origin_[i] + (from << shift_), addr_t(origin_[i] + (uint64_t(to) << shift_)));
        dead &= ~page_bits(from, to - 1);
      }
    }
  }

 private:
  RegionIndex* index_ = nullptr;
  addr_t current_ = 0;
  uint32_t page_ = 0, shift_ = 0;
  std::vector<addr_t> free_;
  std::vector<addr_t> origin_;
  std::vector<uint32_t> live_;
  // Regions of more pages than a mask has bits, which only the large
  // storage mode makes: their pages are neither tracked nor released.
  std::vector<bool> wide_;
};

// The marker's stack of pending blocks, grown by doubling.
class MarkStack {
 public:
  bool empty() const { return top_ == items_.data(); }
  void push(addr_t blk, uint32_t kind) {
    if (top_ == limit_) grow();
    *top_++ = {blk, kind};
  }
  PendingBlock pop() { return *--top_; }
  // The block that comes off next unless pushes come first, or 0.
  addr_t next() const { return top_ == items_.data() ? 0 : top_[-1].blk; }
  uint32_t next_kind() const { return top_[-1].kind; }
  void clear() { top_ = items_.data(); }

 private:
  void grow() {
    const size_t used = size_t(top_ - items_.data());
    items_.resize(std::max<size_t>(1024, 2 * items_.size()));
    top_ = items_.data() + used;
    limit_ = items_.data() + items_.size();
  }
  std::vector<PendingBlock> items_;
  PendingBlock* top_ = nullptr;
  PendingBlock* limit_ = nullptr;
};

// The collector's working storage, kept from one collection to the next so
// that its vectors keep their capacity; never destroyed, as exit handlers
// may still allocate.
struct CollectorWork {
  MarkStack pending;
  OlderMarks older_marks;
  std::vector<NativeRoot> natives;
  ChainView strings;
  ChainView blocks;
};
CollectorWork& work = *new CollectorWork;

class Collector : private RootVisitor {
 public:
  Collector(CollectKind kind, uint32_t needed) : kind_(kind), needed_(needed) {}
  bool run();

 private:
  void arena_root(addr_t d) override { mark_descriptor(d); }
  void native_root(Descriptor* d) override { mark_native(d); }
  void value_root(const Descriptor& d) override { mark_value(d); }

  void open();
  void save_running_state();
  [[gnu::always_inline]] inline void mark_descriptor(addr_t d);
  [[gnu::always_inline]] inline void mark_field(addr_t field);
  [[gnu::always_inline]] inline void mark_block(addr_t field, addr_t blk);
  inline void open_older(addr_t blk, uint32_t i);
  void mark_new_coexpr(addr_t field, addr_t blk);
  void mark_native(Descriptor* d);
  void mark_value(const Descriptor& d);
  void note_qualifier(addr_t d, addr_t chars, uint32_t length);
  void drain();
  inline void mark_contents(addr_t blk, uint32_t kind);
  void mark_coexpr(addr_t c);
  void sweep_stack(addr_t c);
  void free_unreachable_coexprs();
  void compact_strings();
  void compact_blocks();
  void clear_older_marks();
  void restore_native_roots();
  bool outcome();

  CollectKind kind_;
  uint32_t needed_;
  bool qualifier_overflow_ = false;
  // The used parts of the current regions.
  addr_t block_base_ = 0, block_used_ = 0;
  addr_t string_base_ = 0, string_used_ = 0;
  MarkStack& pending_ = work.pending;
};

// The proxy pool: chunks in static data, kept for later collections, so it
// grows only to the largest number of native roots ever live at once.
std::vector<addr_t> proxy_chunks;

addr_t proxy_at(size_t index) {
  size_t chunk = index / PROXY_CHUNK;
  while (proxy_chunks.size() <= chunk)
    proxy_chunks.push_back(static_alloc(PROXY_CHUNK * sizeof(Descriptor)));
  return proxy_chunks[chunk] + uint32_t(index % PROXY_CHUNK) * sizeof(Descriptor);
}

// Size of a block of the kind, for a block whose kind word may hold a chain.
inline uint32_t size_of_kind(addr_t blk, uint32_t kind) {
  int32_t size = collector_table[kind].block_size;
  return size > 0 ? uint32_t(size) : word_at(blk + 4);
}

bool Collector::run() {
  open();
  save_running_state();
  qualifier_list.free = qualifier_list.base;
  for_each_root(*this);
  drain();
  free_unreachable_coexprs();
  // The qualifier list holds addresses of qualifiers inside blocks, so the
  // strings move before the blocks do.
  if (!qualifier_overflow_) compact_strings();
  compact_blocks();
  restore_native_roots();
  clear_older_marks();
  work.strings.release_dead_pages();
  work.blocks.release_dead_pages();
  return outcome();
}

void Collector::open() {
  pending_.clear();
  work.older_marks.open();
  work.natives.clear();
  work.strings.open(string_index, string_region);
  work.blocks.open(block_index, block_region);
  block_base_ = region(block_region)->base;
  block_used_ = region(block_region)->free - block_base_;
  string_base_ = region(string_region)->base;
  string_used_ = region(string_region)->free - string_base_;
}

// The running co-expression is swept from its block like any other; its root
// chain, root_chain, is a root of the interpreter state.
void Collector::save_running_state() {
  if (!current_coexpr) return;
  save_state(block<CoexprBlock>(current_coexpr));
}

void Collector::mark_native(Descriptor* d) {
  addr_t proxy = proxy_at(work.natives.size());
  desc_at(proxy) = *d;
  work.natives.push_back({d, proxy});
  mark_descriptor(proxy);
}

void Collector::mark_value(const Descriptor& d) {
  addr_t proxy = proxy_at(work.natives.size());
  desc_at(proxy) = d;
  work.natives.push_back({nullptr, proxy});
  mark_descriptor(proxy);
}

inline void Collector::mark_descriptor(addr_t d) {
  const Descriptor& x = desc_at(d);
  const uint32_t tag = x.tag;
  if (!(tag & TAG_NOT_STRING)) {
    note_qualifier(d, x.val, tag);
    return;
  }
  if (!(tag & TAG_POINTER) || x.val == 0) return;
  if (tag & TAG_VARIABLE) {
    // A variable with offset 0 names a global, static, argument or local;
    // a keyword variable names a value descriptor in static data.
    if (!(tag & TAG_TYPECODE) && (tag & OFFSET_MASK) == 0) return;
    if ((tag & TAG_TYPECODE) && type_code(x) >= TC_KEYWORD_INT) return;
  }
  mark_block(d + offsetof(Descriptor, val), x.val);
}

// Characters in the current string region go on the qualifier list; those
// in an older one keep their pages.
void Collector::note_qualifier(addr_t d, addr_t chars, uint32_t length) {
  if (chars - string_base_ <= string_used_) {
    if (qualifier_list.free + sizeof(addr_t) > qualifier_list.end) {
      qualifier_overflow_ = true;
      return;
    }
    word_at(qualifier_list.free) = d;
    qualifier_list.free += sizeof(addr_t);
    return;
  }
  if (length == 0) return;
  int i = work.strings.older_of(chars);
  if (i >= 0) work.strings.note_live(uint32_t(i), chars, length);
  // Otherwise static text or a buffer: nothing to do.
}

// field holds the address of a block. Pointer fields of activator entries
// are unaligned, hence the unaligned loads and stores.
inline void Collector::mark_field(addr_t field) {
  if (addr_t blk = load_word(field)) mark_block(field, blk);
}

inline void Collector::mark_block(addr_t field, addr_t blk) {
  if (blk - block_base_ < block_used_) {
    uint32_t w = word_at(blk);
    store_word(field, w);
    word_at(blk) = field;
    if (is_kind(w)) pending_.push(blk, w);
    return;
  }
  int i = work.blocks.older_of(blk);
  if (i >= 0) {
    // Its kind word is read when it comes off the stack, by which time the
    // prefetch may have brought it in.
    if (work.older_marks.mark(blk)) {
      __builtin_prefetch(host_ptr(blk));
      pending_.push(blk, OLDER_BLOCK | uint32_t(i));
    }
    return;
  }
  // Co-expression blocks live in the machine heap, where any other kind
  // word marks them. Anything else is static data (built-in procedure
  // blocks, standard files, constant csets): nothing to do.
  if (load_word(blk) == TC_COEXPR) mark_new_coexpr(field, blk);
}

// A block of the older region at position i, newly marked. A kind word
// that is no type code, or a kind without a block, still keeps the page of
// the mark, whose bits are cleared through the pages that hold something.
inline void Collector::open_older(addr_t blk, uint32_t i) {
  const uint32_t w = word_at(blk);
  const bool sized = is_kind(w) && collector_table[w].block_size >= 0;
  work.blocks.note_live(i, blk, sized ? size_of_kind(blk, w) : 4);
  if (sized) mark_contents(blk, w);
}

void Collector::mark_new_coexpr(addr_t field, addr_t blk) {
  store_word(blk, field);
  pending_.push(blk, TC_COEXPR);
}

void Collector::drain() {
  while (!pending_.empty()) {
    PendingBlock p = pending_.pop();
    if (p.kind & OLDER_BLOCK)
      open_older(p.blk, p.kind & ~OLDER_BLOCK);
    else if (p.kind == TC_COEXPR)
      mark_coexpr(p.blk);
    else
      mark_contents(p.blk, p.kind);
  }
}

inline void Collector::mark_contents(addr_t blk, uint32_t kind) {
  const CollectorRow& row = collector_table[kind];
  if (row.block_size < 0) return;  // not a kind that has a block
  const uint32_t size = size_of_kind(blk, kind);
  if (row.first_pointer > 0) {
    uint32_t count = row.pointer_count > 0 ? uint32_t(row.pointer_count)
                                           : (size - uint32_t(row.first_pointer)) / 4;
    for (addr_t f = blk + uint32_t(row.first_pointer), e = f + 4 * count; f != e; f += 4) mark_field(f);
  }
  if (row.first_desc > 0 && uint32_t(row.first_desc) + sizeof(Descriptor) <= size) {
    // Neither a string nor a pointer (an integer, the null value): skipped
    // at once, as most slots of big lists are.
    const Descriptor* x = block<Descriptor>(blk + uint32_t(row.first_desc));
    const Descriptor* last = x + (size - uint32_t(row.first_desc)) / sizeof(Descriptor);
    for (; x != last; ++x)
      if ((x->tag & (TAG_NOT_STRING | TAG_POINTER)) != TAG_NOT_STRING) mark_descriptor(addr_of(x));
  }
}

void Collector::mark_coexpr(addr_t c) {
  // A co-expression's block, stack and all, is rarely in the caches: the
  // one that comes off the stack after this one starts to come in now.
  if (addr_t next = pending_.next(); next && pending_.next_kind() == TC_COEXPR)
    for (uint32_t line = 0; line < 8; ++line) __builtin_prefetch(host_ptr(next + 64 * line));
  if (coexpr_roots_hook) coexpr_roots_hook(c, *this);
  sweep_stack(c);
  CoexprBlock* cb = block<CoexprBlock>(c);
  for (addr_t a = cb->activators; a; a = load_word(a + offsetof(ActivatorBlock, older))) {
    uint16_t count = load_half(a + offsetof(ActivatorBlock, count));
    for (uint16_t i = 0; i < count && i < ACTIVATOR_ENTRIES; ++i)
      mark_field(a + offsetof(ActivatorBlock, entries) + i * sizeof(ActivatorEntry) +
                 offsetof(ActivatorEntry, activator));
  }
  if (cb->refresh.val) mark_descriptor(c + offsetof(CoexprBlock, refresh));
}

// Walks the evaluation stack down from the saved stack top, stepping over
// the frame markers found through the saved frame pointers and marking
// every other pair of words as a descriptor. The walk goes on to the base of
// the stack, below the outermost procedure frame's arguments: there lie the
// first procedure's own descriptor and, before main is called, the strings
// that start-up pushes for its argument list.
// A frame link to a frame of at least `bytes`, or a system error: see
// frame_link_sound.
addr_t frame_link(addr_t link, addr_t start, addr_t below, uint32_t bytes) {
  if (!frame_link_sound(link, start, below, bytes))
    system_error("collector: damaged frame link on the stack\n");
  return link;
}

void Collector::sweep_stack(addr_t c) {
  const CoexprBlock* cb = block<CoexprBlock>(c);
  const addr_t start = c + COEXPR_STACK_START;
  addr_t sp = cb->saved_stack_top;
  addr_t pf = frame_link(cb->saved_proc_frame, start, sp + 4, sizeof(ProcFrame));
  addr_t gf = frame_link(cb->saved_gen_frame, start, sp + 4, GEN_FRAME_SHORT);
  addr_t ef = frame_link(cb->saved_expr_frame, start, sp + 4, sizeof(ExprFrame));
  // The size of gf's frame, read once when gf is found.
  uint32_t gsize = gf ? gen_frame_size(gf) : 0;
  while (sp >= start + 4) {
    if (pf && sp == pf + sizeof(ProcFrame) - 4) {
      const ProcFrame* p = block<ProcFrame>(pf);
      ef = frame_link(p->saved_expr_frame, start, pf, sizeof(ExprFrame));
      gf = frame_link(p->saved_gen_frame, start, pf, GEN_FRAME_SHORT);
      gsize = gf ? gen_frame_size(gf) : 0;
      sp = pf - 4;
      pf = frame_link(p->saved_proc_frame, start, pf, sizeof(ProcFrame));
    } else if (gf && sp == gf + gsize - 4) {
      const GenFrame* g = block<GenFrame>(gf);
      if (g->kind == GEN_PROC) pf = frame_link(g->saved_proc_frame, start, gf, sizeof(ProcFrame));
      ef = frame_link(g->saved_expr_frame, start, gf, sizeof(ExprFrame));
      sp = gf - 4;
      gf = frame_link(g->saved_gen_frame, start, gf, GEN_FRAME_SHORT);
      gsize = gf ? gen_frame_size(gf) : 0;
    } else if (ef && sp == ef + sizeof(ExprFrame) - 4) {
      const ExprFrame* e = block<ExprFrame>(ef);
      gf = frame_link(e->saved_gen_frame, start, ef, GEN_FRAME_SHORT);
      gsize = gf ? gen_frame_size(gf) : 0;
      sp = ef - 4;
      ef = frame_link(e->saved_expr_frame, start, ef, sizeof(ExprFrame));
    } else {
      mark_descriptor(sp - 4);
      sp -= sizeof(Descriptor);
    }
  }
}

void Collector::free_unreachable_coexprs() {
  if (main_coexpr) word_at(main_coexpr) = TC_COEXPR;  // never freed
  addr_t* link = &coexpr_list;
  while (addr_t c = *link) {
    CoexprBlock* cb = block<CoexprBlock>(c);
    if (c == main_coexpr || cb->kind != TC_COEXPR) {
      cb->kind = TC_COEXPR;
      link = &cb->next_coexpr;
      continue;
    }
    *link = cb->next_coexpr;
    if (release_coexpr_hook) release_coexpr_hook(c);
    for (addr_t a = cb->activators; a;) {
      addr_t older = load_word(a + offsetof(ActivatorBlock, older));
      heap_free(a);
      a = older;
    }
    heap_free(c);
  }
}

// Moves the live characters of the current string region down, run by run,
// keeping every qualifier's offset within its run, so that strings sharing
// characters go on sharing them.
void Collector::compact_strings() {
  Region* r = region(string_region);
  addr_t* first = block<addr_t>(qualifier_list.base);
  addr_t* last = block<addr_t>(qualifier_list.free);
  // By characters; a qualifier listed twice is updated once.
  std::sort(first, last, [](addr_t a, addr_t b) {
    addr_t ca = desc_at(a).val, cb = desc_at(b).val;
    return ca != cb ? ca < cb : a < b;
  });
  last = std::unique(first, last);
  addr_t dest = r->base;
  addr_t run_start = 0, run_end = 0;
  bool in_run = false;
  for (addr_t* q = first; q != last; ++q) {
    Descriptor& s = desc_at(*q);
    addr_t a = s.val;
    if (!in_run || a > run_end) {
      if (in_run) {
        std::memmove(host_ptr(dest), host_ptr(run_start), run_end - run_start);
        dest += run_end - run_start;
      }
      run_start = run_end = a;
      in_run = true;
    }
    run_end = std::max(run_end, a + s.tag);
    s.val = dest + (a - run_start);
  }
  if (in_run) {
    std::memmove(host_ptr(dest), host_ptr(run_start), run_end - run_start);
    dest += run_end - run_start;
  }
  r->free = dest;
}

// Adjust: every field on a reached block's chain gets the block's new
// address, and the kind word its type code with the mark. Move: marked
// blocks slide down in order.
void Collector::compact_blocks() {
  Region* r = region(block_region);
  addr_t dest = r->base;
  for (addr_t b = r->base; b < r->free;) {
    uint32_t w = word_at(b);
    if (!is_kind(w)) {
      while (!is_kind(w)) {
        uint32_t next = load_word(w);
        store_word(w, dest);
        w = next;
      }
      word_at(b) = w | KIND_MARK;
      dest += block_size_of(b);
    }
    b += block_size_of(b);
  }
  dest = r->base;
  for (addr_t b = r->base; b < r->free;) {
    uint32_t size = block_size_of(b);
    if (word_at(b) & KIND_MARK) {
      word_at(b) &= ~KIND_MARK;
      if (dest != b) std::memmove(host_ptr(dest), host_ptr(b), size);
      dest += size;
    }
    b += size;
  }
  r->free = dest;
}

void Collector::clear_older_marks() {
  work.blocks.clear_marks(work.older_marks);
  work.older_marks.release_unwritten();
}

void Collector::restore_native_roots() {
  for (const NativeRoot& n : work.natives)
    if (n.native) *n.native = desc_at(n.proxy);
}

bool Collector::outcome() {
  if (kind_ != COLLECT_STRINGS && kind_ != COLLECT_BLOCKS) return true;
  addr_t current = kind_ == COLLECT_STRINGS ? string_region : block_region;
  if (region_room(current) >= needed_ || grow_region_chain(kind_, needed_)) return true;
  if (kind_ == COLLECT_BLOCKS)
    set_pending_error(307);
  else
    set_pending_error(qualifier_overflow_ ? 304 : 306);
  return false;
}

}  // namespace

bool garbage_collect(CollectKind kind, uint32_t needed) {
  ++storage_stats.collections;
  // A collection asked for nothing in particular counts only in the total.
  if (kind == COLLECT_STATIC) ++storage_stats.static_collections;
  if (kind == COLLECT_STRINGS) ++storage_stats.string_collections;
  if (kind == COLLECT_BLOCKS) ++storage_stats.block_collections;
  storage_stats.coexprs_since_collection = 0;
  // Whatever was reserved before may move.
  forget_reservations();
  if (!collection_allowed) return false;  // start-up: fail without an error
  return Collector(kind, needed).run();
}

}  // namespace tarn
