// The traceback of an error report.
#include "errors.h"

namespace tarn {

void write_traceback() {}

}  // namespace tarn
