// The string functions, by name, for the table of built-in functions.
#include "functions.h"
#include "string_routines.h"

namespace tarn {

const NamedRoutine string_functions[] = {
    {"any", fn_any},         {"bal", fn_bal},       {"center", fn_center},
    {"detab", fn_detab},     {"entab", fn_entab},   {"find", fn_find},
    {"left", fn_left},       {"many", fn_many},     {"map", fn_map},
    {"match", fn_match},     {"move", fn_move},     {"pos", fn_pos},
    {"repl", fn_repl},       {"reverse", fn_reverse}, {"right", fn_right},
    {"tab", fn_tab},         {"trim", fn_trim},     {"upto", fn_upto},
    {nullptr, nullptr},
};

}  // namespace tarn
