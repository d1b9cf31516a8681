// The instruction loop.
#include "interp.h"

#include <cstdio>

#include "arena.h"
#include "errors.h"
#include "frames.h"

namespace tarn {

int interp(GenKind kind, addr_t routine_args) {
  // The loop's instructions come next; until then every opcode is reported.
  for (;;) {
    last_opcode = load_half(ipc);
    ipc += 2;
    char message[64];
    std::snprintf(message, sizeof message, "unimplemented opcode: %ld (0x%08x)\n",
                  long(last_opcode), unsigned(last_opcode));
    system_error(message);
  }
}

}  // namespace tarn
