// Descriptors: the two-word cell behind every value and variable.
#pragma once
#include <cstdint>
#include <string_view>

#include "arena.h"

namespace tarn {

struct Descriptor {
  uint32_t tag;
  uint32_t val;
};
static_assert(sizeof(Descriptor) == 8);

inline Descriptor& desc_at(addr_t a) { return *reinterpret_cast<Descriptor*>(arena_base + a); }

// Type codes: the low bits of a typed descriptor's tag and the first word
// (kind) of every block.
enum TypeCode : uint32_t {
  TC_NULL = 0,
  TC_INTEGER = 1,
  TC_LARGE_INT = 2,
  TC_REAL = 3,
  TC_CSET = 4,
  TC_FILE = 5,
  TC_PROC = 6,
  TC_RECORD = 7,
  TC_LIST = 8,
  TC_LIST_ELEM = 9,
  TC_SET = 10,
  TC_SET_ELEM = 11,
  TC_TABLE = 12,
  TC_TABLE_ELEM = 13,
  TC_TABLE_ELEM_TV = 14,
  TC_HASH_SEGMENT = 15,
  TC_SUBSTRING_TV = 16,
  TC_REFRESH = 17,
  TC_COEXPR = 18,
  TC_EXTERNAL = 19,
  TC_KEYWORD_INT = 20,
  TC_KEYWORD_POS = 21,
  TC_KEYWORD_SUBJECT = 22,
  TC_KEYWORD_WINDOW = 23,
  TC_KEYWORD_STRING = 24,
  TC_KEYWORD_EVENT = 25,
};
constexpr int TYPE_CODE_COUNT = 26;

// Flag bits of non-string descriptors.
constexpr uint32_t TAG_NOT_STRING = 0x80000000u;
constexpr uint32_t TAG_VARIABLE = 0x40000000u;
constexpr uint32_t TAG_TYPECODE = 0x20000000u;
constexpr uint32_t TAG_POINTER = 0x10000000u;
constexpr uint32_t TYPE_MASK = 0x3Fu;
constexpr uint32_t OFFSET_MASK = 0x0FFFFFFFu;

// The descriptor forms.
constexpr uint32_t TAG_NULL = 0xA0000000u;
constexpr uint32_t TAG_INTEGER = 0xA0000001u;
constexpr uint32_t TAG_BLOCK = 0xB0000000u;  // + type code
constexpr uint32_t TAG_LARGE_INT = TAG_BLOCK + TC_LARGE_INT;
constexpr uint32_t TAG_REAL = TAG_BLOCK + TC_REAL;
constexpr uint32_t TAG_CSET = TAG_BLOCK + TC_CSET;
constexpr uint32_t TAG_FILE = TAG_BLOCK + TC_FILE;
constexpr uint32_t TAG_PROC = TAG_BLOCK + TC_PROC;
constexpr uint32_t TAG_RECORD = TAG_BLOCK + TC_RECORD;
constexpr uint32_t TAG_LIST = TAG_BLOCK + TC_LIST;
constexpr uint32_t TAG_SET = TAG_BLOCK + TC_SET;
constexpr uint32_t TAG_TABLE = TAG_BLOCK + TC_TABLE;
constexpr uint32_t TAG_REFRESH = TAG_BLOCK + TC_REFRESH;
constexpr uint32_t TAG_COEXPR = TAG_BLOCK + TC_COEXPR;
constexpr uint32_t TAG_EXTERNAL = TAG_BLOCK + TC_EXTERNAL;
constexpr uint32_t TAG_VAR = 0xD0000000u;  // + word offset
constexpr uint32_t TAG_TRAPPED = 0xF0000000u;  // + trapped type code
constexpr uint32_t TAG_SUBSTRING_TV = TAG_TRAPPED + TC_SUBSTRING_TV;
constexpr uint32_t TAG_TABLE_ELEM_TV = TAG_TRAPPED + TC_TABLE_ELEM_TV;
constexpr uint32_t TAG_ROOTED_POINTER = 0x90000000u;

constexpr Descriptor NULL_DESC{TAG_NULL, 0};
constexpr Descriptor EMPTY_ROOT_DESC{TAG_ROOTED_POINTER, 0};

inline Descriptor make_int(int32_t i) { return {TAG_INTEGER, static_cast<uint32_t>(i)}; }
inline Descriptor make_string(uint32_t length, addr_t chars) { return {length, chars}; }
inline Descriptor make_block_value(TypeCode code, addr_t blk) { return {TAG_BLOCK + code, blk}; }
inline Descriptor make_var(addr_t target) { return {TAG_VAR, target}; }

inline bool is_qualifier(const Descriptor& d) { return (d.tag & TAG_NOT_STRING) == 0; }
inline uint32_t string_length(const Descriptor& d) { return d.tag; }
inline addr_t string_chars(const Descriptor& d) { return d.val; }
// The characters of a string where they lie in the arena, as bytes or as
// text; valid until an allocation moves them.
inline unsigned char* string_bytes(const Descriptor& s) { return host_ptr(string_chars(s)); }
inline std::string_view string_text(const Descriptor& s) {
  return {reinterpret_cast<const char*>(string_bytes(s)), string_length(s)};
}
inline bool is_variable(const Descriptor& d) {
  return (d.tag & (TAG_NOT_STRING | TAG_VARIABLE | TAG_POINTER)) ==
         (TAG_NOT_STRING | TAG_VARIABLE | TAG_POINTER);
}
inline bool is_trapped(const Descriptor& d) {
  return (d.tag & (TAG_NOT_STRING | TAG_TYPECODE)) == (TAG_NOT_STRING | TAG_TYPECODE) &&
         (d.tag & TAG_VARIABLE) != 0;
}
inline bool is_typed_value(const Descriptor& d) {
  return (d.tag & (TAG_NOT_STRING | TAG_TYPECODE)) == (TAG_NOT_STRING | TAG_TYPECODE) &&
         (d.tag & TAG_VARIABLE) == 0;
}
inline uint32_t type_code(const Descriptor& d) { return d.tag & TYPE_MASK; }
inline bool is_pointer(const Descriptor& d) {
  return (d.tag & (TAG_NOT_STRING | TAG_POINTER)) == (TAG_NOT_STRING | TAG_POINTER);
}
inline bool is_null(const Descriptor& d) { return d.tag == TAG_NULL; }
inline bool is_int(const Descriptor& d) { return d.tag == TAG_INTEGER; }
inline addr_t block_of(const Descriptor& d) { return d.val; }
inline bool same_desc(const Descriptor& a, const Descriptor& b) {
  return a.tag == b.tag && a.val == b.val;
}

// The descriptor an ordinary variable names: its word offset takes the bits
// below TAG_POINTER, so it reaches into a block of up to 1 GiB, as the large
// storage mode needs; blocks of 65,535 bytes use only its low 16 bits.
constexpr uint32_t VAR_OFFSET_MASK = TAG_POINTER - 1;
inline addr_t variable_target(const Descriptor& d) { return d.val + 4 * (d.tag & VAR_OFFSET_MASK); }

inline Descriptor make_variable_into_block(addr_t blk, addr_t slot) {
  return {TAG_VAR + (slot - blk) / 4, blk};
}

// What a variable designates when read. Ordinary and keyword variables are
// resolved here; trapped variables for substrings and table elements are
// resolved by the assignment subsystem (deref_trapped), which may raise errors.
void deref_trapped(Descriptor& d);
inline void dereference(Descriptor& d) {
  if (!is_variable(d)) return;
  if (!is_trapped(d)) {
    d = desc_at(variable_target(d));
    return;
  }
  uint32_t code = type_code(d);
  if (code >= TC_KEYWORD_INT) {
    d = desc_at(d.val);
    return;
  }
  deref_trapped(d);
}

}  // namespace tarn
