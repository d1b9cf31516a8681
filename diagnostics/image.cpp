// Images of values: outimage writes them to a stream, build_image makes them
// strings for the function image.
#include "image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "blocks.h"
#include "convert.h"
#include "diagnostics_internal.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "keywords.h"
#include "large.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"

namespace tarn {

namespace {

// outimage shows at most this many characters of a string or members of a
// cset, and at most this many elements of a list in full.
constexpr uint32_t SHOWN_CHARS = 16;
constexpr uint32_t SHOWN_ELEMENTS = 6;
constexpr uint32_t SHOWN_ENDS = 3;  // of a longer list: the first and last three

struct NamedEscape {
  unsigned ch;
  char letter;
};
constexpr NamedEscape named_escapes[] = {{8, 'b'},  {9, 't'},  {10, 'n'}, {11, 'v'},
                                         {12, 'f'}, {13, 'r'}, {27, 'e'}, {127, 'd'}};

struct WellKnownCset {
  int32_t size;
  const addr_t* cset;
  const char* name;
};
const WellKnownCset well_known_csets[] = {
    {256, &cset_all, "&cset"},   {128, &cset_ascii, "&ascii"}, {52, &cset_letters, "&letters"},
    {26, &cset_lcase, "&lcase"}, {26, &cset_ucase, "&ucase"},  {10, &cset_digits, "&digits"},
};

// By type code, for values outimage has no other form for.
const char* const type_names[TYPE_CODE_COUNT] = {
    "illegal object",
    "illegal object",
    "large integer",
    "real number",
    "cset",
    "file",
    "procedure",
    "record",
    "list",
    "list element",
    "set",
    "set element",
    "table",
    "table element",
    "table element trapped variable",
    "hash block",
    "substring trapped variable",
    "refresh block",
    "co-expression",
    "external block",
    "integer keyword variable",
    "&pos",
    "&subject",
    "illegal object",
    "illegal object",
    "illegal object",
};

// Imaging a variable follows one link to what it names; an image follows at
// most this many, so that a variable that names itself, or a cycle of them,
// ends. A sound image needs two or three.
constexpr uint32_t VARIABLE_LINKS = 16;
// A substring of a substring is looked through link by link to the string
// at the bottom; a program can nest them only as deep as its evaluation
// stack holds the calls that make them, far fewer than this.
constexpr uint32_t SUBSTRING_LINKS = 1u << 16;
// The elements an image shows are found from the two ends of a list, passing
// over the emptied element blocks that removals and concatenations leave
// there (at most a few); no more blocks than this are visited from each end.
constexpr uint32_t ELEMENT_BLOCK_STEPS = 64;

// Shown in place of a value whose block is not sound.
constexpr const char* DAMAGED_TEXT = "illegal object";

// The name of a standard file, or null.
const char* standard_file_name(addr_t file) {
  std::FILE* s = stream_at(block<FileBlock>(file)->stream);
  if (!s) return nullptr;
  if (s == stdin) return "&input";
  if (s == stdout) return "&output";
  if (s == stderr) return "&errout";
  return nullptr;
}

const char* proc_kind(const ProcBlock* p) {
  if (p->dynamic_count == DYN_RECORD) return "record constructor";
  if (p->dynamic_count == DYN_BUILTIN) return "function";
  return "procedure";
}

uint32_t record_field_count(const RecordBlock* r) { return (r->block_size - 16) / 8; }

// A descriptor that a descriptor read may be taken from.
bool word_aligned(addr_t a) { return a % 4 == 0; }

// ---- outimage

// One image being written: where to, and the variable links it may still
// follow.
struct Imager {
  BoundedOutput& out;
  uint32_t links = VARIABLE_LINKS;
};

void image_of(Imager& w, const Descriptor& d, int depth);

void put_escaped(BoundedOutput& out, const unsigned char* s, uint32_t n, int quote) {
  char e[4];
  for (uint32_t i = 0; i < n && !out.spent(); ++i) out.write(e, size_t(escape_char(s[i], quote, e)));
}

void put_string_chars(BoundedOutput& out, const Descriptor& s, int quote) {
  put_escaped(out, string_bytes(s), string_length(s), quote);
}

void out_string(BoundedOutput& out, const Descriptor& s) {
  uint32_t n = string_length(s);
  out.put('"');
  put_escaped(out, string_bytes(s), std::min(n, SHOWN_CHARS), '"');
  if (n > SHOWN_CHARS) out.put("...");
  out.put('"');
}

void out_cset(BoundedOutput& out, addr_t cset) {
  if (const char* name = cset_name(cset)) {
    out.put(name);
    return;
  }
  out.put('\'');
  uint32_t shown = 0;
  for (unsigned ch = 0; ch < 256; ++ch) {
    if (!cset_has(block<CsetBlock>(cset), ch)) continue;
    if (shown++ == SHOWN_CHARS) {
      out.put("...");
      break;
    }
    unsigned char c = static_cast<unsigned char>(ch);
    put_escaped(out, &c, 1, '\'');
  }
  out.put('\'');
}

// The decimal digits or estimate of a large integer, which its writer puts
// on a stream of its own.
void out_large(BoundedOutput& out, const Descriptor& d) {
  char text[48];
  std::FILE* m = fmemopen(text, sizeof text, "w");
  if (!m) return;
  write_large_image(m, d);
  long n = std::ftell(m);
  std::fclose(m);
  if (n > 0) out.write(text, size_t(n));
}

void out_record(Imager& w, addr_t rec, int depth) {
  const RecordBlock* r = block<RecordBlock>(rec);
  w.out.put("record ");
  put_string_chars(w.out, block<ProcBlock>(r->constructor)->name, 0);
  w.out.printf("_%ld", long(r->serial));
  uint32_t n = record_field_count(r);
  if (n == 0) {
    w.out.put("()");
  } else if (depth > 0) {
    w.out.printf("(%ld)", long(n));
  } else {
    w.out.put('(');
    for (uint32_t i = 0; i < n && !w.out.spent(); ++i) {
      if (i) w.out.put(',');
      image_of(w, block<RecordBlock>(rec)->fields[i], depth + 1);
    }
    w.out.put(')');
  }
}

// The `want` elements at one end of a list, stored in list order; false
// when the element blocks on the way are not sound, are too many, or hold
// fewer elements.
bool end_elements(addr_t list, bool from_front, uint32_t want, Descriptor* into) {
  const ListBlock* l = block<ListBlock>(list);
  uint32_t got = 0;
  addr_t eb = from_front ? l->first_block : l->last_block;
  for (uint32_t step = 0; got < want; ++step) {
    if (step == ELEMENT_BLOCK_STEPS || !sound_block(eb, TC_LIST_ELEM)) return false;
    const ListElemBlock* e = block<ListElemBlock>(eb);
    for (uint32_t k = 0; k < e->used_count && got < want; ++k) {
      uint32_t i = from_front ? k : e->used_count - 1 - k;
      into[from_front ? got : want - 1 - got] = e->slots[(e->first_index + i) % e->slot_count];
      ++got;
    }
    eb = from_front ? e->next_block : e->prev_block;
  }
  return true;
}

void out_list(Imager& w, addr_t list, int depth) {
  const ListBlock* l = block<ListBlock>(list);
  const uint32_t size = l->size;
  if (depth > 0 && size > 0) {
    w.out.printf("list_%ld(%ld)", long(l->serial), long(size));
    return;
  }
  // All elements of a short list; the first and last three of a longer one.
  Descriptor shown[SHOWN_ELEMENTS];
  const bool all = size <= SHOWN_ELEMENTS;
  const uint32_t front = all ? size : SHOWN_ENDS;
  if (!end_elements(list, true, front, shown) ||
      (!all && !end_elements(list, false, SHOWN_ENDS, shown + SHOWN_ENDS))) {
    w.out.put(DAMAGED_TEXT);
    return;
  }
  w.out.printf("list_%ld = [", long(l->serial));
  const uint32_t count = all ? size : 2 * SHOWN_ENDS;
  for (uint32_t i = 0; i < count && !w.out.spent(); ++i) {
    if (i) w.out.put(',');
    if (!all && i == SHOWN_ENDS) w.out.put("...,");
    image_of(w, shown[i], depth + 1);
  }
  w.out.put(']');
}

bool is_substring_tv(const Descriptor& v) {
  return is_variable(v) && is_trapped(v) && type_code(v) == TC_SUBSTRING_TV;
}

// A trapped variable's block is of its kind (a table element trapped
// variable may have become a table element in place); a keyword variable
// names a descriptor.
bool sound_trapped(const Descriptor& var) {
  switch (type_code(var)) {
    case TC_SUBSTRING_TV: return sound_block(var.val, TC_SUBSTRING_TV);
    case TC_TABLE_ELEM_TV:
      return sound_block(var.val, TC_TABLE_ELEM) ||
             (sound_block(var.val, TC_TABLE_ELEM_TV) &&
              sound_block(block<TableElemTvBlock>(var.val)->table, TC_TABLE));
    default: return type_code(var) >= TC_KEYWORD_INT && word_aligned(var.val);
  }
}

// What a variable other than a substring holds, read without raising
// errors; false when it is damaged.
bool peek_direct(const Descriptor& var, Descriptor* out) {
  if (!is_variable(var)) {
    *out = var;
    return true;
  }
  if (!is_trapped(var)) {
    if (!word_aligned(variable_target(var))) return false;
    *out = desc_at(variable_target(var));
    return true;
  }
  if (!sound_trapped(var)) return false;
  if (type_code(var) >= TC_KEYWORD_INT) {
    *out = desc_at(var.val);
    return true;
  }
  if (word_at(var.val) == TC_TABLE_ELEM) {
    *out = block<TableElemBlock>(var.val)->value;
    return true;
  }
  *out = var;
  dereference(*out);  // a table lookup, which raises nothing
  return true;
}

// What a variable holds, read without raising errors: false for a substring
// whose string has become too short or is no longer a string, and for a
// damaged variable. A substring of a substring of ... is looked through to
// the string at the bottom, each substring lying within the one below it;
// it starts at the sum of their offsets.
bool peek_value(const Descriptor& var, Descriptor* out) {
  Descriptor v = var;
  uint32_t levels = 0;
  uint64_t reach = 0;  // the last character that the substring above needs
  addr_t offset = 0;
  uint32_t length = 0;
  for (; is_substring_tv(v); ++levels) {
    if (levels == SUBSTRING_LINKS || !sound_block(v.val, TC_SUBSTRING_TV)) return false;
    const SubstringTvBlock* tv = block<SubstringTvBlock>(v.val);
    if (levels == 0) length = tv->length;
    if (levels > 0 && reach > tv->length) return false;
    reach = uint64_t(tv->position) + tv->length - 1;
    offset += tv->position - 1;
    v = tv->variable;
  }
  if (levels == 0) return peek_direct(var, out);
  Descriptor s;
  if (!peek_direct(v, &s) || !is_qualifier(s) || reach > string_length(s)) return false;
  *out = make_string(length, string_chars(s) + offset);
  return true;
}

void out_substring_tv(Imager& w, addr_t blk, int depth) {
  const SubstringTvBlock* tv = block<SubstringTvBlock>(blk);
  const Descriptor var = tv->variable;
  const uint32_t position = tv->position, length = tv->length;
  Descriptor value;
  bool known = peek_value(var, &value);
  if (var.tag == TAG_TRAPPED + TC_KEYWORD_SUBJECT)
    w.out.put("&subject");
  else
    image_of(w, known ? value : var, depth);
  if (length == 1)
    w.out.printf("[%ld]", long(position));
  else
    w.out.printf("[%ld+:%ld]", long(position), long(length));
  if (known && is_qualifier(value) && uint64_t(position) + length - 1 <= string_length(value)) {
    w.out.put(" = ");
    image_of(w, make_string(length, string_chars(value) + position - 1), depth);
  }
}

void out_keyword(Imager& w, const Descriptor& var, int depth) {
  switch (type_code(var)) {
    case TC_KEYWORD_INT:
      if (var.val == kw_random) {
        w.out.put("&random = ");
      } else if (var.val == kw_trace) {
        w.out.put("&trace = ");
      } else if (var.val == kw_error) {
        w.out.put("&error = ");
      }
      break;
    case TC_KEYWORD_POS: w.out.put("&pos = "); break;
    case TC_KEYWORD_SUBJECT: w.out.put("&subject = "); break;
    case TC_KEYWORD_WINDOW: w.out.put("&window = "); break;
    default: break;
  }
  image_of(w, desc_at(var.val), depth);
}

void out_other(BoundedOutput& out, uint32_t code) {
  if (code >= uint32_t(TYPE_CODE_COUNT)) system_error("outimage: unknown type");
  out.put(type_names[code]);
}

void out_variable(Imager& w, const Descriptor& var, int depth) {
  if (!is_trapped(var)) {
    if (!word_aligned(variable_target(var))) {
      w.out.put(DAMAGED_TEXT);
      return;
    }
    w.out.put("(variable = ");
    image_of(w, desc_at(variable_target(var)), depth);
    w.out.put(')');
    return;
  }
  uint32_t code = type_code(var);
  if (code != TC_TABLE_ELEM_TV && code != TC_SUBSTRING_TV && code < TC_KEYWORD_INT) {
    out_other(w.out, code);
    return;
  }
  if (!sound_trapped(var)) {
    w.out.put(DAMAGED_TEXT);
    return;
  }
  if (code == TC_TABLE_ELEM_TV) {
    // Assignment may have turned the block into a table element in place.
    if (word_at(var.val) == TC_TABLE_ELEM) {
      image_of(w, block<TableElemBlock>(var.val)->value, depth);
      return;
    }
    const TableElemTvBlock* tv = block<TableElemTvBlock>(var.val);
    const Descriptor key = tv->key;
    image_of(w, make_block_value(TC_TABLE, tv->table), depth);
    w.out.put('[');
    image_of(w, key, depth);
    w.out.put(']');
  } else if (code == TC_SUBSTRING_TV) {
    out_substring_tv(w, var.val, depth);
  } else {
    out_keyword(w, var, depth);
  }
}

void image_of(Imager& w, const Descriptor& d, int depth) {
  BoundedOutput& out = w.out;
  if (out.spent()) return;
  if (is_qualifier(d)) {
    out_string(out, d);
    return;
  }
  if (is_variable(d)) {
    if (w.links == 0) {
      out.put("...");
      return;
    }
    --w.links;
    out_variable(w, d, depth);
    return;
  }
  if (!is_typed_value(d)) {
    out_other(out, type_code(d));
    return;
  }
  if (!sound_value(d)) {
    out.put(DAMAGED_TEXT);
    return;
  }
  addr_t blk = block_of(d);
  switch (type_code(d)) {
    case TC_NULL: out.put("&null"); return;
    case TC_INTEGER: out.printf("%ld", long(int32_t(d.val))); return;
    case TC_LARGE_INT: out_large(out, d); return;
    case TC_REAL: {
      ConversionBuffer buf;
      Descriptor text = format_real(real_value(blk), buf);
      out.write(string_bytes(text), string_length(text));
      return;
    }
    case TC_CSET: out_cset(out, blk); return;
    case TC_FILE:
      if (const char* name = standard_file_name(blk)) {
        out.put(name);
      } else {
        out.put("file(");
        put_string_chars(out, block<FileBlock>(blk)->name, 0);
        out.put(')');
      }
      return;
    case TC_PROC: {
      const ProcBlock* p = block<ProcBlock>(blk);
      out.printf("%s ", proc_kind(p));
      put_string_chars(out, p->name, 0);
      return;
    }
    case TC_RECORD: out_record(w, blk, depth); return;
    case TC_LIST: out_list(w, blk, depth); return;
    case TC_SET: {
      const SetBlock* s = block<SetBlock>(blk);
      out.printf("set_%ld(%ld)", long(s->serial), long(s->size));
      return;
    }
    case TC_TABLE: {
      const TableBlock* t = block<TableBlock>(blk);
      out.printf("table_%ld(%ld)", long(t->serial), long(t->size));
      return;
    }
    case TC_COEXPR: {
      const CoexprBlock* c = block<CoexprBlock>(blk);
      out.printf("co-expression_%ld(%ld)", long(c->serial), long(c->result_count));
      return;
    }
    case TC_EXTERNAL:
      out.printf("external(%d)", int(block<ExternalBlock>(blk)->block_size & 0xFFFF));
      return;
    default: out_other(out, type_code(d)); return;
  }
}

// ---- build_image

void append_escaped(std::string& out, const Descriptor& s, int quote) {
  const unsigned char* p = string_bytes(s);
  char e[4];
  for (uint32_t i = 0, n = string_length(s); i < n; ++i)
    out.append(e, size_t(escape_char(p[i], quote, e)));
}

void append_chars(std::string& out, const Descriptor& s) {
  out.append(string_text(s));
}

void append_serial_size(std::string& out, const char* kind, uint32_t serial, uint32_t size) {
  char text[48];
  std::snprintf(text, sizeof text, "%s_%ld(%ld)", kind, long(serial), long(size));
  out += text;
}

// The text of an image as a string, or false when the value has none.
bool image_text(const Descriptor& d, std::string& out) {
  if (is_qualifier(d)) {
    // Characters beyond the last arena address belong to no string.
    if (uint64_t(string_chars(d)) + string_length(d) > uint64_t(UINT32_MAX) + 1) return false;
    out += '"';
    append_escaped(out, d, '"');
    out += '"';
    return true;
  }
  if (!is_typed_value(d) || !sound_value(d)) return false;
  char text[32];
  switch (type_code(d)) {
    case TC_NULL: out += "&null"; return true;
    case TC_INTEGER: {
      ConversionBuffer buf;
      append_chars(out, format_integer(int32_t(d.val), buf));
      return true;
    }
    case TC_REAL: {
      ConversionBuffer buf;
      append_chars(out, format_real(real_value(block_of(d)), buf));
      return true;
    }
    case TC_LARGE_INT:
      // Only the estimated form comes here; the digits are built apart.
      std::snprintf(text, sizeof text, "integer(~%ld)",
                    long(large_image_estimate(large_digit_count(block_of(d)))) - 2);
      out += text;
      return true;
    case TC_CSET: {
      if (const char* name = cset_name(block_of(d))) {
        out += name;
        return true;
      }
      ConversionBuffer buf;
      out += '\'';
      append_escaped(out, format_cset(block_of(d), buf), '\'');
      out += '\'';
      return true;
    }
    case TC_FILE: {
      if (const char* name = standard_file_name(block_of(d))) {
        out += name;
        return true;
      }
      out += "file(";
      append_escaped(out, block<FileBlock>(block_of(d))->name, 0);
      out += ')';
      return true;
    }
    case TC_PROC: {
      const ProcBlock* p = block<ProcBlock>(block_of(d));
      out += proc_kind(p);
      out += ' ';
      append_chars(out, p->name);
      return true;
    }
    case TC_RECORD: {
      const RecordBlock* r = block<RecordBlock>(block_of(d));
      out += "record ";
      append_chars(out, block<ProcBlock>(r->constructor)->name);
      append_serial_size(out, "", r->serial, record_field_count(r));
      return true;
    }
    case TC_LIST: {
      const ListBlock* l = block<ListBlock>(block_of(d));
      append_serial_size(out, "list", l->serial, l->size);
      return true;
    }
    case TC_SET: {
      const SetBlock* s = block<SetBlock>(block_of(d));
      append_serial_size(out, "set", s->serial, s->size);
      return true;
    }
    case TC_TABLE: {
      const TableBlock* t = block<TableBlock>(block_of(d));
      append_serial_size(out, "table", t->serial, t->size);
      return true;
    }
    case TC_COEXPR: {
      const CoexprBlock* c = block<CoexprBlock>(block_of(d));
      append_serial_size(out, "co-expression", c->serial, c->result_count);
      return true;
    }
    case TC_EXTERNAL:
      std::snprintf(text, sizeof text, "external(%ld)",
                    long(block<ExternalBlock>(block_of(d))->block_size));
      out += text;
      return true;
    default: return false;
  }
}

}  // namespace

int escape_char(unsigned ch, int quote, char out[4]) {
  static const char hex[] = "0123456789abcdef";
  if (ch >= 32 && ch <= 126) {
    if (ch == '\\' || (quote != 0 && ch == unsigned(quote))) {
      out[0] = '\\';
      out[1] = char(ch);
      return 2;
    }
    out[0] = char(ch);
    return 1;
  }
  out[0] = '\\';
  for (const NamedEscape& e : named_escapes)
    if (e.ch == ch) {
      out[1] = e.letter;
      return 2;
    }
  out[1] = 'x';
  out[2] = hex[(ch >> 4) & 15];
  out[3] = hex[ch & 15];
  return 4;
}

const char* cset_name(addr_t cset) {
  CsetBlock* c = block<CsetBlock>(cset);
  if (c->size < 0) {
    int32_t n = 0;
    for (uint16_t w : c->bits) n += std::popcount(w);
    c->size = n;
  }
  for (const WellKnownCset& k : well_known_csets)
    if (c->size == k.size && *k.cset &&
        std::memcmp(c->bits, block<CsetBlock>(*k.cset)->bits, sizeof c->bits) == 0)
      return k.name;
  return nullptr;
}

void write_image(BoundedOutput& out, const Descriptor& d, int depth) {
  Imager w{out};
  image_of(w, d, depth);
}

void outimage(std::FILE* f, const Descriptor& d, int depth) {
  BoundedOutput out(f, OUTPUT_BOUND);
  write_image(out, d, depth);
}

bool build_image(const Descriptor& d, Descriptor* result) {
  if (d.tag == TAG_LARGE_INT && sound_value(d) &&
      large_image_estimate(large_digit_count(block_of(d))) <= LARGE_IMAGE_DIGITS)
    return large_to_decimal(d, result);
  std::string text;
  if (!image_text(d, text)) {
    set_pending_error(123, d);
    return false;
  }
  addr_t chars = alloc_string_from(text.data(), uint32_t(text.size()));
  if (!chars) return false;
  *result = make_string(uint32_t(text.size()), chars);
  return true;
}

int fn_image(int, Descriptor* args) {
  if (!build_image(args[1], &args[0])) return raise_pending_error();
  return STATUS_SUCCEED;
}

}  // namespace tarn
