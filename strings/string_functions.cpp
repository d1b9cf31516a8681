// The string functions, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine string_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
