// The functions on sets and tables, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine hashed_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
