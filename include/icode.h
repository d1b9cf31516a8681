// The icode file: its 108-byte header and the tables of the loaded image.
#pragma once
#include <cstdint>

#include "arena.h"

namespace tarn {

constexpr const char* ICODE_VERSION = "I8.8.000/16";
// The text of &version, which tarnc --version prints too.
constexpr const char VERSION_TEXT[] = "Tarn Interpreter Version 8.8.  December 28, 1992";
constexpr uint32_t ICODE_HEADER_SIZE = 108;
constexpr uint32_t MAX_CODE_SIZE = 65535;

struct IcodeHeader {
  uint32_t code_size;
  int32_t initial_trace;
  uint32_t records_offset;
  uint32_t field_table_offset;
  uint32_t field_names_offset;
  uint32_t globals_offset;
  uint32_t global_names_offset;
  uint32_t statics_offset;
  uint32_t identifiers_offset;
  uint32_t file_table_offset;
  uint32_t line_table_offset;
  char version_tag[64];
};
static_assert(sizeof(IcodeHeader) == ICODE_HEADER_SIZE);

// The header's words by their place, for tools that read it as words.
namespace header_field {
enum : int {
  CODE_SIZE,
  TRACE,
  RECORDS,
  FIELD_TABLE,
  FIELD_NAMES,
  GLOBALS,
  GLOBAL_NAMES,
  STATICS,
  IDENTIFIERS,
  FILE_TABLE,
  LINE_TABLE,
  COUNT
};
// As the assembly and the reports name them.
constexpr const char* NAMES[COUNT] = {
    "code_size",          "initial_trace",     "records_offset",      "field_table_offset",
    "field_names_offset", "globals_offset",    "global_names_offset", "statics_offset",
    "identifiers_offset", "file_table_offset", "line_table_offset"};
}  // namespace header_field

// File table entry: where a source file's code begins and its name.
struct FileEntry {
  uint32_t code_offset;
  uint32_t name_offset;
};
// Line table entries are 6 bytes: a code offset word and a 16-bit line.
constexpr uint32_t LINE_ENTRY_SIZE = 6;

// Addresses of the loaded image (all arena addresses).
struct LoadedProgram {
  addr_t code;          // the code area
  uint32_t code_size;
  addr_t code_end;      // end of instructions and blocks (records_offset)
  uint32_t record_count;
  addr_t field_table;   // 16-bit entries
  addr_t field_names;
  uint32_t field_count;
  addr_t globals;
  uint32_t global_count;
  addr_t global_names;
  addr_t statics;
  uint32_t static_count;
  addr_t file_table;
  uint32_t file_count;
  addr_t line_table;
  uint32_t line_count;
  addr_t identifiers;
};
extern LoadedProgram program;

// Source position of an instruction address: line 0 and file "?" outside
// the instruction area.
uint32_t source_line_at(addr_t at);
const char* source_file_at(addr_t at);

}  // namespace tarn
