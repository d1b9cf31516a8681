// The disassembler (tarnc -d): an icode file as textual assembly.
//
// The listing shows the header and every table as comments, then the
// declarations and code as assembly that reassembles to the same file:
// procedures and records are found through the globals that hold their
// blocks; a procedure's instructions run from its block to where the next
// procedure's constants (found through the constant operands) or block
// begin; operands become labels, constants, names and texts where the
// assembler would give them back the same words, and raw numbers where it
// would not. The listing is reassembled and compared with the file, so a
// file the assembler could not have written is reported, not misshown.
//
// Everything read from the file is bounds-checked: a malformed file gets a
// message, never a read outside it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "assembler.h"
#include "blocks.h"
#include "descriptor.h"
#include "icode.h"
#include "icode_layout.h"
#include "identifiers.h"
#include "keyword_names.h"
#include "opcodes.h"
#include "tas_text.h"

namespace tarn {

namespace {

using namespace header_field;

struct Malformed {
  std::string message;
};

// The code area, read with bounds checks.
class Area {
 public:
  Area(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  uint32_t size() const { return n_; }
  bool has(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
  uint32_t word(uint64_t off) const {
    if (!has(off, 4)) throw Malformed{"read beyond the code area at " + std::to_string(off)};
    return uint32_t(p_[off]) | uint32_t(p_[off + 1]) << 8 | uint32_t(p_[off + 2]) << 16 |
           uint32_t(p_[off + 3]) << 24;
  }
  uint16_t half(uint64_t off) const {
    if (!has(off, 2)) throw Malformed{"read beyond the code area at " + std::to_string(off)};
    return uint16_t(p_[off] | p_[off + 1] << 8);
  }
  // The NUL-terminated text at off, if its NUL lies before `end`.
  std::optional<std::string> c_string(uint64_t off, uint64_t end) const {
    if (off >= end || end > n_) return std::nullopt;
    const void* nul = std::memchr(p_ + off, 0, size_t(end - off));
    if (!nul) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p_ + off));
  }
  std::string bytes(uint64_t off, uint64_t len) const {
    if (!has(off, len)) throw Malformed{"read beyond the code area at " + std::to_string(off)};
    return std::string(reinterpret_cast<const char*>(p_ + off), size_t(len));
  }

 private:
  const uint8_t* p_;
  uint32_t n_;
};

struct Decoded {
  uint32_t offset;
  uint16_t opcode;
  bool known;  // implemented, with all its operand words inside the stream
  std::vector<uint32_t> words;
  bool text = false;  // string_ref shown as its text
};

struct ConstBlock {
  uint32_t offset;
  bool real;
};

struct Block {
  uint32_t offset = 0, size = 0;
  bool record = false;
  int32_t params = 0, locals = 0, statics = 0;
  uint32_t entry = 0, first_static = 0;
  std::string name;
  std::vector<std::string> names;  // parameters, locals, statics; or fields
  std::vector<uint32_t> globals;   // the globals that hold it
  // Procedures:
  uint32_t area = 0;        // start of its constants (or its block)
  uint32_t stream_end = 0;  // end of its instructions, before padding
  std::vector<ConstBlock> constants;
  std::vector<Decoded> code;
};

struct Global {
  uint32_t tag, val;
  std::string name;
  int block = -1;      // index into blocks
  std::string reason;  // why a procedure tag shows no block
};

// A place in the listing where file and line entries can stand.
struct Place {
  enum Kind : uint8_t { BEFORE_PROC, AT_INSTR, AT_END, TAIL } kind;
  int block = -1;
  size_t instr = 0;
};

std::string hex(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", w);
  return buf;
}

std::string pad(std::string s, size_t width) {
  if (s.size() < width)
    s.append(width - s.size(), ' ');
  else
    s += ' ';
  return s;
}

class Disassembler {
 public:
  Disassembler(const std::vector<uint8_t>& file, const std::string& name)
      : file_(file), name_(name), code_(file.data() + ICODE_HEADER_SIZE, 0) {}

  std::string run() {
    read_header();
    read_tables();
    find_blocks();
    find_code();
    place_entries();
    choose_texts();
    return listing();
  }

 private:
  const std::vector<uint8_t>& file_;
  std::string name_;
  Area code_;
  HeaderWords h_ = {};
  std::string version_;
  uint32_t records_ = 0, fields_ = 0, globals_count_ = 0, statics_count_ = 0, files_ = 0, lines_ = 0;
  uint32_t ident_ = 0, ident_size_ = 0;
  std::vector<std::string> field_names_;
  std::vector<int16_t> field_table_;
  std::vector<Global> globals_;
  std::vector<std::pair<uint32_t, std::string>> file_table_;
  std::vector<std::pair<uint32_t, uint16_t>> line_table_;
  std::vector<Block> blocks_;               // by offset
  std::vector<int> procs_, records_order_;  // indices into blocks_, by offset
  uint32_t tail_ = 0;
  std::vector<std::string> notes_;
  // Entries by place.
  std::map<std::tuple<int, int, size_t>, std::vector<std::string>> marks_;
  std::set<std::pair<int, uint32_t>> labels_;  // (block, offset)

  uint32_t field(int f) const { return h_[f]; }

  [[noreturn]] void bad(const std::string& m) const { throw Malformed{m}; }

  void read_header() {
    if (file_.size() < ICODE_HEADER_SIZE)
      bad("not an icode file: " + std::to_string(file_.size()) + " bytes, fewer than the " +
          std::to_string(ICODE_HEADER_SIZE) + "-byte header");
    for (int f = 0; f < tas::HEADER_FIELDS; ++f) {
      const uint8_t* p = file_.data() + 4 * f;
      h_[f] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    const char* tag = reinterpret_cast<const char*>(file_.data() + 44);
    size_t len = strnlen(tag, 64);
    version_.assign(tag, len);
    for (size_t i = len; i < 64; ++i)
      if (tag[i]) {
        notes_.push_back("the version tag has bytes after its NUL");
        break;
      }
    uint64_t have = file_.size() - ICODE_HEADER_SIZE;
    if (have < field(CODE_SIZE))
      bad("truncated: the header announces " + std::to_string(field(CODE_SIZE)) +
          " bytes of code, the file holds " + std::to_string(have));
    if (have > field(CODE_SIZE))
      notes_.push_back(std::to_string(have - field(CODE_SIZE)) + " bytes after the code area are not shown");
    code_ = Area(file_.data() + ICODE_HEADER_SIZE, field(CODE_SIZE));
  }

  void read_tables() {
    const IcodeLayout layout = check_icode_layout(h_, file_.data() + ICODE_HEADER_SIZE);
    if (!layout.reason.empty()) bad(layout.reason);
    fields_ = layout.count(FIELD_NAMES);
    globals_count_ = layout.count(GLOBALS);
    statics_count_ = layout.count(STATICS);
    files_ = layout.count(FILE_TABLE);
    lines_ = layout.count(LINE_TABLE);
    records_ = layout.record_count;
    ident_ = field(IDENTIFIERS);
    ident_size_ = field(CODE_SIZE) - ident_;

    for (uint64_t i = 0; i < uint64_t(records_) * fields_; ++i)
      field_table_.push_back(int16_t(code_.half(field(FIELD_TABLE) + FIELD_ENTRY_SIZE * i)));
    for (uint32_t i = 0; i < fields_; ++i) {
      std::optional<std::string> n = text(field(FIELD_NAMES) + 8 * i);
      if (!n) bad("field name " + std::to_string(i) + " lies outside the identifier area");
      field_names_.push_back(*n);
    }
    for (uint32_t i = 0; i < globals_count_; ++i) {
      Global g{code_.word(field(GLOBALS) + 8 * i), code_.word(field(GLOBALS) + 8 * i + 4), "", -1, ""};
      std::optional<std::string> n = text(field(GLOBAL_NAMES) + 8 * i);
      if (!n) bad("the name of global " + std::to_string(i) + " lies outside the identifier area");
      g.name = *n;
      globals_.push_back(g);
    }
    for (uint32_t i = 0; i < statics_count_; ++i)
      if (code_.word(field(STATICS) + 8 * i) != TAG_NULL || code_.word(field(STATICS) + 8 * i + 4) != 0)
        notes_.push_back("static " + std::to_string(i) + " is not null");
    for (uint32_t i = 0; i < files_; ++i) {
      uint32_t at = code_.word(field(FILE_TABLE) + 8 * i), name = code_.word(field(FILE_TABLE) + 8 * i + 4);
      std::optional<std::string> text = code_.c_string(uint64_t(ident_) + name, field(CODE_SIZE));
      if (!text)
        bad("the name of file table entry " + std::to_string(i) +
            " is not a NUL-terminated text inside the identifier area");
      file_table_.push_back({at, *text});
    }
    for (uint32_t i = 0; i < lines_; ++i)
      line_table_.push_back(
          {code_.word(field(LINE_TABLE) + 6 * i), code_.half(field(LINE_TABLE) + 6 * i + 4)});
  }

  // The text of the qualifier at `at`, if it lies in the identifier area.
  std::optional<std::string> text(uint64_t at) const {
    uint32_t len = code_.word(at), off = code_.word(at + 4);
    if (uint64_t(off) + len > ident_size_) return std::nullopt;
    return code_.bytes(ident_ + uint64_t(off), len);
  }

  // A procedure or record block at `at`, or the reason there is none.
  std::optional<Block> block_at(uint32_t at, std::string& reason) const {
    const uint32_t end = field(RECORDS);
    if (uint64_t(at) + PROC_BLOCK_BASE > end) {
      reason = "not a block: " + std::to_string(at) + " is beyond the instruction area";
      return std::nullopt;
    }
    Block b;
    b.offset = at;
    if (code_.word(at) != TC_PROC) {
      reason = "not a block: kind " + std::to_string(code_.word(at));
      return std::nullopt;
    }
    b.size = code_.word(at + 4);
    b.entry = code_.word(at + 8);
    b.params = int32_t(code_.word(at + 12));
    b.locals = int32_t(code_.word(at + 16));
    b.statics = int32_t(code_.word(at + 20));
    b.first_static = code_.word(at + 24);
    uint64_t names;
    if (b.locals == DYN_RECORD) {
      b.record = true;
      if (b.params < 0) {
        reason = "a record block with " + std::to_string(b.params) + " fields";
        return std::nullopt;
      }
      names = uint32_t(b.params);
    } else if (b.locals < 0 || b.statics < 0) {
      reason = "a procedure block with a negative count";
      return std::nullopt;
    } else {
      names = uint64_t(std::abs(int64_t(b.params))) + uint32_t(b.locals) + uint32_t(b.statics);
    }
    if (b.size != PROC_BLOCK_BASE + 8 * names || uint64_t(at) + PROC_BLOCK_BASE + 8 * names > end) {
      reason = "a block whose size does not fit its " + std::to_string(names) + " names";
      return std::nullopt;
    }
    std::optional<std::string> n = text(at + 28);
    if (!n) {
      reason = "a block whose name lies outside the identifier area";
      return std::nullopt;
    }
    b.name = *n;
    for (uint64_t k = 0; k < names; ++k) {
      n = text(at + PROC_BLOCK_BASE + 8 * k);
      if (!n) {
        reason = "a block whose names lie outside the identifier area";
        return std::nullopt;
      }
      b.names.push_back(*n);
    }
    return b;
  }

  void find_blocks() {
    std::map<uint32_t, Block> found;
    for (uint32_t i = 0; i < globals_.size(); ++i) {
      Global& g = globals_[i];
      if (g.tag != TAG_PROC || int32_t(g.val) < 0) continue;
      auto it = found.find(g.val);
      if (it == found.end()) {
        std::optional<Block> b = block_at(g.val, g.reason);
        if (!b) continue;
        it = found.emplace(g.val, std::move(*b)).first;
      }
      it->second.globals.push_back(i);
    }
    for (auto& [at, b] : found) blocks_.push_back(std::move(b));
    for (size_t i = 0; i + 1 < blocks_.size(); ++i)
      if (blocks_[i].offset + blocks_[i].size > blocks_[i + 1].offset)
        bad("the blocks at " + std::to_string(blocks_[i].offset) + " and " +
            std::to_string(blocks_[i + 1].offset) + " overlap");
    for (size_t i = 0; i < blocks_.size(); ++i) {
      (blocks_[i].record ? records_order_ : procs_).push_back(int(i));
      for (uint32_t g : blocks_[i].globals) globals_[g].block = int(i);
    }
  }

  static int words_of(uint16_t op) {
    return op < OPCODE_LIMIT && instr_table[op].name ? operand_words(instr_table[op].operands) : -1;
  }

  std::vector<Decoded> decode(uint32_t from, uint32_t to) {
    std::vector<Decoded> out;
    uint32_t at = from;
    while (uint64_t(at) + 2 <= to) {
      Decoded d{at, code_.half(at), false, {}};
      int n = words_of(d.opcode);
      if (n >= 0 && uint64_t(at) + 2 + 4 * uint64_t(n) <= to) {
        d.known = true;
        for (int k = 0; k < n; ++k) d.words.push_back(code_.word(at + 2 + 4 * k));
        at += 2 + 4 * n;
      } else {
        at += 2;
      }
      out.push_back(std::move(d));
    }
    if (at < to) notes_.push_back("an odd byte at " + std::to_string(at) + " is not shown");
    return out;
  }

  static uint64_t relative_target(const Decoded& d, int word) {
    return uint64_t(int64_t(d.offset) + 2 + 4 * (word + 1) + int32_t(d.words[word]));
  }

  // From the last block back: each procedure's code runs to where the next
  // area begins, and its constant operands show where its own area begins.
  void find_code() {
    uint32_t next = field(RECORDS);
    for (size_t i = blocks_.size(); i-- > 0;) {
      Block& b = blocks_[i];
      if (b.record) {
        next = b.offset;
        continue;
      }
      const uint32_t start = b.offset + b.size;
      if (b.entry != start)
        notes_.push_back("procedure " + b.name + " has entry " + std::to_string(b.entry) +
                         ", not the end of its block " + std::to_string(start));
      b.code = decode(start, next);
      b.stream_end = next;
      if (!b.code.empty()) {
        const Decoded& last = b.code.back();
        if (last.opcode == 0 && !last.known && last.offset + 2 == next && next % 4 == 0) {
          b.stream_end = last.offset;  // alignment before the next block
          b.code.pop_back();
        }
      }
      const uint32_t floor = i > 0 ? blocks_[i - 1].offset + blocks_[i - 1].size : 0;
      uint64_t lowest = b.offset;
      for (const Decoded& d : b.code) {
        if (!d.known || (d.opcode != OP_CSET_REF && d.opcode != OP_REAL_REF)) continue;
        uint64_t t = relative_target(d, 0);
        if (t >= floor && t < b.offset) lowest = std::min(lowest, t);
      }
      // The constants must fill the area up to the block.
      std::vector<ConstBlock> consts;
      uint64_t at = lowest;
      while (at < b.offset) {
        uint32_t kind = code_.word(at);
        uint32_t size = kind == TC_REAL ? sizeof(RealBlock) : kind == TC_CSET ? sizeof(CsetBlock) : 0;
        if (!size || at + size > b.offset) break;
        consts.push_back({uint32_t(at), kind == TC_REAL});
        at += size;
      }
      if (at == b.offset) {
        b.constants = std::move(consts);
        b.area = uint32_t(lowest);
      } else {
        b.area = b.offset;
      }
      next = b.area;
    }
    uint32_t first = field(RECORDS);
    for (const Block& b : blocks_) first = std::min(first, b.record ? b.offset : b.area);
    if (first > 0) notes_.push_back("code bytes 0 to " + std::to_string(first) + " belong to no procedure");
    tail_ = procs_.empty() ? 0 : (blocks_[procs_.back()].stream_end + 3) & ~3u;
    for (const Block& b : blocks_) {
      for (const Decoded& d : b.code) {
        if (!d.known || instr_table[d.opcode].operands != OPD_CODE) continue;
        labels_.insert({int(&b - blocks_.data()), uint32_t(relative_target(d, 0))});
      }
    }
  }

  // Where a file or line entry at this offset can stand, later places in
  // the code winning over earlier ones at the same offset.
  void place_entries() {
    std::map<uint32_t, std::tuple<int, int, size_t>> places;
    for (int p : procs_) {
      const Block& b = blocks_[p];
      places[b.area] = {Place::BEFORE_PROC, p, 0};
      for (size_t k = 0; k < b.code.size(); ++k) places[b.code[k].offset] = {Place::AT_INSTR, p, k};
      places[b.stream_end] = {Place::AT_END, p, 0};
    }
    places[tail_] = {Place::TAIL, -1, 0};
    for (const auto& [at, name] : file_table_) {
      auto it = places.find(at);
      if (it == places.end()) {
        notes_.push_back("the file table entry at " + std::to_string(at) + " is at no instruction");
        continue;
      }
      marks_[it->second].push_back(".file " + tas::quoted(name, '"'));
    }
    for (const auto& [at, line] : line_table_) {
      auto it = places.find(at);
      if (it == places.end()) {
        notes_.push_back("the line table entry at " + std::to_string(at) + " (line " + std::to_string(line) +
                         ") is at no instruction");
        continue;
      }
      marks_[it->second].push_back(".line " + std::to_string(line));
    }
  }

  // Replays the filling of the identifier area in file order to find the
  // string operands that reassemble to their offsets.
  void choose_texts() {
    IdentifierArea sim;
    for (int p : procs_) {
      Block& b = blocks_[p];
      sim.intern(b.name);
      for (const std::string& n : b.names) sim.intern(n);
      for (Decoded& d : b.code) {
        if (!d.known || d.opcode != OP_STRING_REF) continue;
        uint32_t len = d.words[0], off = d.words[1];
        if (uint64_t(off) + len > ident_size_) continue;
        std::string s = code_.bytes(ident_ + uint64_t(off), len);
        if (sim.would_intern(s) != off) continue;
        d.text = true;
        sim.intern(s);
      }
    }
  }

  std::string global_operand(uint32_t w) const {
    if (w < globals_.size()) {
      const std::string& n = globals_[w].name;
      for (uint32_t i = 0; i < globals_.size(); ++i)
        if (globals_[i].name == n) return i == w ? tas::name_text(n) : std::to_string(w);
    }
    return std::to_string(w);
  }

  // The name at index w of names[from, to), if looking it up there gives w.
  static std::optional<std::string> scoped_name(const std::vector<std::string>& names, size_t from, size_t to,
                                                uint64_t w) {
    if (w >= to - from) return std::nullopt;
    const std::string& n = names[from + w];
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return i == from + w ? std::optional(tas::name_text(n)) : std::nullopt;
    return std::nullopt;
  }

  std::string instruction(const Block& b, const Decoded& d, std::string& note) const {
    auto raw = [&]() {
      std::string s = ".opcode " + std::to_string(d.opcode);
      for (uint32_t w : d.words) s += " " + std::to_string(int32_t(w));
      return s;
    };
    if (!d.known) return raw();
    const OperandKind kind = instr_table[d.opcode].operands;
    std::string s;
    if (is_operator(d.opcode)) {
      note = operator_symbol(d.opcode);
      return "op " + std::to_string(d.opcode);
    }
    if (tas::opcode_named(instr_table[d.opcode].name) != d.opcode) return raw();
    s = instr_table[d.opcode].name;
    const uint32_t w = d.words.empty() ? 0 : d.words[0];
    const size_t nparams = size_t(std::abs(int64_t(b.params)));
    switch (kind) {
      case OPD_NONE:
        return s;
      case OPD_INT:
        if (d.opcode == OP_ARG_VAR)
          if (auto n = scoped_name(b.names, 0, nparams, w)) return s + " " + *n;
        if (d.opcode == OP_LOCAL_VAR)
          if (auto n = scoped_name(b.names, nparams, nparams + size_t(b.locals), w)) return s + " " + *n;
        return s + " " + std::to_string(int32_t(w));
      case OPD_CODE: {
        uint64_t t = relative_target(d, 0);
        if (t <= UINT32_MAX && is_label(b, uint32_t(t))) return s + " L" + std::to_string(t);
        note = "to " + std::to_string(int64_t(t));
        return s + " @" + std::to_string(int32_t(w));
      }
      case OPD_CSET:
      case OPD_REAL: {
        uint64_t t = relative_target(d, 0);
        for (const ConstBlock& c : b.constants)
          if (c.offset == t && c.real == (kind == OPD_REAL)) return s + " " + const_name(c);
        note = "to " + std::to_string(int64_t(t));
        return s + " @" + std::to_string(int32_t(w));
      }
      case OPD_STRING:
        if (d.text) return s + " " + tas::quoted(code_.bytes(ident_ + uint64_t(d.words[1]), d.words[0]), '"');
        return s + " " + std::to_string(d.words[0]) + " " + std::to_string(d.words[1]);
      case OPD_GLOBAL:
        return s + " " + global_operand(w);
      case OPD_STATIC:
        if (!b.record && w >= b.first_static)
          if (auto n = scoped_name(b.names, nparams + size_t(b.locals), b.names.size(),
                                   uint64_t(w) - b.first_static))
            return s + " " + *n;
        return s + " " + std::to_string(w);
      case OPD_FIELD: {
        if (w < field_names_.size() &&
            std::find(field_names_.begin(), field_names_.end(), field_names_[w]) - field_names_.begin() == w)
          return s + " " + tas::name_text(field_names_[w]);
        return s + " " + std::to_string(w);
      }
      case OPD_KEYWORD:
        if (const char* k = keyword_name(w)) return s + " &" + k;
        return s + " " + std::to_string(int32_t(w));
      case OPD_ADDR:
        return s + " " + std::to_string(w);
      case OPD_ADDR2:
        return s + " " + std::to_string(d.words[0]) + " " + std::to_string(d.words[1]);
    }
    return raw();
  }

  bool is_label(const Block& b, uint32_t t) const {
    if (t == b.stream_end) return true;
    auto it = std::lower_bound(b.code.begin(), b.code.end(), t,
                               [](const Decoded& d, uint32_t x) { return d.offset < x; });
    return it != b.code.end() && it->offset == t;
  }

  static std::string const_name(const ConstBlock& c) {
    return (c.real ? "r" : "c") + std::to_string(c.offset);
  }

  void put_marks(std::ostringstream& out, Place::Kind kind, int block, size_t instr,
                 const char* indent) const {
    auto it = marks_.find({kind, block, instr});
    if (it == marks_.end()) return;
    for (const std::string& m : it->second) out << indent << m << "\n";
  }

  std::string proc_text(int p) const {
    const Block& b = blocks_[p];
    std::ostringstream out;
    put_marks(out, Place::BEFORE_PROC, p, 0, "");
    const size_t nparams = size_t(std::abs(int64_t(b.params)));
    std::string head = ".proc " + tas::name_text(b.name);
    for (size_t k = 0; k < nparams; ++k) {
      head += " " + tas::name_text(b.names[k]);
      if (b.params < 0 && k + 1 == nparams) head += "[]";
    }
    out << pad(head, 40) << "# block at " << b.offset << ", " << b.size << " bytes, entry " << b.entry;
    if (b.statics) out << ", statics from " << b.first_static;
    out << "\n";
    auto list = [&](const char* d, size_t from, size_t to) {
      if (from == to) return;
      out << "  " << d;
      for (size_t k = from; k < to; ++k) out << " " << tas::name_text(b.names[k]);
      out << "\n";
    };
    list(".local", nparams, nparams + size_t(b.locals));
    list(".static", nparams + size_t(b.locals), b.names.size());
    for (const ConstBlock& c : b.constants) {
      std::string line = "  ";
      if (c.real) {
        uint64_t bits = uint64_t(code_.word(c.offset + 4)) | uint64_t(code_.word(c.offset + 8)) << 32;
        char buf[24];
        std::snprintf(buf, sizeof buf, "bits 0x%016llx", static_cast<unsigned long long>(bits));
        line += ".real " + const_name(c) + " " + tas::real_text(bits).value_or(buf);
        out << pad(line, 40) << "# block at " << c.offset << "\n";
      } else {
        CsetBits bits;
        for (int k = 0; k < 16; ++k) bits[k] = code_.half(c.offset + 8 + 2 * k);
        std::string chars = tas::cset_chars(bits);
        line += ".cset " + const_name(c) + " " + tas::quoted(chars, '\'');
        out << pad(line, 40) << "# block at " << c.offset << ", size " << int32_t(code_.word(c.offset + 4))
            << "\n";
      }
    }
    for (size_t k = 0; k < b.code.size(); ++k) {
      const Decoded& d = b.code[k];
      if (labels_.count({p, d.offset})) out << "L" << d.offset << ":\n";
      put_marks(out, Place::AT_INSTR, p, k, "  ");
      std::string note;
      std::string line = "  " + instruction(b, d, note);
      out << pad(line, 40) << "# " << d.offset;
      if (!note.empty()) out << "  " << note;
      out << "\n";
    }
    if (labels_.count({p, b.stream_end})) out << "L" << b.stream_end << ":\n";
    put_marks(out, Place::AT_END, p, 0, "  ");
    out << ".end\n";
    return out.str();
  }

  std::string record_text(int r) const {
    const Block& b = blocks_[r];
    std::string line = ".record " + tas::name_text(b.name);
    for (const std::string& f : b.names) line += " " + tas::name_text(f);
    return pad(line, 40) + "# record " + std::to_string(b.statics) + ", block at " +
           std::to_string(b.offset) + "\n";
  }

  void tables(std::ostringstream& out) const {
    out << "# icode file " << name_ << ": a " << ICODE_HEADER_SIZE << "-byte header and " << field(CODE_SIZE)
        << " bytes of code\n#\n# header\n";
    for (int f = 0; f < tas::HEADER_FIELDS; ++f)
      out << "#   " << pad(tas::header_field_name(f), 21)
          << (f == TRACE ? std::to_string(int32_t(h_[f])) : std::to_string(h_[f])) << "\n";
    out << "#   " << pad("version_tag", 21) << tas::quoted(version_, '"') << "\n#\n";

    out << "# record types at " << field(RECORDS) << ": " << records_;
    for (size_t i = 0; i < records_order_.size(); ++i)
      out << (i ? ", " : " (") << blocks_[records_order_[i]].statics << " "
          << tas::name_text(blocks_[records_order_[i]].name) << (i + 1 == records_order_.size() ? ")" : "");
    out << "\n# field table at " << field(FIELD_TABLE) << ", field names at " << field(FIELD_NAMES)
        << ": each field's index in record types 1.." << records_ << " (- none)\n";
    for (uint32_t f = 0; f < fields_; ++f) {
      std::string line = "#   " + std::to_string(f) + " " + tas::name_text(field_names_[f]);
      line = pad(line, 24);
      for (uint32_t r = 0; r < records_; ++r) {
        int16_t e = field_table_[size_t(f) * records_ + r];
        line += " " + (e < 0 ? std::string("-") : std::to_string(e));
        if (line.size() > 200) {
          line += " ...";
          break;
        }
      }
      out << line << "\n";
    }
    out << "# globals at " << field(GLOBALS) << ", their names at " << field(GLOBAL_NAMES) << "\n";
    for (uint32_t i = 0; i < globals_.size(); ++i) {
      const Global& g = globals_[i];
      std::string what;
      if (g.block >= 0) {
        const Block& b = blocks_[g.block];
        what = (b.record ? "record constructor " + tas::name_text(b.name)
                         : "procedure " + tas::name_text(b.name)) +
               ", block at " + std::to_string(b.offset);
      } else if (g.tag == TAG_PROC && g.val == 0xFFFFFFFFu) {
        what = "built-in function";
      } else if (g.tag == TAG_NULL && g.val == 0) {
        what = "null";
      } else {
        what = "tag " + hex(g.tag) + ", value " + hex(g.val);
        if (!g.reason.empty()) what += ": " + g.reason;
      }
      out << "#   " << pad(std::to_string(i) + " " + tas::name_text(g.name), 20) << what << "\n";
    }
    out << "# statics at " << field(STATICS) << ": " << statics_count_ << "\n";
    for (int p : procs_) {
      const Block& b = blocks_[p];
      const size_t from = size_t(std::abs(int64_t(b.params))) + size_t(b.locals);
      for (size_t k = from; k < b.names.size(); ++k)
        out << "#   " << b.first_static + (k - from) << " " << tas::name_text(b.name) << "."
            << tas::name_text(b.names[k]) << "\n";
    }
    out << "# file table at " << field(FILE_TABLE) << "\n";
    for (const auto& [at, n] : file_table_)
      out << "#   " << pad(std::to_string(at), 8) << tas::quoted(n, '"') << "\n";
    out << "# line table at " << field(LINE_TABLE) << "\n";
    for (const auto& [at, line] : line_table_) out << "#   " << pad(std::to_string(at), 8) << line << "\n";
    out << "# identifier area at " << ident_ << ": " << ident_size_ << " bytes\n";
    for (uint32_t at = 0; at < ident_size_; at += 48)
      out << "#   " << pad(std::to_string(at), 8)
          << tas::quoted(code_.bytes(ident_ + at, std::min(48u, ident_size_ - at)), '"') << "\n";
    for (const std::string& n : notes_) out << "# note: " << n << "\n";
    out << "\n";
  }

  // A block is declared where its global stands when it is the next of its
  // kind in the code and that global is its only one, under its name;
  // otherwise its globals are `.global NAME proc BLOCK` and the block is
  // declared, without a global, as soon as it is next in the code.
  std::string listing() {
    std::ostringstream out;
    size_t next_proc = 0, next_record = 0;
    std::set<int> declared;  // blocks that a `.global NAME proc` holds
    std::map<std::string, int> block_names;
    for (const Block& b : blocks_) block_names[b.name]++;
    auto flush = [&]() {
      while (next_proc < procs_.size() && declared.count(procs_[next_proc]))
        out << proc_text(procs_[next_proc++]);
      while (next_record < records_order_.size() && declared.count(records_order_[next_record]))
        out << record_text(records_order_[next_record++]);
    };
    for (const Global& g : globals_) {
      if (g.block >= 0) {
        const Block& b = blocks_[g.block];
        const std::vector<int>& order = b.record ? records_order_ : procs_;
        size_t& next = b.record ? next_record : next_proc;
        bool inline_ok =
            next < order.size() && order[next] == g.block && b.globals.size() == 1 && g.name == b.name;
        if (inline_ok) {
          out << (b.record ? record_text(g.block) : proc_text(g.block));
          ++next;
        } else {
          out << ".global " << tas::name_text(g.name) << " proc";
          if (g.name != b.name) out << " " << tas::name_text(b.name);
          out << "\n";
          if (block_names[b.name] > 1) notes_.push_back("more than one block is named " + b.name);
          declared.insert(g.block);
        }
        flush();
      } else if (g.tag == TAG_PROC && g.val == 0xFFFFFFFFu) {
        out << ".builtin " << tas::name_text(g.name) << "\n";
      } else if (g.tag == TAG_NULL && g.val == 0) {
        out << ".global " << tas::name_text(g.name) << "\n";
      } else {
        out << ".global " << tas::name_text(g.name) << " " << hex(g.tag) << " " << int32_t(g.val) << "\n";
      }
    }
    while (next_proc < procs_.size()) out << proc_text(procs_[next_proc++]);
    while (next_record < records_order_.size()) out << record_text(records_order_[next_record++]);
    put_marks(out, Place::TAIL, -1, 0, "");
    std::ostringstream head;
    tables(head);
    if (int32_t(h_[TRACE]) != 0) head << ".trace " << int32_t(h_[TRACE]) << "\n";
    if (version_ != ICODE_VERSION) head << ".version " << tas::quoted(version_, '"') << "\n";
    return head.str() + out.str();
  }
};

bool read_bytes(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

DisassembleResult disassemble_image(const std::vector<uint8_t>& file, const std::string& name) {
  DisassembleResult r;
  try {
    r.text = Disassembler(file, name).run();
  } catch (const Malformed& m) {
    r.error = m.message;
    return r;
  }
  r.ok = true;
  AssembleResult again = assemble_sources({{name + ".tas", r.text}}, {});
  r.exact = again.errors.empty() && again.image == file;
  if (!r.exact) {
    size_t n = std::min(again.image.size(), file.size());
    size_t i = 0;
    while (i < n && again.image[i] == file[i]) ++i;
    r.first_difference = uint32_t(i);
  }
  return r;
}

int disassemble_file(const std::string& input, const std::string& output) {
  std::vector<uint8_t> bytes;
  if (!read_bytes(input, bytes)) {
    std::fprintf(stderr, "%s: cannot read the file\n", input.c_str());
    return 1;
  }
  DisassembleResult r = disassemble_image(bytes, input);
  if (!r.ok) {
    std::fprintf(stderr, "%s: malformed icode file: %s\n", input.c_str(), r.error.c_str());
    return 1;
  }
  if (output.empty()) {
    std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  } else {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << r.text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
      return 1;
    }
  }
  if (!r.exact)
    std::fprintf(stderr,
                 "%s: note: the listing does not reassemble to the same file (first difference at byte %u)\n",
                 input.c_str(), r.first_difference);
  return 0;
}

}  // namespace tarn
