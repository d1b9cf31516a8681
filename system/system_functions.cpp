// The functions of files, input and output, and the system, by name, for the table of built-in functions.
#include "functions.h"
#include "streams.h"

namespace tarn {

// In system_calls.cpp.
int fn_remove(int nargs, Descriptor* args);
// These are declared by hand: a definition with other parameters would be a separate overload, and
// the table below would then name a function that nothing defines, which shows only at link time.
int fn_rename(int nargs, Descriptor* args);
int fn_chdir(int nargs, Descriptor* args);
int fn_getenv(int nargs, Descriptor* args);
int fn_system(int nargs, Descriptor* args);
int fn_getch(int nargs, Descriptor* args);
int fn_getche(int nargs, Descriptor* args);
int fn_kbhit(int nargs, Descriptor* args);

// In machine.cpp.
int fn_Int86(int nargs, Descriptor* args);
int fn_Peek(int nargs, Descriptor* args);
int fn_Poke(int nargs, Descriptor* args);
int fn_GetSpace(int nargs, Descriptor* args);
int fn_FreeSpace(int nargs, Descriptor* args);
int fn_InPort(int nargs, Descriptor* args);
int fn_OutPort(int nargs, Descriptor* args);

// Entries are alphabetical within two groups, the lower-case names first and the capitalised ones
// after them. The closing null pair marks the end; the table itself carries no count, so a new
// entry has to go above it.
const NamedRoutine system_functions[] = {
    {"chdir", fn_chdir},   {"close", fn_close},   {"exit", fn_exit},     {"flush", fn_flush},
    {"getch", fn_getch},   {"getche", fn_getche}, {"getenv", fn_getenv}, {"kbhit", fn_kbhit},
    {"open", fn_open},     {"read", fn_read},     {"reads", fn_reads},   {"remove", fn_remove},
    {"rename", fn_rename}, {"seek", fn_seek},     {"stop", fn_stop},     {"system", fn_system},
    {"where", fn_where},   {"write", fn_write},   {"writes", fn_writes},
    {"FreeSpace", fn_FreeSpace}, {"GetSpace", fn_GetSpace}, {"InPort", fn_InPort},
    {"Int86", fn_Int86},   {"OutPort", fn_OutPort}, {"Peek", fn_Peek},   {"Poke", fn_Poke},
    {nullptr, nullptr},
};

}  // namespace tarn
