// Lists: construction from values on the stack.
#include "lists.h"

#include "blocks.h"
#include "errors.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

bool make_list(uint32_t n, addr_t slot) {
  Roots<1> roots;
  addr_t list = alloc_list(n);
  roots.hold_block(0, list);
  addr_t elems = list ? alloc_list_block(n ? n : 8, 0, n) : 0;
  if (!elems) {
    run_error(0);
    return false;
  }
  list = roots[0].val;
  ListBlock* l = block<ListBlock>(list);
  l->first_block = l->last_block = elems;
  ListElemBlock* e = block<ListElemBlock>(elems);
  for (uint32_t i = 0; i < n; ++i) e->slots[i] = desc_at(slot + 8 * (i + 1));
  desc_at(slot) = make_block_value(TC_LIST, list);
  return true;
}

bool list_section_copy(const Descriptor& list, uint32_t i, uint32_t n, Descriptor* out) {
  Roots<2> roots;
  roots[0] = list;
  addr_t copy = alloc_list(n);
  if (!copy) return false;
  roots.hold_block(1, copy);
  addr_t elems = alloc_list_block(n ? n : 8, 0, n);
  if (!elems) return false;
  copy = roots[1].val;
  ListBlock* l = block<ListBlock>(copy);
  l->first_block = l->last_block = elems;
  ListElemBlock* to = block<ListElemBlock>(elems);
  uint32_t k = 0;
  addr_t eb;
  uint32_t slot;
  if (n && list_locate(roots[0].val, i, &eb, &slot)) {
    uint32_t index = slot - block<ListElemBlock>(eb)->first_index;
    if (slot < block<ListElemBlock>(eb)->first_index) index += block<ListElemBlock>(eb)->slot_count;
    for (; eb && k < n; eb = block<ListElemBlock>(eb)->next_block, index = 0) {
      const ListElemBlock* from = block<ListElemBlock>(eb);
      for (; index < from->used_count && k < n; ++index)
        to->slots[k++] = from->slots[(from->first_index + index) % from->slot_count];
    }
  }
  *out = make_block_value(TC_LIST, copy);
  return true;
}

}  // namespace tarn
