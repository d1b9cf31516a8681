// The layout rules of an icode file's code area, in one place: the loader
// refuses a file that breaks one, the disassembler says which, and the
// linker writes by them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "icode.h"

namespace tarn {

// Descriptors and words of the tables are read in place, so those tables
// start on this boundary; the identifier area is bytes and need not.
constexpr uint32_t ICODE_TABLE_ALIGNMENT = 4;
// The record count word at records_offset, before the field table.
constexpr uint32_t RECORD_COUNT_SIZE = 4;
// A field table entry: a field's index in one record type, -1 for none.
constexpr uint32_t FIELD_ENTRY_SIZE = 2;
// Field names, globals, global names and statics are descriptors.
constexpr uint32_t DESCRIPTOR_ENTRY_SIZE = 8;
constexpr uint32_t FILE_ENTRY_SIZE = sizeof(FileEntry);

// The tables in the order they lie in the code area, each ending where the
// next begins and the last at code_size.
struct IcodeTable {
  int start;            // header word of its offset
  bool word_aligned;
  uint32_t entry_size;  // 0: no rule of whole entries
  const char* entries;  // what its entries are called in a reason
};
constexpr IcodeTable ICODE_TABLES[] = {
    {header_field::RECORDS, true, 0, "record count"},
    {header_field::FIELD_TABLE, true, 0, "field table"},
    {header_field::FIELD_NAMES, true, DESCRIPTOR_ENTRY_SIZE, "field names"},
    {header_field::GLOBALS, true, DESCRIPTOR_ENTRY_SIZE, "globals"},
    {header_field::GLOBAL_NAMES, true, DESCRIPTOR_ENTRY_SIZE, "global names"},
    {header_field::STATICS, true, DESCRIPTOR_ENTRY_SIZE, "statics"},
    {header_field::FILE_TABLE, true, FILE_ENTRY_SIZE, "file table entries"},
    {header_field::LINE_TABLE, true, LINE_ENTRY_SIZE, "line table entries"},
    {header_field::IDENTIFIERS, false, 0, "identifiers"},
};
constexpr size_t ICODE_TABLE_COUNT = sizeof ICODE_TABLES / sizeof ICODE_TABLES[0];

using HeaderWords = std::array<uint32_t, header_field::COUNT>;

inline HeaderWords header_words(const IcodeHeader& h) {
  static_assert(offsetof(IcodeHeader, version_tag) == sizeof(HeaderWords));
  HeaderWords w;
  std::memcpy(w.data(), &h, sizeof w);
  return w;
}

// What the header's tables hold, or why they cannot be used.
struct IcodeLayout {
  std::string reason;  // empty when every rule holds
  uint32_t record_count = 0;
  uint32_t entries[ICODE_TABLE_COUNT] = {};  // whole entries, by ICODE_TABLES row
  uint32_t count(int start) const {
    for (size_t i = 0; i < ICODE_TABLE_COUNT; ++i)
      if (ICODE_TABLES[i].start == start) return entries[i];
    return 0;
  }
};

// Checks the tables named by `h` against the code area `code`, which holds
// all h[CODE_SIZE] bytes (the record count is read from it).
inline IcodeLayout check_icode_layout(const HeaderWords& h, const uint8_t* code) {
  using namespace header_field;
  IcodeLayout r;
  // The header word where table i ends.
  auto end_word = [](size_t i) { return i + 1 < ICODE_TABLE_COUNT ? ICODE_TABLES[i + 1].start : int(CODE_SIZE); };
  auto name = [&](int f) { return std::string(NAMES[f]) + " (" + std::to_string(h[f]) + ")"; };
  for (size_t i = 0; i < ICODE_TABLE_COUNT; ++i)
    if (h[ICODE_TABLES[i].start] > h[end_word(i)]) {
      r.reason = name(ICODE_TABLES[i].start) + " lies beyond " + name(end_word(i));
      return r;
    }
  if (h[FIELD_TABLE] - h[RECORDS] < RECORD_COUNT_SIZE) {
    r.reason = "no room for the record count at records_offset";
    return r;
  }
  for (const IcodeTable& t : ICODE_TABLES)
    if (t.word_aligned && h[t.start] % ICODE_TABLE_ALIGNMENT) {
      r.reason = name(t.start) + " is not on a " + std::to_string(ICODE_TABLE_ALIGNMENT) + "-byte boundary";
      return r;
    }
  for (size_t i = 0; i < ICODE_TABLE_COUNT; ++i) {
    const IcodeTable& t = ICODE_TABLES[i];
    if (!t.entry_size) continue;
    uint32_t bytes = h[end_word(i)] - h[t.start];
    if (bytes % t.entry_size) {
      r.reason = std::string("the ") + t.entries + " (" + std::to_string(bytes) + " bytes) do not hold whole " +
                 std::to_string(t.entry_size) + "-byte entries";
      return r;
    }
    r.entries[i] = bytes / t.entry_size;
    // Global i's name is global name i.
    if (t.start == GLOBAL_NAMES && r.entries[i] != r.count(GLOBALS)) {
      r.reason = "there are " + std::to_string(r.count(GLOBALS)) + " globals but " +
                 std::to_string(r.entries[i]) + " global names";
      return r;
    }
  }
  // Inside the area: records_offset + 4 <= field_table_offset <= code_size.
  const uint8_t* count = code + h[RECORDS];
  r.record_count = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 |
                   uint32_t(count[3]) << 24;
  // Every field number has an entry for every record type.
  const uint32_t fields = r.count(FIELD_NAMES), room = h[FIELD_NAMES] - h[FIELD_TABLE];
  const uint64_t need = uint64_t(FIELD_ENTRY_SIZE) * r.record_count * fields;
  if (need > room)
    r.reason = "the field table has " + std::to_string(room) + " bytes; " + std::to_string(r.record_count) +
               " record types and " + std::to_string(fields) + " fields need " + std::to_string(need);
  return r;
}

}  // namespace tarn
