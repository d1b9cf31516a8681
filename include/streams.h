// The stream table: file blocks hold an index into it (0 when closed), so
// nothing native is stored in the arena.
#pragma once
#include <cstdint>
#include <cstdio>

#include "arena.h"

namespace tarn {

constexpr uint32_t STREAM_INPUT = 1;
constexpr uint32_t STREAM_OUTPUT = 2;
constexpr uint32_t STREAM_ERROUT = 3;

// File status bits.
constexpr uint32_t FILE_IN = 1;
constexpr uint32_t FILE_OUT = 2;

std::FILE* stream_at(uint32_t index);
uint32_t add_stream(std::FILE* f);
void remove_stream(uint32_t index);

// The stream behind &errout.
std::FILE* errout_stream();
void flush_all_streams();

// The standard file blocks in static data.
extern addr_t input_file;
extern addr_t output_file;
extern addr_t errout_file;
void init_standard_files();

}  // namespace tarn
