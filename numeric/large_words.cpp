// Arithmetic on magnitudes of 64-bit words: products (schoolbook, Karatsuba
// above a size), long division with a precomputed reciprocal of the
// divisor's high word, and conversion to and from digit text by splitting at
// powers of the radix.
#include "large_words.h"

#include <algorithm>
#include <deque>

namespace tarn {

namespace {

// Sizes in words from which the faster methods win, measured on products,
// squares and conversions of 16 to 8,190 words (the largest block). Around
// each the times differ little; reading text by multiplying with 10^19
// stays fast the longest, as it has no division.
constexpr size_t KARATSUBA_WORDS = 32;
constexpr size_t KARATSUBA_SQUARE_WORDS = 40;
constexpr size_t DECIMAL_SPLIT_WORDS = 32;
constexpr size_t TEXT_SPLIT_WORDS = 64;

constexpr Word DECIMAL_BASE = 10000000000000000000ull;  // 10^19, the largest power of 10 in a word
constexpr unsigned DECIMAL_BASE_DIGITS = 19;

// Division of a two-word number by a word d with its top bit set, by a
// multiplication with the reciprocal floor((2^128 - 1) / d) - 2^64 and a
// correction, instead of a hardware division.
class Reciprocal {
 public:
  explicit Reciprocal(Word d) : d_(d), v_(Word(((WideWord(~d) << 64) | ~Word(0)) / d)) {}
  // (u1 * 2^64 + u0) / d for u1 < d; the remainder into *rem.
  Word divide(Word u1, Word u0, Word* rem) const {
    WideWord t = WideWord(v_) * u1 + ((WideWord(u1) << 64) | u0);
    Word q = Word(t >> 64) + 1;
    Word r = u0 - q * d_;
    if (r > Word(t)) {
      --q;
      r += d_;
    }
    if (r >= d_) {
      ++q;
      r -= d_;
    }
    *rem = r;
    return q;
  }

 private:
  Word d_, v_;
};

// r = a + c over n words; returns the carry.
Word add_carry(Word* r, const Word* a, size_t n, Word c) {
  size_t i = 0;
  for (; i < n && c; ++i) {
    r[i] = a[i] + c;
    c = r[i] < c;
  }
  if (r != a) std::copy(a + i, a + n, r + i);
  return c;
}

// r += a * m over n words; returns the high word.
Word add_product(Word* r, const Word* a, size_t n, Word m) {
  Word carry = 0;
  for (size_t i = 0; i < n; ++i) {
    WideWord t = WideWord(a[i]) * m + r[i] + carry;
    r[i] = Word(t);
    carry = Word(t >> 64);
  }
  return carry;
}

// r -= a * m over n words; returns the word borrowed from above.
Word subtract_product(Word* r, const Word* a, size_t n, Word m) {
  Word borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    WideWord p = WideWord(a[i]) * m + borrow;
    Word low = Word(p);
    borrow = Word(p >> 64);
    Word x = r[i];
    r[i] = x - low;
    borrow += x < low;
  }
  return borrow;
}

int compare_words(const Word* a, const Word* b, size_t n) {
  for (size_t i = n; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void multiply_schoolbook(Word* r, const Word* a, size_t m, const Word* b, size_t n) {
  r[m] = multiply_word(r, a, m, b[0], 0);
  for (size_t j = 1; j < n; ++j) r[m + j] = add_product(r + j, a, m, b[j]);
}

// Each product a[i] * a[j] with i < j once, doubled, then the squares a[i]^2.
void square_schoolbook(Word* r, const Word* a, size_t n) {
  std::fill(r, r + 2 * n, 0);
  for (size_t i = 0; i + 1 < n; ++i) r[i + n] = add_product(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  Word carry = 0;
  for (size_t i = 0; i < n; ++i) {
    WideWord s = WideWord(a[i]) * a[i];
    Word low = r[2 * i], high = r[2 * i + 1];
    WideWord t = (WideWord(low) << 1) + Word(s) + carry;
    r[2 * i] = Word(t);
    t = (WideWord(high) << 1) + Word(s >> 64) + Word(t >> 64);
    r[2 * i + 1] = Word(t);
    carry = Word(t >> 64);
  }
}

// Halves of n words: the low half has l >= the high half's n - l words.
size_t low_half(size_t n) { return n - n / 2; }

size_t karatsuba_scratch(size_t n) {
  if (n < std::min(KARATSUBA_WORDS, KARATSUBA_SQUARE_WORDS)) return 0;
  size_t l = low_half(n);
  return 6 * l + 2 + karatsuba_scratch(l);
}

// d (l words) = |x - y| for x of l words and y of h <= l; true when x < y.
bool absolute_difference(Word* d, const Word* x, size_t l, const Word* y, size_t h) {
  std::copy(y, y + h, d);
  std::fill(d + h, d + l, 0);
  int c = compare_words(x, d, l);
  if (c >= 0)
    subtract_words(d, x, d, l);
  else
    subtract_words(d, d, x, l);
  return c < 0;
}

// r (2n words) = a * b, both of n words, with karatsuba_scratch(n) words at t.
// With a = a1 B^l + a0 and b likewise, the middle term a1 b0 + a0 b1 is
// a0 b0 + a1 b1 - (a0 - a1)(b0 - b1): three half-size products.
void karatsuba(Word* r, const Word* a, const Word* b, size_t n, Word* t) {
  bool square = a == b;
  if (n < (square ? KARATSUBA_SQUARE_WORDS : KARATSUBA_WORDS)) {
    if (square)
      square_schoolbook(r, a, n);
    else
      multiply_schoolbook(r, a, n, b, n);
    return;
  }
  size_t l = low_half(n), h = n - l;
  Word* da = t;
  Word* db = square ? da : t + l;
  Word* p = t + 2 * l;
  Word* mid = t + 4 * l;
  Word* next = t + 6 * l + 2;
  // (a0 - a1)(b0 - b1) is negative when exactly one difference is; a
  // square's never is.
  bool negative = absolute_difference(da, a, l, a + l, h);
  negative = !square && negative != absolute_difference(db, b, l, b + l, h);
  karatsuba(r, a, square ? a : b, l, next);
  karatsuba(r + 2 * l, a + l, square ? a + l : b + l, h, next);
  karatsuba(p, da, db, l, next);
  // mid = a0 b0 + a1 b1 -+ p, over 2l + 1 words; never negative.
  Word c = add_words(mid, r, r + 2 * l, 2 * h);
  mid[2 * l] = add_carry(mid + 2 * h, r + 2 * h, 2 * l - 2 * h, c);
  if (negative)
    mid[2 * l] += add_words(mid, mid, p, 2 * l);
  else
    mid[2 * l] -= subtract_words(mid, mid, p, 2 * l);
  c = add_words(r + l, r + l, mid, 2 * l + 1);
  add_carry(r + 3 * l + 1, r + 3 * l + 1, 2 * n - 3 * l - 1, c);
}

// Powers base^(2^k) of a base, without high zero words, made on demand. A
// deque keeps references to the powers made so far valid.
class PowerTable {
 public:
  explicit PowerTable(Word base) { powers_.push_back(Words{base}); }
  const Words& at(size_t k) {
    while (powers_.size() <= k) {
      const Words& p = powers_.back();
      Words square(2 * p.size());
      multiply_words(square.data(), p.data(), p.size(), p.data(), p.size());
      square.resize(significant_words(square.data(), square.size()));
      powers_.push_back(std::move(square));
    }
    return powers_[k];
  }

 private:
  std::deque<Words> powers_;
};

// The powers of 10^19, kept for the run: printing and reading decimal text
// use the same ones again and again.
PowerTable& decimal_powers() {
  static PowerTable table(DECIMAL_BASE);
  return table;
}

// The digits of w (n words), ending at `end`, zero-filled to `width`
// characters when width is not 0 (it is then a multiple of 19 and w is
// below 10^width). Below a size, by repeated division by 10^19; above it
// w = q 10^(19 2^k) + r, with q and r converted on their own.
char* write_decimal(const Word* w, size_t n, char* end, size_t width) {
  n = significant_words(w, n);
  char* p = end;
  if (n < DECIMAL_SPLIT_WORDS) {
    static const Reciprocal reciprocal(DECIMAL_BASE);
    Words t(w, w + n);
    while (n > 0) {
      Word rem = 0;
      for (size_t i = n; i-- > 0;) t[i] = reciprocal.divide(rem, t[i], &rem);
      n = significant_words(t.data(), n);
      for (unsigned j = 0; j < DECIMAL_BASE_DIGITS && (rem || n || width); ++j) {
        *--p = char('0' + rem % 10);
        rem /= 10;
      }
    }
    while (size_t(end - p) < width) *--p = '0';
    return p;
  }
  PowerTable& powers = decimal_powers();
  size_t k = 0;
  // The largest power of at most 2n/3 words; a square has at most twice the
  // words of its root, so the next one is judged without being made.
  while (3 * (2 * powers.at(k).size() - 1) <= 2 * n) ++k;
  const Words& divisor = powers.at(k);
  size_t s = divisor.size();
  Words q(n - s + 1), r(s);
  divide_words(q.data(), r.data(), w, n, divisor.data(), s);
  size_t low = size_t(DECIMAL_BASE_DIGITS) << k;
  write_decimal(r.data(), s, end, low);
  return write_decimal(q.data(), q.size(), end - low, width > low ? width - low : 0);
}

// The value of k valid digit characters, as read_text below.
Words read_text(const unsigned char* s, size_t k, int radix, unsigned chunk, PowerTable& powers) {
  if (k <= chunk * TEXT_SPLIT_WORDS) {
    // chunk characters at a time: w = w * radix^chunk + their value.
    Words w;
    w.reserve(k / chunk + 1);
    Word base = powers.at(0)[0];
    size_t i = 0, part = k % chunk ? k % chunk : std::min<size_t>(chunk, k);
    while (i < k) {
      Word v = 0;
      for (size_t end = i + part; i < end; ++i) v = v * Word(radix) + Word(digit_value(s[i]));
      Word carry = multiply_word(w.data(), w.data(), w.size(), base, v);
      if (carry) w.push_back(carry);
      part = chunk;
    }
    return w;
  }
  // The low `low` characters (chunk 2^j of them) and the rest, joined as
  // high * radix^low + low.
  size_t j = 0;
  while ((size_t(chunk) << (j + 1)) * 3 <= 2 * k) ++j;
  size_t low = size_t(chunk) << j;
  Words high = read_text(s, k - low, radix, chunk, powers);
  Words rest = read_text(s + k - low, low, radix, chunk, powers);
  if (high.empty()) return rest;
  const Words& p = powers.at(j);
  Words w(high.size() + p.size());
  multiply_words(w.data(), high.data(), high.size(), p.data(), p.size());
  Word c = add_words(w.data(), w.data(), rest.data(), rest.size());
  add_carry(w.data() + rest.size(), w.data() + rest.size(), w.size() - rest.size(), c);
  w.resize(significant_words(w.data(), w.size()));
  return w;
}

}  // namespace

void pack_digits(const uint16_t* d, uint32_t n, Word* w) {
  size_t full = n / WORD_DIGITS;
  for (size_t j = 0; j < full; ++j) w[j] = load_digit_word(d + n - WORD_DIGITS * (j + 1));
  if (uint32_t rest = n % WORD_DIGITS) {
    Word top = 0;
    for (uint32_t i = 0; i < rest; ++i) top = top << 16 | d[i];
    w[full] = top;
  }
}

void unpack_digits(const Word* w, size_t nw, uint16_t* d, uint32_t n) {
  size_t full = n / WORD_DIGITS;
  for (size_t j = 0; j < full; ++j) store_digit_word(d + n - WORD_DIGITS * (j + 1), j < nw ? w[j] : 0);
  if (uint32_t rest = n % WORD_DIGITS) {
    Word top = full < nw ? w[full] : 0;
    for (uint32_t i = rest; i-- > 0;) {
      d[i] = uint16_t(top);
      top >>= 16;
    }
  }
}

Words digits_to_words(const uint16_t* d, uint32_t n) {
  Words w(words_for(n));
  pack_digits(d, n, w.data());
  w.resize(significant_words(w.data(), w.size()));
  return w;
}

Word add_words(Word* r, const Word* a, const Word* b, size_t n) {
  Word carry = 0;
  for (size_t i = 0; i < n; ++i) {
    Word s = a[i] + carry;
    carry = s < carry;
    Word t = s + b[i];
    carry += t < s;
    r[i] = t;
  }
  return carry;
}

Word subtract_words(Word* r, const Word* a, const Word* b, size_t n) {
  Word borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    Word x = a[i], y = b[i];
    Word t = x - y;
    Word next = x < y;
    next += t < borrow;
    r[i] = t - borrow;
    borrow = next;
  }
  return borrow;
}

Word multiply_word(Word* r, const Word* a, size_t n, Word m, Word carry) {
  for (size_t i = 0; i < n; ++i) {
    WideWord t = WideWord(a[i]) * m + carry;
    r[i] = Word(t);
    carry = Word(t >> 64);
  }
  return carry;
}

void multiply_words(Word* r, const Word* a, size_t m, const Word* b, size_t n) {
  if (m < n) {
    std::swap(a, b);
    std::swap(m, n);
  }
  if (a == b && m == n) {
    if (n < KARATSUBA_SQUARE_WORDS) {
      square_schoolbook(r, a, n);
      return;
    }
  } else if (n < KARATSUBA_WORDS) {
    multiply_schoolbook(r, a, m, b, n);
    return;
  }
  Words scratch(karatsuba_scratch(n));
  if (m == n) {
    karatsuba(r, a, b, n, scratch.data());
    return;
  }
  // The longer operand in pieces of n words, each product added in at its
  // place.
  std::fill(r, r + m + n, 0);
  Words piece(2 * n);
  for (size_t at = 0; at < m; at += n) {
    size_t len = std::min(n, m - at);
    if (len == n)
      karatsuba(piece.data(), a + at, b, n, scratch.data());
    else
      multiply_words(piece.data(), b, n, a + at, len);
    Word c = add_words(r + at, r + at, piece.data(), len + n);
    add_carry(r + at + len + n, r + at + len + n, m - at - len, c);
  }
}

Word divide_word(Word* q, const Word* a, size_t n, Word d) {
  unsigned s = unsigned(std::countl_zero(d));
  Reciprocal reciprocal(d << s);
  if (n == 0) return 0;
  Word rem = s ? a[n - 1] >> (64 - s) : 0;
  for (size_t i = n; i-- > 0;) {
    Word low = a[i] << s;
    if (s && i > 0) low |= a[i - 1] >> (64 - s);
    q[i] = reciprocal.divide(rem, low, &rem);
  }
  return rem >> s;
}

void divide_words(Word* q, Word* r, const Word* u, size_t m, const Word* v, size_t n) {
  if (n == 1) {
    Word rem = divide_word(q, u, m, v[0]);
    if (r) r[0] = rem;
    return;
  }
  // Normalise so that the divisor's high word has its top bit set; the
  // quotient estimates then exceed the true digit by at most two.
  unsigned s = unsigned(std::countl_zero(v[n - 1]));
  Words vn(n), un(m + 1);
  for (size_t i = n; i-- > 0;) vn[i] = v[i] << s | (s && i ? v[i - 1] >> (64 - s) : 0);
  un[m] = s ? u[m - 1] >> (64 - s) : 0;
  for (size_t i = m; i-- > 0;) un[i] = u[i] << s | (s && i ? u[i - 1] >> (64 - s) : 0);
  const Word v1 = vn[n - 1], v2 = vn[n - 2];
  const Reciprocal reciprocal(v1);
  for (size_t j = m - n + 1; j-- > 0;) {
    Word* top = &un[j + n];
    Word qhat, rhat;
    bool rhat_large = false;
    if (top[0] >= v1) {
      qhat = ~Word(0);
      rhat = top[-1] + v1;
      rhat_large = rhat < v1;
    } else {
      qhat = reciprocal.divide(top[0], top[-1], &rhat);
    }
    while (!rhat_large && WideWord(qhat) * v2 > (WideWord(rhat) << 64 | top[-2])) {
      --qhat;
      rhat += v1;
      rhat_large = rhat < v1;
    }
    Word borrow = subtract_product(&un[j], vn.data(), n, qhat);
    if (top[0] < borrow) {
      // qhat was one too large: add v back, dropping the carry out.
      --qhat;
      top[0] += add_words(&un[j], &un[j], vn.data(), n);
    }
    top[0] -= borrow;
    q[j] = qhat;
  }
  if (r)
    for (size_t i = 0; i < n; ++i) r[i] = un[i] >> s | (s ? un[i + 1] << (64 - s) : 0);
}

char* words_to_decimal(const Word* w, size_t n, char* end) { return write_decimal(w, n, end, 0); }

Words text_to_words(const unsigned char* s, size_t k, int radix) {
  // The most digits whose value always fits in a word.
  unsigned chunk = 0;
  Word base = 1;
  while (base <= ~Word(0) / Word(radix)) {
    base *= Word(radix);
    ++chunk;
  }
  if (radix == 10) return read_text(s, k, radix, chunk, decimal_powers());
  PowerTable powers(base);
  return read_text(s, k, radix, chunk, powers);
}

}  // namespace tarn
