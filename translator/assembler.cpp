// The assembler: textual icode assembly (.tas) to an icode file.
//
// Syntax. One statement per line; `#` starts a comment (outside quotes).
// A line may begin with a label `NAME:`, alone or before a statement.
// Names are identifiers or, for anything else, "quoted". Numbers are
// decimal or 0x hexadecimal with an optional sign. Real literals start
// with a digit, '.', '+' or '-' (1.5, -2e10, +inf). "..." and '...' take
// the escapes \b \d \e \f \l \n \r \t \v \' \" \\ \ddd (octal) \xdd (hex)
// \^c (control); a backslash before any other character stands for it.
//
// Directives:
//   .trace N                 initial &trace in the header (-t gives -1)
//   .version "TEXT"          the header's version tag (at most 64 bytes)
//   .header FIELD N          replaces a header field after layout
//                            (code_size, initial_trace, records_offset, ...
//                            line_table_offset, as in IcodeHeader)
//   .truncate N              writes only the first N bytes of the code area
//   .file "NAME"             a file-table entry, and
//   .line N                  a line-table entry (0..65535): inside a
//                            procedure at the next instruction, outside at
//                            the start of the next procedure's area (its
//                            constants), or of the records after the last
//   .proc NAME P1 P2 REST[]  a procedure and its global; `[]` after the
//                            last parameter (also "quoted"[]) makes it
//                            receive the surplus arguments as a list
//   .local NAME...           locals of the open procedure
//   .static NAME...          statics of the open procedure
//   .real NAME VALUE         a real constant block of the open procedure;
//   .real NAME bits 0xHEX    VALUE is a real literal, or the IEEE bits
//   .cset NAME 'CHARS'       a cset constant block of the open procedure
//   .end                     ends the procedure
//   .record NAME F1 F2...    a record type and its constructor's global
//   .global NAME             a global, null
//   .global NAME TAG VAL     ... holding that descriptor as stored
//   .global NAME proc [P]    ... holding the block of the procedure or
//                            record P (default NAME), which then gets no
//                            global of its own: this places procedures'
//                            globals apart from their code
//   .builtin NAME            a global bound to that built-in function
//   .opcode N WORD...        any 16-bit opcode with raw 32-bit words
//
// Globals are in file order. Procedures are laid out in file order, each as
// its referenced constants, its block, its instructions; records follow.
// A file without `.file` before its first procedure gets an entry naming
// the input as given.
//
// Instructions are named as in the instruction table, `op N` or `op NAME`
// (plus, subsc, ...; or a symbol only one operator has, like :=) for the
// operators. Operands by kind:
//   code (jump_ref, frame_ref, ...)   a label of the procedure
//   cset_ref                          'CHARS' or a .cset constant
//   real_ref                          a real literal or a .real constant
//   string_ref                        "TEXT", or LENGTH OFFSET as stored
//   global_ref, static_ref, field_ref a name or an index
//   arg_var, local_var                a parameter or local name, or an index
//   keyword_value                     &NAME or a number
//   everything else                   numbers
// A literal operand ('CHARS', 2.5) is one constant block per procedure
// however often it occurs; a .cset or .real is a block of its own. `@N`
// for a code, cset or real operand is the relative word N itself. Labels
// and constants belong to their procedure; constants are declared before
// use, everything else may be used before it is declared.
#include "assembler.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "keyword_names.h"
#include "opcodes.h"
#include "tas_text.h"

namespace tarn {

namespace {

struct Token {
  enum Kind : uint8_t { WORD, STRING, CSET } kind;
  std::string text;   // decoded for STRING and CSET
  bool rest = false;  // a quoted name followed by []
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape at s[i] (just after the backslash); advances i.
char escape(const std::string& s, size_t& i) {
  char c = s[i++];
  switch (c) {
    case 'b':
      return 8;
    case 'd':
      return 127;
    case 'e':
      return 27;
    case 'f':
      return 12;
    case 'l':
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    case 'x': {
      int v = 0, n = 0;
      while (n < 2 && i < s.size() && hex_value(s[i]) >= 0) v = v * 16 + hex_value(s[i++]), ++n;
      return n ? char(v) : 'x';
    }
    case '^':
      if (i < s.size()) return char(s[i++] & 31);
      return '^';
    default:
      if (c >= '0' && c <= '7') {
        int v = c - '0', n = 1;
        while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
        return char(v);
      }
      return c;
  }
}

class Assembler {
 public:
  explicit Assembler(IcodeImage& image) : image_(image) {}

  void source(const AssemblySource& src) {
    file_ = src.name;
    default_file_pending_ = true;
    std::istringstream in(src.text);
    std::string line;
    line_ = 0;
    while (std::getline(in, line)) {
      ++line_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      image_.set_origin(file_, line_);
      std::vector<Token> tokens;
      if (tokenize(line, tokens)) statement(tokens);
    }
    image_.set_origin(file_, line_);
  }

 private:
  IcodeImage& image_;
  std::string file_;
  int line_ = 0;
  bool default_file_pending_ = false;
  // Names of the open procedure.
  std::map<std::string, IcodeImage::Label> labels_;
  std::map<std::string, bool> placed_;
  std::map<std::string, std::pair<IcodeImage::Constant, bool>> constants_;  // is real

  void error(const std::string& message) { image_.error(message); }

  bool tokenize(const std::string& line, std::vector<Token>& out) {
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"' || c == '\'') {
        Token t{c == '"' ? Token::STRING : Token::CSET, ""};
        ++i;
        while (i < line.size() && line[i] != c) {
          if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            t.text += escape(line, i);
          } else {
            t.text += line[i++];
          }
        }
        if (i >= line.size()) {
          error(c == '"' ? "unterminated string" : "unterminated cset");
          return false;
        }
        ++i;
        if (line.compare(i, 2, "[]") == 0) {
          t.rest = true;
          i += 2;
        }
        out.push_back(std::move(t));
      } else {
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#' && line[i] != '"' &&
               line[i] != '\'')
          ++i;
        out.push_back({Token::WORD, line.substr(start, i - start)});
      }
    }
    return true;
  }

  static std::string shown(const Token& t) {
    if (t.kind == Token::WORD) return t.text;
    return tas::quoted(t.text, t.kind == Token::STRING ? '"' : '\'');
  }

  // A name: an identifier or a quoted string.
  bool name(const Token& t, std::string& out) {
    if ((t.kind == Token::WORD && tas::is_identifier(t.text)) || t.kind == Token::STRING) {
      out = t.text;
      return true;
    }
    error("expected a name, found " + shown(t));
    return false;
  }

  bool number(const std::vector<Token>& ts, size_t i, uint32_t& out) {
    if (i >= ts.size()) {
      error("missing number after " + ts[i - 1].text);
      return false;
    }
    if (ts[i].kind == Token::WORD) {
      if (auto v = tas::parse_word(ts[i].text)) {
        out = *v;
        return true;
      }
      if (tas::parse_integer(ts[i].text)) {
        error("number out of range: " + ts[i].text);
        return false;
      }
    }
    error("expected a number, found " + shown(ts[i]));
    return false;
  }

  bool no_more(const std::vector<Token>& ts, size_t i) {
    if (i >= ts.size()) return true;
    if (ts[0].text[0] == '.')
      error("unexpected " + shown(ts[i]) + " after " + ts[0].text);
    else
      error("unexpected " + shown(ts[i]) + " after the operands of " + ts[0].text);
    return false;
  }

  void statement(const std::vector<Token>& ts) {
    if (ts.empty()) return;
    size_t i = 0;
    const Token& first = ts[0];
    if (first.kind == Token::WORD && first.text.size() > 1 && first.text.back() == ':' &&
        tas::is_identifier(first.text.substr(0, first.text.size() - 1))) {
      define_label(first.text.substr(0, first.text.size() - 1));
      i = 1;
    }
    if (i == ts.size()) return;
    if (ts[i].kind != Token::WORD)
      return error("expected a directive or an instruction, found " + shown(ts[i]));
    std::vector<Token> rest(ts.begin() + ptrdiff_t(i), ts.end());
    if (rest[0].text[0] == '.')
      directive(rest);
    else
      instruction(rest);
  }

  void define_label(const std::string& label) {
    if (!image_.in_procedure()) return error("label '" + label + "' outside a procedure");
    if (placed_[label]) return error("duplicate label '" + label + "'");
    placed_[label] = true;
    image_.place_label(label_named(label));
  }

  IcodeImage::Label label_named(const std::string& label) {
    auto it = labels_.find(label);
    if (it != labels_.end()) return it->second;
    IcodeImage::Label l = image_.new_label(label);
    labels_[label] = l;
    return l;
  }

  std::vector<std::string> names(const std::vector<Token>& ts, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < ts.size(); ++i) {
      std::string n;
      if (name(ts[i], n)) out.push_back(n);
    }
    return out;
  }

  void directive(const std::vector<Token>& ts) {
    const std::string& d = ts[0].text;
    uint32_t n = 0;
    std::string s;
    if (d == ".trace") {
      if (number(ts, 1, n) && no_more(ts, 2)) image_.set_trace(int32_t(n));
    } else if (d == ".version") {
      if (ts.size() < 2 || ts[1].kind != Token::STRING) return error(".version needs a \"string\"");
      if (no_more(ts, 2)) image_.set_version(ts[1].text);
    } else if (d == ".header") {
      if (ts.size() < 2) return error(".header needs a field name and a value");
      int field = tas::header_field_named(ts[1].text);
      if (field < 0) return error("unknown header field '" + ts[1].text + "'");
      if (number(ts, 2, n) && no_more(ts, 3)) image_.override_header_field(field, n);
    } else if (d == ".truncate") {
      if (number(ts, 1, n) && no_more(ts, 2)) image_.truncate(n);
    } else if (d == ".file") {
      if (ts.size() < 2 || ts[1].kind != Token::STRING) return error(".file needs a \"file name\"");
      if (!no_more(ts, 2)) return;
      if (!image_.in_procedure()) default_file_pending_ = false;
      image_.mark_file(ts[1].text);
    } else if (d == ".line") {
      if (number(ts, 1, n) && no_more(ts, 2)) image_.mark_line(n);
    } else if (d == ".proc") {
      procedure(ts);
    } else if (d == ".local" || d == ".static") {
      if (!image_.in_procedure()) return error(d + " outside a procedure");
      if (ts.size() < 2) return error(d + " needs at least one name");
      std::vector<std::string> ns = names(ts, 1);
      if (d == ".local")
        image_.add_locals(ns);
      else
        image_.add_statics(ns);
    } else if (d == ".real" || d == ".cset") {
      constant(ts);
    } else if (d == ".end") {
      if (!image_.in_procedure()) return error(".end outside a procedure");
      if (no_more(ts, 1)) end_procedure();
    } else if (d == ".record") {
      if (ts.size() < 2) return error(".record needs a name");
      if (image_.in_procedure()) return error(".record inside a procedure");
      if (name(ts[1], s)) image_.add_record(s, names(ts, 2));
    } else if (d == ".global") {
      global(ts);
    } else if (d == ".builtin") {
      if (ts.size() < 2) return error(".builtin needs a name");
      if (image_.in_procedure()) return error(".builtin inside a procedure");
      if (name(ts[1], s) && no_more(ts, 2)) image_.add_builtin(s);
    } else if (d == ".opcode") {
      if (!number(ts, 1, n)) return;
      if (n > 0xFFFF) return error("opcode " + ts[1].text + " is out of range 0..65535");
      std::vector<uint32_t> words;
      for (size_t i = 2; i < ts.size(); ++i) {
        uint32_t w;
        if (!number(ts, i, w)) return;
        words.push_back(w);
      }
      if (!image_.in_procedure()) return error("instruction outside a procedure");
      image_.emit(uint16_t(n), words);
    } else {
      error("unknown directive '" + d + "'");
    }
  }

  // A malformed .proc line still opens its procedure, so that its body is
  // not misreported as lying outside one.
  void procedure(const std::vector<Token>& ts) {
    if (ts.size() < 2) error(".proc needs a name");
    std::string proc = ts.size() < 2 ? "" : ts[1].text;
    if (ts.size() >= 2) name(ts[1], proc);
    std::vector<std::string> params;
    bool rest = false;
    for (size_t i = 2; i < ts.size(); ++i) {
      if (rest) {
        error("only the last parameter can take the surplus arguments");
        break;
      }
      std::string p;
      if (ts[i].kind == Token::WORD && ts[i].text.size() > 2 && ts[i].text.ends_with("[]") &&
          tas::is_identifier(ts[i].text.substr(0, ts[i].text.size() - 2))) {
        p = ts[i].text.substr(0, ts[i].text.size() - 2);
        rest = true;
      } else if (!name(ts[i], p)) {
        continue;
      }
      rest = rest || ts[i].rest;
      params.push_back(p);
    }
    if (image_.in_procedure()) {
      error(".proc inside a procedure (missing .end)");
      end_procedure();
    }
    if (default_file_pending_) image_.mark_file(file_);
    default_file_pending_ = false;
    image_.begin_procedure(proc, params, rest);
  }

  void end_procedure() {
    image_.end_procedure();
    labels_.clear();
    placed_.clear();
    constants_.clear();
  }

  void constant(const std::vector<Token>& ts) {
    const bool real = ts[0].text == ".real";
    if (!image_.in_procedure()) return error(ts[0].text + " outside a procedure");
    std::string c;
    if (ts.size() < 3) return error(ts[0].text + " needs a name and a value");
    if (!name(ts[1], c)) return;
    if (constants_.count(c)) return error("duplicate constant '" + c + "'");
    IcodeImage::Constant id;
    if (real) {
      uint64_t bits;
      if (ts[2].kind == Token::WORD && ts[2].text == "bits") {
        auto v = ts.size() > 3 && ts[3].kind == Token::WORD ? tas::parse_bits(ts[3].text) : std::nullopt;
        if (!v) return error("bits needs a hexadecimal number of at most 64 bits");
        if (!no_more(ts, 4)) return;
        bits = *v;
      } else {
        auto v = ts[2].kind == Token::WORD ? tas::parse_real(ts[2].text) : std::nullopt;
        if (!v) return error("expected a real number, found " + shown(ts[2]));
        if (!no_more(ts, 3)) return;
        bits = *v;
      }
      id = image_.real_constant(bits);
    } else {
      if (ts[2].kind != Token::CSET) return error("expected a 'cset', found " + shown(ts[2]));
      if (!no_more(ts, 3)) return;
      id = image_.cset_constant(tas::cset_of(ts[2].text));
    }
    constants_[c] = {id, real};
  }

  void global(const std::vector<Token>& ts) {
    if (ts.size() < 2) return error(".global needs a name");
    if (image_.in_procedure()) return error(".global inside a procedure");
    std::string g;
    if (!name(ts[1], g)) return;
    if (ts.size() == 2) return image_.add_variable(g);
    if (ts[2].kind == Token::WORD && ts[2].text == "proc") {
      std::string target = g;
      if (ts.size() > 3 && !name(ts[3], target)) return;
      if (no_more(ts, 4)) image_.add_block_global(g, target);
      return;
    }
    if (ts.size() == 3) return error(".global with a descriptor needs a tag and a value");
    uint32_t tag, val;
    if (number(ts, 2, tag) && number(ts, 3, val) && no_more(ts, 4)) image_.add_global(g, tag, val);
  }

  void instruction(const std::vector<Token>& ts) {
    const std::string& mnemonic = ts[0].text;
    int op = tas::opcode_named(mnemonic);
    if (mnemonic == "op") {
      if (ts.size() < 2) return error("op needs an operator number or name");
      uint32_t n = 0;
      if (ts[1].kind == Token::WORD && tas::parse_integer(ts[1].text)) {
        if (!number(ts, 1, n)) return;
        if (!is_operator(int(n)))
          return error("operator " + ts[1].text + " is out of range " + std::to_string(FIRST_OPERATOR) + ".." +
                       std::to_string(OPERATOR_LIMIT - 1));
      } else {
        n = ts[1].kind == Token::WORD ? tas::operator_named(ts[1].text) : 0;
        if (!n && tas::operator_symbol_count(ts[1].text) > 1)
          return error("operator " + ts[1].text + " is ambiguous: give its number or its name");
        if (!n) return error("unknown operator " + shown(ts[1]));
      }
      if (!no_more(ts, 2)) return;
      if (!image_.in_procedure()) return error("instruction outside a procedure");
      return image_.emit(uint16_t(n));
    } else if (op < 0) {
      return error("unknown instruction '" + mnemonic + "'");
    }
    if (!image_.in_procedure()) return error("instruction outside a procedure");
    const uint16_t code = uint16_t(op);
    const OperandKind kind = instr_table[op].operands;
    if (kind == OPD_NONE) {
      if (no_more(ts, 1)) image_.emit(code);
      return;
    }
    if (ts.size() < 2) return error("missing operand of " + mnemonic);
    const Token& t = ts[1];
    auto raw_relative = [&](uint32_t& w) {
      if (t.kind != Token::WORD || t.text.size() < 2 || t.text[0] != '@') return false;
      auto v = tas::parse_word(t.text.substr(1));
      if (!v) {
        error("bad relative operand " + t.text);
        w = 0;
        return true;
      }
      w = *v;
      return true;
    };
    uint32_t w = 0;
    switch (kind) {
      case OPD_CODE:
        if (!no_more(ts, 2)) return;
        if (raw_relative(w)) return image_.emit(code, {w});
        if (t.kind != Token::WORD || !tas::is_identifier(t.text))
          return error("expected a label, found " + shown(t));
        return image_.emit_label(code, label_named(t.text));
      case OPD_CSET:
      case OPD_REAL: {
        if (!no_more(ts, 2)) return;
        const bool real = kind == OPD_REAL;
        if (raw_relative(w)) return image_.emit(code, {w});
        if (!real && t.kind == Token::CSET)
          return image_.emit_constant(code, image_.shared_cset(tas::cset_of(t.text)));
        if (real && t.kind == Token::WORD)
          if (auto bits = tas::parse_real(t.text))
            return image_.emit_constant(code, image_.shared_real(*bits));
        std::string c;
        if ((t.kind == Token::WORD && tas::is_identifier(t.text)) || t.kind == Token::STRING) {
          c = t.text;
          auto it = constants_.find(c);
          if (it == constants_.end()) return error("unknown constant '" + c + "'");
          if (it->second.second != real)
            return error("'" + c + "' is a " + (real ? "cset" : "real") + " constant");
          return image_.emit_constant(code, it->second.first);
        }
        return error(std::string("expected a ") + (real ? "real" : "'cset'") + " or a constant, found " +
                     shown(t));
      }
      case OPD_STRING:
        if (t.kind == Token::STRING) {
          if (no_more(ts, 2)) image_.emit_string(code, t.text);
          return;
        }
        [[fallthrough]];
      case OPD_ADDR2: {
        uint32_t a, b;
        if (number(ts, 1, a) && number(ts, 2, b) && no_more(ts, 3)) image_.emit(code, {a, b});
        return;
      }
      case OPD_GLOBAL:
      case OPD_STATIC:
      case OPD_FIELD:
      case OPD_INT: {
        if (!no_more(ts, 2)) return;
        IcodeImage::NameKind nk = kind == OPD_GLOBAL   ? IcodeImage::NameKind::Global
                                  : kind == OPD_STATIC ? IcodeImage::NameKind::Static
                                  : kind == OPD_FIELD  ? IcodeImage::NameKind::Field
                                  : op == OP_ARG_VAR   ? IcodeImage::NameKind::Argument
                                                       : IcodeImage::NameKind::Local;
        bool named = kind != OPD_INT || op == OP_ARG_VAR || op == OP_LOCAL_VAR;
        if (named && ((t.kind == Token::WORD && tas::is_identifier(t.text)) || t.kind == Token::STRING))
          return image_.emit_name(code, nk, t.text);
        if (number(ts, 1, w)) image_.emit(code, {w});
        return;
      }
      case OPD_KEYWORD:
        if (!no_more(ts, 2)) return;
        if (t.kind == Token::WORD && t.text.size() > 1 && t.text[0] == '&') {
          int k = keyword_number(t.text.substr(1));
          if (k < 0) return error("unknown keyword " + t.text);
          return image_.emit(code, {uint32_t(k)});
        }
        if (number(ts, 1, w)) image_.emit(code, {w});
        return;
      default:
        if (number(ts, 1, w) && no_more(ts, 2)) image_.emit(code, {w});
        return;
    }
  }
};

}  // namespace

bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

AssembleResult assemble_sources(const std::vector<AssemblySource>& sources,
                                const AssembleSettings& settings) {
  IcodeImage image;
  Assembler assembler(image);
  for (const AssemblySource& s : sources) assembler.source(s);
  if (settings.trace_all) image.set_trace(-1);
  AssembleResult r;
  image.link(&r.image, &r.errors);
  return r;
}

int assemble_file(const std::vector<std::string>& inputs, const std::string& output,
                  const AssembleSettings& settings) {
  std::vector<AssemblySource> sources;
  for (const std::string& in : inputs) {
    if (in.ends_with(".tn")) {
      std::fprintf(stderr, "%s: source translation is not available yet\n", in.c_str());
      return 1;
    }
    if (!in.ends_with(".tas")) {
      std::fprintf(stderr, "%s: not an assembly file (.tas) or a source file (.tn)\n", in.c_str());
      return 1;
    }
    AssemblySource s{in, ""};
    if (!read_whole(in, s.text)) {
      std::fprintf(stderr, "%s: cannot read the file\n", in.c_str());
      return 1;
    }
    sources.push_back(std::move(s));
  }
  AssembleResult r = assemble_sources(sources, settings);
  if (!r.errors.empty()) {
    for (const Diagnostic& d : r.errors) std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tarn
