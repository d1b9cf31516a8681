// Start-up: command line, environment settings, loading and binding.
#pragma once
#include <cstdint>

#include <cstdio>

#include "icode.h"

namespace tarn {

// Reads a numeric setting from the environment; ends start-up with
// "environment variable out of range" or "... not numeric" when bad.
void read_env_number(const char* name, int32_t* dest, bool non_negative, uint32_t limit);
// Reads every setting of the environment into storage_settings and friends.
void read_settings();
// Whether TARNLARGE asks for the large storage mode.
bool large_storage_requested();

// Opens the icode file (adding ".tnx", searching PATH) and reads the header.
std::FILE* open_icode(const char* name, IcodeHeader* header);
// Opens a name for reading, searching the current directory, then PATH.
std::FILE* path_open(const char* name, const char* mode);

// Loads, checks and binds the program named on the command line.
void load_program(const char* name);
void bind_program();

// Runs the whole interpreter as the command line asks; returns the exit status.
int tarn_main(int argc, char** argv);

// The icode file name as given (the value of &progname).
extern const char* icode_name;
extern bool errout_unbuffered;  // NOERRBUF
extern int32_t trace_setting;   // &trace at start

}  // namespace tarn
