// Sets and tables: the services other structure operations use.
#include "hashed.h"

#include "errors.h"
#include "frames.h"

namespace tarn {

int hashed_subscript(Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

int hashed_bang(Descriptor*, const Descriptor&) {
  run_error(121);
  return STATUS_FAIL;
}

int hashed_random(Descriptor*, const Descriptor&) {
  run_error(121);
  return STATUS_FAIL;
}

bool hashed_members(const Descriptor&, Descriptor*, Descriptor*) { return false; }

bool hashed_copy(const Descriptor&, Descriptor*) { return false; }

}  // namespace tarn
