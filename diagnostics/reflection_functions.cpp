// The functions that look at values and variables (type, variable, proc,
// callout), by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine reflection_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
