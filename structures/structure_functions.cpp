// The functions on lists and records, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine structure_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
