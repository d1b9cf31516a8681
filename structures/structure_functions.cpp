// The functions on lists, sets, tables and records, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine structure_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
