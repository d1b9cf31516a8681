// The garbage collector: marks everything reachable from the registered
// roots and from the stacks and root frames of every reachable co-expression,
// compacts the current string region through the qualifier list and the
// current block region through threaded back-pointer chains, frees
// unreachable co-expression blocks, and grows a chain when compaction is not
// enough.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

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
// through this list rather than by recursion, so that a long chain of list
// element blocks or of records cannot exhaust a co-expression's native stack.
struct PendingBlock {
  addr_t blk;
  uint32_t kind;
};

// Descriptors that live in native memory (root frames, the error state,
// leave_value) cannot be threaded into a chain, whose links are 32-bit arena
// addresses. Each is copied into a proxy descriptor in static data, marked
// and relocated there, and copied back at the end.
constexpr uint32_t PROXY_CHUNK = 128;

struct NativeRoot {
  Descriptor* native;  // null: a value marked only to keep its block alive
  addr_t proxy;
};

class Collector : private RootVisitor {
 public:
  Collector(CollectKind kind, uint32_t needed) : kind_(kind), needed_(needed) {}
  bool run();

 private:
  void arena_root(addr_t d) override { mark_descriptor(d); }
  void native_root(Descriptor* d) override { mark_native(d); }
  void value_root(const Descriptor& d) override { mark_value(d); }

  void save_running_state();
  void mark_descriptor(addr_t d);
  void mark_block(addr_t field);
  void mark_native(Descriptor* d);
  void mark_value(const Descriptor& d);
  void note_qualifier(addr_t d);
  void drain();
  void mark_contents(addr_t blk, uint32_t kind);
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
  std::vector<PendingBlock> pending_;
  std::vector<NativeRoot> natives_;
  // The older block regions' used parts [base, free), by base: a pointer's
  // region is found by halves instead of along the chain.
  std::vector<std::pair<addr_t, addr_t>> older_;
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
uint32_t size_of_kind(addr_t blk, uint32_t kind) {
  int32_t size = collector_table[kind].block_size;
  return size > 0 ? uint32_t(size) : word_at(blk + 4);
}

bool Collector::run() {
  for (addr_t r = region(block_region)->collector_older; r; r = region(r)->collector_older)
    older_.push_back({region(r)->base, region(r)->free});
  std::sort(older_.begin(), older_.end());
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
  return outcome();
}

// The running co-expression is swept from its block like any other; its root
// chain, root_chain, is a root of the interpreter state.
void Collector::save_running_state() {
  if (!current_coexpr) return;
  save_state(block<CoexprBlock>(current_coexpr));
}

void Collector::mark_native(Descriptor* d) {
  addr_t proxy = proxy_at(natives_.size());
  desc_at(proxy) = *d;
  natives_.push_back({d, proxy});
  mark_descriptor(proxy);
}

void Collector::mark_value(const Descriptor& d) {
  addr_t proxy = proxy_at(natives_.size());
  desc_at(proxy) = d;
  natives_.push_back({nullptr, proxy});
  mark_descriptor(proxy);
}

void Collector::mark_descriptor(addr_t d) {
  const Descriptor& x = desc_at(d);
  if (is_qualifier(x)) {
    note_qualifier(d);
    return;
  }
  if (!(x.tag & TAG_POINTER) || x.val == 0) return;
  if (x.tag & TAG_VARIABLE) {
    // A variable with offset 0 names a global, static, argument or local;
    // a keyword variable names a value descriptor in static data.
    if (!(x.tag & TAG_TYPECODE) && (x.tag & OFFSET_MASK) == 0) return;
    if ((x.tag & TAG_TYPECODE) && type_code(x) >= TC_KEYWORD_INT) return;
  }
  mark_block(d + offsetof(Descriptor, val));
}

void Collector::note_qualifier(addr_t d) {
  addr_t chars = string_chars(desc_at(d));
  const Region* r = region(string_region);
  if (chars < r->base || chars > r->free) return;  // static text, buffers, older regions
  if (qualifier_list.free + sizeof(addr_t) > qualifier_list.end) {
    qualifier_overflow_ = true;
    return;
  }
  word_at(qualifier_list.free) = d;
  qualifier_list.free += sizeof(addr_t);
}

// field holds the address of a block. Pointer fields of activator entries
// are unaligned, hence the unaligned loads and stores.
void Collector::mark_block(addr_t field) {
  addr_t blk = load_word(field);
  if (!blk) return;
  const Region* current = region(block_region);
  if (blk >= current->base && blk < current->free) {
    uint32_t w = word_at(blk);
    store_word(field, w);
    word_at(blk) = field;
    if (is_kind(w)) pending_.push_back({blk, w});
    return;
  }
  if (load_word(blk) == TC_COEXPR) {
    // Co-expression blocks live in the machine heap; any other kind word
    // marks them.
    store_word(blk, field);
    pending_.push_back({blk, TC_COEXPR});
    return;
  }
  auto after = std::upper_bound(older_.begin(), older_.end(), blk,
                                [](addr_t a, const std::pair<addr_t, addr_t>& g) { return a < g.first; });
  if (after != older_.begin() && blk < std::prev(after)->second) {
    uint32_t w = word_at(blk);
    if (is_kind(w)) {
      word_at(blk) = w | KIND_MARK;
      pending_.push_back({blk, w});
    }
    return;
  }
  // Static data (built-in procedure blocks, standard files, constant csets)
  // or a co-expression already marked: nothing to do.
}

void Collector::drain() {
  while (!pending_.empty()) {
    PendingBlock p = pending_.back();
    pending_.pop_back();
    if (p.kind == TC_COEXPR)
      mark_coexpr(p.blk);
    else
      mark_contents(p.blk, p.kind);
  }
}

void Collector::mark_contents(addr_t blk, uint32_t kind) {
  const CollectorRow& row = collector_table[kind];
  if (row.block_size < 0) return;  // not a kind that has a block
  uint32_t size = size_of_kind(blk, kind);
  if (row.first_pointer > 0) {
    uint32_t count = row.pointer_count > 0 ? uint32_t(row.pointer_count)
                                           : (size - uint32_t(row.first_pointer)) / 4;
    for (uint32_t i = 0; i < count; ++i) mark_block(blk + uint32_t(row.first_pointer) + 4 * i);
  }
  if (row.first_desc > 0)
    for (addr_t d = blk + uint32_t(row.first_desc); d + sizeof(Descriptor) <= blk + size;
         d += sizeof(Descriptor))
      mark_descriptor(d);
}

void Collector::mark_coexpr(addr_t c) {
  if (coexpr_roots_hook) coexpr_roots_hook(c, *this);
  sweep_stack(c);
  CoexprBlock* cb = block<CoexprBlock>(c);
  for (addr_t a = cb->activators; a; a = load_word(a + offsetof(ActivatorBlock, older))) {
    uint16_t count = load_half(a + offsetof(ActivatorBlock, count));
    for (uint16_t i = 0; i < count && i < ACTIVATOR_ENTRIES; ++i)
      mark_block(a + offsetof(ActivatorBlock, entries) + i * sizeof(ActivatorEntry) +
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
  for (addr_t r = region(block_region)->collector_older; r; r = region(r)->collector_older)
    for (addr_t b = region(r)->base; b < region(r)->free; b += block_size_of(b))
      word_at(b) &= ~KIND_MARK;
}

void Collector::restore_native_roots() {
  for (const NativeRoot& n : natives_)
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
