// The working form of large-integer magnitudes: arrays of 64-bit words, least
// significant first, in host memory. Blocks keep their base-65536 digits,
// most significant first; the routines of large.cpp pack the digits into
// words, compute on the words and write the digits of the result back, so
// each product or quotient step handles four digits at once.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tarn {

using Word = uint64_t;
using WideWord = unsigned __int128;

// Leaves new words uninitialised: every routine here writes the words it
// makes before it reads them, and clearing them first costs a pass.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Words = std::vector<Word, UninitialisedAllocator<Word>>;

constexpr uint32_t WORD_DIGITS = 4;  // base-65536 digits in a word

inline size_t words_for(uint32_t digits) { return (size_t(digits) + WORD_DIGITS - 1) / WORD_DIGITS; }

// The four digits p[0] .. p[3] (p[0] most significant) as one word, and
// back. The digits of a block are only 2-byte aligned, so the word is
// copied, never read through a wider pointer; on a little-endian host its
// four digits are then in reverse order, which one lane shuffle mends.
#if defined(__GNUC__)
using DigitLanes = uint16_t __attribute__((vector_size(8)));

inline Word digit_order(Word w) {
  if constexpr (std::endian::native == std::endian::little) {
    DigitLanes v;
    std::memcpy(&v, &w, sizeof v);
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    std::memcpy(&w, &v, sizeof w);
  }
  return w;
}
#else
inline Word digit_order(Word w) {
  if constexpr (std::endian::native == std::endian::little) {
    w = w << 32 | w >> 32;
    w = (w & 0x0000FFFF0000FFFFull) << 16 | ((w >> 16) & 0x0000FFFF0000FFFFull);
  }
  return w;
}
#endif

inline Word load_digit_word(const uint16_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return digit_order(w);
}

inline void store_digit_word(uint16_t* p, Word w) {
  w = digit_order(w);
  std::memcpy(p, &w, sizeof w);
}

// w (words_for(n) words) = the n digits at d, most significant first.
void pack_digits(const uint16_t* d, uint32_t n, Word* w);
// The low n digits of the nw words at w into d, most significant first;
// words beyond nw count as zero.
void unpack_digits(const Word* w, size_t nw, uint16_t* d, uint32_t n);
// The words of n digits, without high zero words.
Words digits_to_words(const uint16_t* d, uint32_t n);

// nw less the high zero words of w.
inline size_t significant_words(const Word* w, size_t nw) {
  while (nw > 0 && w[nw - 1] == 0) --nw;
  return nw;
}

// r = a + b over n words; returns the carry. r may be a or b.
Word add_words(Word* r, const Word* a, const Word* b, size_t n);
// r = a - b over n words; returns the borrow. r may be a or b.
Word subtract_words(Word* r, const Word* a, const Word* b, size_t n);
// r = a * m + carry over n words; returns the high word. r may be a.
Word multiply_word(Word* r, const Word* a, size_t n, Word m, Word carry);

// r (m + n words) = a (m words) * b (n words), m, n >= 1; r must not
// overlap either. Schoolbook below a size, Karatsuba above it; a square
// (a == b, m == n) takes the cheaper squaring steps.
void multiply_words(Word* r, const Word* a, size_t m, const Word* b, size_t n);

// q (n words) = a / d for d > 0; returns the remainder. q may be a.
Word divide_word(Word* q, const Word* a, size_t n, Word d);
// q (m - n + 1 words) = u / v and r (n words, if not null) = u % v, for u
// of m >= n words and v of n >= 1 words with a non-zero high word.
void divide_words(Word* q, Word* r, const Word* u, size_t m, const Word* v, size_t n);

// The decimal digits of the n words at w, written to end at `end`; returns
// where they begin. Nothing is written for zero.
char* words_to_decimal(const Word* w, size_t n, char* end);

// Value of a digit or letter (a and A are 10, z and Z 35); -1 for any other
// character.
inline int digit_value(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'z') return int(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return int(c - 'A') + 10;
  return -1;
}

// The value of k digit characters, each of digit value below radix (2..36),
// most significant first, without high zero words.
Words text_to_words(const unsigned char* s, size_t k, int radix);

}  // namespace tarn
