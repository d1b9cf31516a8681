// Co-expressions: activator stacks.
#include "coexpr.h"

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "operators.h"
#include "roots.h"

namespace tarn {

RootFrame* coexpr_root_chain(addr_t c) { return c == current_coexpr ? root_chain : nullptr; }

addr_t top_activator(addr_t c) {
  addr_t stack = block<CoexprBlock>(c)->activators;
  if (!stack) return main_coexpr;
  const ActivatorBlock* a = block<ActivatorBlock>(stack);
  if (a->count == 0) return main_coexpr;
  return a->entries[a->count - 1].activator;
}

int op_refresh(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace tarn
