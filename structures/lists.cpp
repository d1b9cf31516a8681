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

}  // namespace tarn
