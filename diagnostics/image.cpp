// Images of values: outimage writes them to a stream, build_image makes them
// strings for the function image.
#include "image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "blocks.h"
#include "convert.h"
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

template <typename F>
void for_each_element(addr_t list, F visit) {
  for (addr_t eb = block<ListBlock>(list)->first_block; eb;
       eb = block<ListElemBlock>(eb)->next_block) {
    const ListElemBlock* e = block<ListElemBlock>(eb);
    for (uint32_t k = 0; k < e->used_count; ++k)
      visit(e->slots[(e->first_index + k) % e->slot_count]);
  }
}

// ---- outimage

void put_escaped(std::FILE* f, const unsigned char* s, uint32_t n, int quote) {
  char e[4];
  for (uint32_t i = 0; i < n; ++i) std::fwrite(e, 1, size_t(escape_char(s[i], quote, e)), f);
}

void put_string_chars(std::FILE* f, const Descriptor& s, int quote) {
  put_escaped(f, string_bytes(s), string_length(s), quote);
}

void out_string(std::FILE* f, const Descriptor& s) {
  uint32_t n = string_length(s);
  std::fputc('"', f);
  put_escaped(f, string_bytes(s), std::min(n, SHOWN_CHARS), '"');
  if (n > SHOWN_CHARS) std::fputs("...", f);
  std::fputc('"', f);
}

void out_cset(std::FILE* f, addr_t cset) {
  if (const char* name = cset_name(cset)) {
    std::fputs(name, f);
    return;
  }
  std::fputc('\'', f);
  uint32_t shown = 0;
  for (unsigned ch = 0; ch < 256; ++ch) {
    if (!cset_has(block<CsetBlock>(cset), ch)) continue;
    if (shown++ == SHOWN_CHARS) {
      std::fputs("...", f);
      break;
    }
    unsigned char c = static_cast<unsigned char>(ch);
    put_escaped(f, &c, 1, '\'');
  }
  std::fputc('\'', f);
}

void out_record(std::FILE* f, addr_t rec, int depth) {
  const RecordBlock* r = block<RecordBlock>(rec);
  std::fputs("record ", f);
  put_string_chars(f, block<ProcBlock>(r->constructor)->name, 0);
  std::fprintf(f, "_%ld", long(r->serial));
  uint32_t n = record_field_count(r);
  if (n == 0) {
    std::fputs("()", f);
  } else if (depth > 0) {
    std::fprintf(f, "(%ld)", long(n));
  } else {
    std::fputc('(', f);
    for (uint32_t i = 0; i < n; ++i) {
      if (i) std::fputc(',', f);
      outimage(f, block<RecordBlock>(rec)->fields[i], depth + 1);
    }
    std::fputc(')', f);
  }
}

void out_list(std::FILE* f, addr_t list, int depth) {
  const ListBlock* l = block<ListBlock>(list);
  const uint32_t size = l->size;
  if (depth > 0 && size > 0) {
    std::fprintf(f, "list_%ld(%ld)", long(l->serial), long(size));
    return;
  }
  std::fprintf(f, "list_%ld = [", long(l->serial));
  uint32_t i = 0;
  for_each_element(list, [&](const Descriptor& x) {
    ++i;
    if (size <= SHOWN_ELEMENTS || i <= SHOWN_ENDS || i > size - SHOWN_ENDS) {
      outimage(f, x, depth + 1);
      if (i != size) std::fputc(',', f);
    } else if (i == SHOWN_ENDS + 1) {
      std::fputs("...,", f);
    }
  });
  std::fputc(']', f);
}

// What a variable holds, read without raising errors: false for a substring
// whose string has become too short or is no longer a string.
bool peek_value(const Descriptor& var, Descriptor* out) {
  if (!is_variable(var)) {
    *out = var;
    return true;
  }
  if (!is_trapped(var)) {
    *out = desc_at(variable_target(var));
    return true;
  }
  uint32_t code = type_code(var);
  if (code >= TC_KEYWORD_INT) {
    *out = desc_at(var.val);
    return true;
  }
  if (code == TC_SUBSTRING_TV) {
    const SubstringTvBlock* tv = block<SubstringTvBlock>(var.val);
    Descriptor s;
    if (!peek_value(tv->variable, &s) || !is_qualifier(s)) return false;
    if (uint64_t(tv->position) + tv->length - 1 > string_length(s)) return false;
    *out = make_string(tv->length, string_chars(s) + tv->position - 1);
    return true;
  }
  if (code == TC_TABLE_ELEM_TV && word_at(var.val) == TC_TABLE_ELEM) {
    *out = block<TableElemBlock>(var.val)->value;
    return true;
  }
  *out = var;
  dereference(*out);  // a table lookup, which raises nothing
  return true;
}

void out_substring_tv(std::FILE* f, addr_t blk, int depth) {
  const SubstringTvBlock* tv = block<SubstringTvBlock>(blk);
  const Descriptor var = tv->variable;
  Descriptor value;
  bool known = peek_value(var, &value);
  if (var.tag == TAG_TRAPPED + TC_KEYWORD_SUBJECT)
    std::fputs("&subject", f);
  else
    outimage(f, known ? value : var, depth);
  if (tv->length == 1)
    std::fprintf(f, "[%ld]", long(tv->position));
  else
    std::fprintf(f, "[%ld+:%ld]", long(tv->position), long(tv->length));
  if (known && is_qualifier(value) &&
      uint64_t(tv->position) + tv->length - 1 <= string_length(value)) {
    std::fputs(" = ", f);
    outimage(f, make_string(tv->length, string_chars(value) + tv->position - 1), depth);
  }
}

void out_keyword(std::FILE* f, const Descriptor& var, int depth) {
  switch (type_code(var)) {
    case TC_KEYWORD_INT:
      if (var.val == kw_random) {
        std::fputs("&random = ", f);
      } else if (var.val == kw_trace) {
        std::fputs("&trace = ", f);
      } else if (var.val == kw_error) {
        std::fputs("&error = ", f);
      }
      break;
    case TC_KEYWORD_POS: std::fputs("&pos = ", f); break;
    case TC_KEYWORD_SUBJECT: std::fputs("&subject = ", f); break;
    case TC_KEYWORD_WINDOW: std::fputs("&window = ", f); break;
    default: break;
  }
  outimage(f, desc_at(var.val), depth);
}

void out_other(std::FILE* f, uint32_t code) {
  if (code >= uint32_t(TYPE_CODE_COUNT)) system_error("outimage: unknown type");
  std::fputs(type_names[code], f);
}

void out_variable(std::FILE* f, const Descriptor& var, int depth) {
  if (!is_trapped(var)) {
    std::fputs("(variable = ", f);
    outimage(f, desc_at(variable_target(var)), depth);
    std::fputc(')', f);
    return;
  }
  uint32_t code = type_code(var);
  if (code == TC_TABLE_ELEM_TV) {
    // Assignment may have turned the block into a table element in place.
    if (word_at(var.val) == TC_TABLE_ELEM) {
      outimage(f, block<TableElemBlock>(var.val)->value, depth);
      return;
    }
    const TableElemTvBlock* tv = block<TableElemTvBlock>(var.val);
    outimage(f, make_block_value(TC_TABLE, tv->table), depth);
    std::fputc('[', f);
    outimage(f, block<TableElemTvBlock>(var.val)->key, depth);
    std::fputc(']', f);
  } else if (code == TC_SUBSTRING_TV) {
    out_substring_tv(f, var.val, depth);
  } else if (code >= TC_KEYWORD_INT) {
    out_keyword(f, var, depth);
  } else {
    out_other(f, code);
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
    out += '"';
    append_escaped(out, d, '"');
    out += '"';
    return true;
  }
  if (!is_typed_value(d)) return false;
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

void outimage(std::FILE* f, const Descriptor& d, int depth) {
  if (is_qualifier(d)) {
    out_string(f, d);
    return;
  }
  if (is_variable(d)) {
    out_variable(f, d, depth);
    return;
  }
  if (!is_typed_value(d)) {
    out_other(f, type_code(d));
    return;
  }
  addr_t blk = block_of(d);
  switch (type_code(d)) {
    case TC_NULL: std::fputs("&null", f); return;
    case TC_INTEGER: std::fprintf(f, "%ld", long(int32_t(d.val))); return;
    case TC_LARGE_INT: write_large_image(f, d); return;
    case TC_REAL: {
      ConversionBuffer buf;
      Descriptor text = format_real(real_value(blk), buf);
      std::fwrite(string_bytes(text), 1, string_length(text), f);
      return;
    }
    case TC_CSET: out_cset(f, blk); return;
    case TC_FILE:
      if (const char* name = standard_file_name(blk)) {
        std::fputs(name, f);
      } else {
        std::fputs("file(", f);
        put_string_chars(f, block<FileBlock>(blk)->name, 0);
        std::fputc(')', f);
      }
      return;
    case TC_PROC: {
      const ProcBlock* p = block<ProcBlock>(blk);
      std::fprintf(f, "%s ", proc_kind(p));
      put_string_chars(f, p->name, 0);
      return;
    }
    case TC_RECORD: out_record(f, blk, depth); return;
    case TC_LIST: out_list(f, blk, depth); return;
    case TC_SET: {
      const SetBlock* s = block<SetBlock>(blk);
      std::fprintf(f, "set_%ld(%ld)", long(s->serial), long(s->size));
      return;
    }
    case TC_TABLE: {
      const TableBlock* t = block<TableBlock>(blk);
      std::fprintf(f, "table_%ld(%ld)", long(t->serial), long(t->size));
      return;
    }
    case TC_COEXPR: {
      const CoexprBlock* c = block<CoexprBlock>(blk);
      std::fprintf(f, "co-expression_%ld(%ld)", long(c->serial), long(c->result_count));
      return;
    }
    case TC_EXTERNAL:
      std::fprintf(f, "external(%d)", int(block<ExternalBlock>(blk)->block_size & 0xFFFF));
      return;
    default: out_other(f, type_code(d)); return;
  }
}

bool build_image(const Descriptor& d, Descriptor* result) {
  if (d.tag == TAG_LARGE_INT &&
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
