// The functions on lists and records, sorting and copying, by name, for the
// table of built-in functions.
#include "functions.h"
#include "lists.h"
#include "sorting.h"

namespace tarn {

const NamedRoutine structure_functions[] = {
    {"copy", fn_copy}, {"get", fn_get},   {"list", fn_list},   {"pop", fn_get},
    {"pull", fn_pull}, {"push", fn_push}, {"put", fn_put},     {"sort", fn_sort},
    {"sortf", fn_sortf},
    {nullptr, nullptr},
};

}  // namespace tarn
