// The names, numbers and kinds of the keywords, from keywords.def. Header
// only, so that the translator, which does not link the run-time system,
// reads the same list.
#pragma once
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tarn {

enum class KeywordKind : uint8_t { INVALID, CONSTANT, STATE, VARIABLE, GENERATOR, FAILING };

// Indexed by keyword number; null where no keyword has the number.
inline constexpr const char* keyword_names[] = {
#define KEYWORD(number, name, routine, kind) name,
#include "keywords.def"
#undef KEYWORD
};

inline constexpr KeywordKind keyword_kinds[] = {
#define KEYWORD(number, name, routine, kind) KeywordKind::kind,
#include "keywords.def"
#undef KEYWORD
};

// The highest keyword number.
inline constexpr uint32_t KEYWORD_COUNT = uint32_t(std::size(keyword_names)) - 1;

// Every line of keywords.def holds the number of its place.
constexpr bool keywords_numbered_in_order() {
  uint32_t place = 0;
#define KEYWORD(number, name, routine, kind) \
  if (number != place++) return false;
#include "keywords.def"
#undef KEYWORD
  return place == KEYWORD_COUNT + 1;
}
static_assert(keywords_numbered_in_order() && KEYWORD_COUNT == 63);

// The name of keyword number n (without the '&'), or null.
constexpr const char* keyword_name(uint32_t n) { return n <= KEYWORD_COUNT ? keyword_names[n] : nullptr; }

// The number of the keyword with this name (without the '&'), or -1.
constexpr int keyword_number(std::string_view name) {
  for (uint32_t k = 1; k <= KEYWORD_COUNT; ++k)
    if (keyword_names[k] && name == keyword_names[k]) return int(k);
  return -1;
}

constexpr KeywordKind keyword_kind(uint32_t n) {
  return n <= KEYWORD_COUNT ? keyword_kinds[n] : KeywordKind::INVALID;
}

// &fail, which the translator turns into a failure of its own.
inline constexpr int KW_FAIL = keyword_number("fail");

}  // namespace tarn
