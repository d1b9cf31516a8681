// The functions that look at values, variables and the state of the program
// (type, variable, callout, display, name), by name, for the table of
// built-in functions.
#include "functions.h"

namespace tarn {

// In reflection.cpp.
int fn_type(int nargs, Descriptor* args);
int fn_variable(int nargs, Descriptor* args);
int fn_callout(int nargs, Descriptor* args);
// In display.cpp.
int fn_display(int nargs, Descriptor* args);
int fn_name(int nargs, Descriptor* args);

const NamedRoutine reflection_functions[] = {
    {"callout", fn_callout}, {"display", fn_display}, {"name", fn_name},
    {"type", fn_type},       {"variable", fn_variable},
    {nullptr, nullptr},
};

}  // namespace tarn
