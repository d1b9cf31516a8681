// The functions of files, input and output, and the system, by name, for the table of built-in functions.
#include "functions.h"

namespace tarn {

const NamedRoutine system_functions[] = {
    {nullptr, nullptr},
};

}  // namespace tarn
