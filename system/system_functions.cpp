// The functions of files, input and output, and the system, by name, for the table of built-in functions.
#include "functions.h"
#include "streams.h"

namespace tarn {

const NamedRoutine system_functions[] = {
    {"close", fn_close},   {"exit", fn_exit},   {"flush", fn_flush}, {"open", fn_open},
    {"read", fn_read},     {"reads", fn_reads}, {"seek", fn_seek},   {"stop", fn_stop},
    {"where", fn_where},   {"write", fn_write}, {"writes", fn_writes},
    {nullptr, nullptr},
};

}  // namespace tarn
