// The order of all values, the Shell sort, and sort and sortf.
#include "sorting.h"

#include <cstring>

#include "blocks.h"
#include "compare.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "hashed.h"
#include "hashing.h"
#include "large.h"
#include "lists.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

template <typename T>
int compare_numbers(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The serial word of a list, set, table or co-expression block, signed.
int32_t serial_of(const Descriptor& x) {
  switch (x.tag) {
    case TAG_LIST:
      return int32_t(block<ListBlock>(x.val)->serial);
    case TAG_SET:
      return int32_t(block<SetBlock>(x.val)->serial);
    case TAG_TABLE:
      return int32_t(block<TableBlock>(x.val)->serial);
    default:
      return int32_t(block<CoexprBlock>(x.val)->serial);
  }
}

// Csets compare as the strings of their members in ascending order. The
// smallest code in exactly one of them decides, together with whether the
// other has any member above it (otherwise the other is a prefix).
int compare_csets(addr_t x, addr_t y) {
  if (x == y) return 0;
  const CsetBlock* a = block<CsetBlock>(x);
  const CsetBlock* b = block<CsetBlock>(y);
  for (unsigned c = 0; c < 256; ++c) {
    bool in_a = cset_has(a, c), in_b = cset_has(b, c);
    if (in_a == in_b) continue;
    const CsetBlock* other = in_a ? b : a;
    bool above = false;
    for (unsigned d = c + 1; d < 256 && !above; ++d) above = cset_has(other, d);
    // in_a: x has the smaller character, unless y ends first.
    if (in_a) return above ? -1 : 1;
    return above ? 1 : -1;
  }
  return 0;
}

int compare_descs(const void* a, const void* b) {
  return anycmp(*static_cast<const Descriptor*>(a), *static_cast<const Descriptor*>(b));
}

// Pairs of descriptors (key, value) compared by key or by value.
int compare_pair_keys(const void* a, const void* b) { return compare_descs(a, b); }
int compare_pair_values(const void* a, const void* b) {
  return compare_descs(static_cast<const Descriptor*>(a) + 1, static_cast<const Descriptor*>(b) + 1);
}

// Two-element lists [key, value] compared by element 1 or 2.
const Descriptor& pair_element(const Descriptor& pair, int k) {
  const ListBlock* l = block<ListBlock>(pair.val);
  const ListElemBlock* e = block<ListElemBlock>(l->first_block);
  return e->slots[(e->first_index + uint32_t(k)) % e->slot_count];
}
int compare_pair_lists_by_key(const void* a, const void* b) {
  return anycmp(pair_element(*static_cast<const Descriptor*>(a), 0),
                pair_element(*static_cast<const Descriptor*>(b), 0));
}
int compare_pair_lists_by_value(const void* a, const void* b) {
  return anycmp(pair_element(*static_cast<const Descriptor*>(a), 1),
                pair_element(*static_cast<const Descriptor*>(b), 1));
}

// The field of sortf's comparison; a sort makes no nested sorts.
int32_t sortf_field = 1;

// Field (or element) sortf_field of a record or list, or null when it has none.
const Descriptor* field_of(const Descriptor& x) {
  int32_t p;
  if (x.tag == TAG_RECORD) {
    int32_t fields = block<ProcBlock>(block<RecordBlock>(x.val)->constructor)->param_count;
    if (!to_position(sortf_field, fields, &p) || p > fields) return nullptr;
    return &block<RecordBlock>(x.val)->fields[p - 1];
  }
  int32_t size = int32_t(block<ListBlock>(x.val)->size);
  if (!to_position(sortf_field, size, &p) || p > size) return nullptr;
  addr_t eb;
  uint32_t slot;
  if (!list_locate(x.val, uint32_t(p), &eb, &slot)) return nullptr;
  return &block<ListElemBlock>(eb)->slots[slot];
}

int compare_fields(const void* pa, const void* pb) {
  const Descriptor& a = *static_cast<const Descriptor*>(pa);
  const Descriptor& b = *static_cast<const Descriptor*>(pb);
  bool records = a.tag == TAG_RECORD && b.tag == TAG_RECORD;
  bool lists = a.tag == TAG_LIST && b.tag == TAG_LIST;
  if (records || lists) {
    const Descriptor* fa = field_of(a);
    const Descriptor* fb = field_of(b);
    if (fa && fb) {
      int c = anycmp(*fa, *fb);
      if (c != 0) return c;
    } else if (fa) {
      return 1;
    } else if (fb) {
      return -1;
    }
  }
  return anycmp(a, b);
}

// The slots of a list made by list_section_copy or list_with_block: one
// element block, its elements from slot 0.
Descriptor* slots_of(const Descriptor& list) {
  return block<ListElemBlock>(block<ListBlock>(list.val)->first_block)->slots;
}

// A list of the elements of x, all in one element block from slot 0: a copy
// of a list, or the members of a set in walk order. False after raising
// error 0.
bool gather(const Descriptor& x, Descriptor* out) {
  bool made = x.tag == TAG_LIST ? list_section_copy(x, 1, block<ListBlock>(x.val)->size, out)
                                : hashed_members(x, out);
  if (!made) run_error(0);
  return made;
}

// visit(k, e) for each element e of table blk, k counting from 0 in walk
// order. Nothing may allocate meanwhile: the walk holds raw pointers.
template <typename Visit>
void walk_table(addr_t blk, Visit visit) {
  const uint32_t n = hashed_header(blk)->size;
  HashWalk walk;
  uint32_t k = 0;
  for (addr_t e = hash_walk_next(blk, &walk, 0); e && k < n; e = hash_walk_next(blk, &walk, e)) visit(k++, e);
}

// sort of a table: pairs [key, value] sorted by key (1) or value (2), or
// keys and values alternately, sorted as pairs by key (3) or value (4).
// Only the result is allocated: its lists are made first, all null, and the
// walk of the table then fills them.
int sort_table(Descriptor* args, int32_t how) {
  Roots<2> roots;  // the table, the result
  roots[0] = args[1];
  uint32_t n = block<TableBlock>(roots[0].val)->size;
  // The result list (of n pairs, or of the 2n keys and values) and the
  // pairs, each a list of two.
  const uint64_t pair = sizeof(ListBlock) + list_elem_block_size(2);
  uint64_t need = how <= 2 ? sizeof(ListBlock) + list_elem_block_size(n) + n * pair
                           : sizeof(ListBlock) + list_elem_block_size(2 * uint64_t(n));
  // A result too large for one region is built without the reservation;
  // every block pointer here is rooted, so its allocations may collect.
  if (need <= MAX_REGION_SIZE && !reserve_block(uint32_t(need))) return raise_pending_error();
  if (how >= 3) {
    if (!list_with_block(2 * n, n ? 2 * n : 8, &roots[1])) return raise_pending_error();
    Descriptor* to = slots_of(roots[1]);
    walk_table(roots[0].val, [&](uint32_t k, addr_t e) {
      to[2 * k] = element_key(e);
      to[2 * k + 1] = block<TableElemBlock>(e)->value;
    });
    shell_sort(to, n, 16, how == 3 ? compare_pair_keys : compare_pair_values);
    args[0] = roots[1];
    return STATUS_SUCCEED;
  }
  if (!list_with_block(n, n, &roots[1])) return raise_pending_error();
  for (uint32_t k = 0; k < n; ++k) {
    Descriptor pair;
    if (!list_with_block(2, 2, &pair)) return raise_pending_error();
    slots_of(roots[1])[k] = pair;
  }
  const Descriptor* pairs = slots_of(roots[1]);
  walk_table(roots[0].val, [&](uint32_t k, addr_t e) {
    Descriptor* p = slots_of(pairs[k]);
    p[0] = element_key(e);
    p[1] = block<TableElemBlock>(e)->value;
  });
  shell_sort(slots_of(roots[1]), n, 8, how == 1 ? compare_pair_lists_by_key : compare_pair_lists_by_value);
  args[0] = roots[1];
  return STATUS_SUCCEED;
}

}  // namespace

int order(const Descriptor& x) {
  if (is_qualifier(x)) return 3;
  switch (x.tag) {
    case TAG_NULL:
      return 0;
    case TAG_INTEGER:
    case TAG_LARGE_INT:
      return 1;
    case TAG_REAL:
      return 2;
    case TAG_CSET:
      return 4;
    case TAG_COEXPR:
      return 5;
    case TAG_FILE:
      return 6;
    case TAG_PROC:
      return 7;
    case TAG_LIST:
      return 8;
    case TAG_TABLE:
      return 9;
    case TAG_SET:
      return 10;
    case TAG_RECORD:
      return 11;
    case TAG_EXTERNAL:
      return 12;
    default:
      system_error("order: unknown datatype.");
  }
}

int anycmp(const Descriptor& x, const Descriptor& y) {
  int ox = order(x), oy = order(y);
  if (ox != oy) return ox < oy ? -1 : 1;
  if (is_qualifier(x)) return lex_compare(x, y);
  switch (x.tag) {
    case TAG_NULL:
      return 0;
    case TAG_INTEGER:
      if (y.tag == TAG_LARGE_INT) return sign_of(large_compare(x, y));
      return compare_numbers(int32_t(x.val), int32_t(y.val));
    case TAG_LARGE_INT:
      return sign_of(large_compare(x, y));
    case TAG_REAL:
      return compare_numbers(real_value(x.val), real_value(y.val));
    case TAG_CSET:
      return compare_csets(x.val, y.val);
    case TAG_FILE:
      return lex_compare(block<FileBlock>(x.val)->name, block<FileBlock>(y.val)->name);
    case TAG_PROC:
      return lex_compare(block<ProcBlock>(x.val)->name, block<ProcBlock>(y.val)->name);
    case TAG_RECORD: {
      const RecordBlock* a = block<RecordBlock>(x.val);
      const RecordBlock* b = block<RecordBlock>(y.val);
      int c = lex_compare(block<ProcBlock>(a->constructor)->name, block<ProcBlock>(b->constructor)->name);
      if (c != 0) return c;
      return compare_numbers(int32_t(a->serial), int32_t(b->serial));
    }
    case TAG_LIST:
    case TAG_SET:
    case TAG_TABLE:
    case TAG_COEXPR:
      return compare_numbers(serial_of(x), serial_of(y));
    default:
      system_error("anycmp: unknown datatype.");
  }
}

void shell_sort(void* base, uint32_t n, uint32_t size, SortCompare compare) {
  char* b = static_cast<char*>(base);
  uint32_t h = 1;
  while (h <= n) h = 3 * h + 1;
  char tmp[16];
  for (h /= 3; h > 0; h /= 3) {
    for (uint32_t i = h; i < n; ++i) {
      for (int64_t j = int64_t(i) - h; j >= 0; j -= h) {
        char* p = b + uint64_t(j) * size;
        char* q = p + uint64_t(h) * size;
        if (compare(p, q) <= 0) break;
        for (uint32_t done = 0; done < size; done += sizeof tmp) {
          uint32_t part = size - done < sizeof tmp ? size - done : uint32_t(sizeof tmp);
          std::memcpy(tmp, p + done, part);
          std::memcpy(p + done, q + done, part);
          std::memcpy(q + done, tmp, part);
        }
      }
    }
  }
}

int fn_sort(int, Descriptor* args) {
  const Descriptor& x = args[1];
  if (x.tag == TAG_TABLE) {
    int32_t how;
    if (!arg_integer(args, 2, 1, &how)) return STATUS_FAIL;
    if (how < 1 || how > 4) {
      run_error(205, args[2]);
      return STATUS_FAIL;
    }
    return sort_table(args, how);
  }
  if (x.tag != TAG_LIST && x.tag != TAG_SET) {
    run_error(115, x);
    return STATUS_FAIL;
  }
  Descriptor list;
  if (!gather(x, &list)) return STATUS_FAIL;
  shell_sort(slots_of(list), block<ListBlock>(list.val)->size, 8, compare_descs);
  args[0] = list;
  return STATUS_SUCCEED;
}

int fn_sortf(int, Descriptor* args) {
  const Descriptor& x = args[1];
  if (x.tag != TAG_LIST && x.tag != TAG_SET) {
    run_error(125, x);
    return STATUS_FAIL;
  }
  int32_t field;
  if (!arg_integer(args, 2, 1, &field)) return STATUS_FAIL;
  if (field == 0) {
    run_error_int(205, 0);
    return STATUS_FAIL;
  }
  Descriptor list;
  if (!gather(x, &list)) return STATUS_FAIL;
  sortf_field = field;
  shell_sort(slots_of(list), block<ListBlock>(list.val)->size, 8, compare_fields);
  args[0] = list;
  return STATUS_SUCCEED;
}

}  // namespace tarn
