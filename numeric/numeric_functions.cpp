// The numeric and mathematical functions, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine numeric_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
