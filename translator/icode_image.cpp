// The linker: lays out an IcodeImage as an icode file.
//
// Code area, from offset 0: for each procedure (4-byte aligned) its
// referenced real and cset blocks, its procedure block and its
// instructions; then one procedure block per record type. At
// records_offset: the record count, the field table (padded to 4 bytes),
// the field names, the globals, the global names, the statics, the file
// table, the line table and the identifier area.
//
// The identifier area is filled in the order the qualifiers occur in the
// file (procedure blocks and their string constants, record blocks, field
// names, global names, then the NUL-terminated file names); a text that
// occurs again shares the characters of its first occurrence. The
// disassembler relies on this order to tell which string operands it can
// show as text.
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <unordered_map>

#include "assembler.h"
#include "blocks.h"
#include "descriptor.h"
#include "icode.h"
#include "identifiers.h"
#include "opcodes.h"

namespace tarn {

std::string format_diagnostic(const Diagnostic& d) {
  return d.file + ":" + std::to_string(d.line) + ": " + d.message;
}

namespace {

struct Origin {
  int file = -1;  // index into Impl::files
  int line = 0;
};

enum class RefKind : uint8_t { None, Label, Constant, String, Name };

struct Instr {
  uint16_t opcode = 0;
  std::vector<uint32_t> words;
  RefKind ref = RefKind::None;
  IcodeImage::NameKind name_kind = IcodeImage::NameKind::Global;
  int id = -1;       // label or constant
  std::string text;  // string text or name
};

// An instruction, a label placement or a source mark, in code order.
struct Item {
  enum Kind : uint8_t { INSTR, PLACE, FILE_MARK, LINE_MARK } kind;
  Origin origin;
  Instr instr;        // INSTR
  int label = -1;     // PLACE
  std::string file;   // FILE_MARK
  uint32_t line = 0;  // LINE_MARK
  uint64_t offset = 0;
};

struct ConstantDef {
  bool is_real = false;
  uint64_t real_bits = 0;
  CsetBits cset{};
  int proc = -1;
};

struct ProcDef {
  std::string name;
  std::vector<std::string> params;
  bool rest = false;
  std::vector<std::string> locals, statics;
  std::vector<Item> pre_marks;  // at the start of the procedure's area
  std::vector<Item> items;
  std::vector<int> constants;
  std::map<uint64_t, int> shared_reals;
  std::map<CsetBits, int> shared_csets;
  Origin origin;
  bool open = true;
};

struct RecordDef {
  std::string name;
  std::vector<std::string> fields;
  Origin origin;
};

struct GlobalDecl {
  enum Kind : uint8_t { VARIABLE, RAW, BUILTIN, BLOCK_OF, PROC, RECORD } kind;
  std::string name;
  uint32_t tag = 0, val = 0;
  std::string target;  // BLOCK_OF
  int index = -1;      // PROC, RECORD
  Origin origin;
};

struct LabelDef {
  std::string name;
  bool placed = false;
};

constexpr uint64_t align4(uint64_t x) { return (x + 3) & ~uint64_t(3); }

void put16(std::vector<uint8_t>& b, uint16_t h) {
  b.push_back(uint8_t(h));
  b.push_back(uint8_t(h >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}
void pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

uint32_t proc_block_size(size_t names) { return uint32_t(PROC_BLOCK_BASE + 8 * names); }

}  // namespace

struct IcodeImage::Impl {
  std::vector<std::string> files;
  Origin origin;
  std::vector<std::pair<Origin, std::string>> diagnostics;

  int32_t trace = 0;
  std::string version = ICODE_VERSION;
  Origin version_origin;
  std::array<bool, 11> overridden{};
  std::array<uint32_t, 11> overrides{};
  bool truncated = false;
  uint32_t truncate_to = 0;
  Origin truncate_origin;

  std::vector<GlobalDecl> globals;
  std::vector<ProcDef> procs;
  std::vector<RecordDef> records;
  std::vector<ConstantDef> constants;
  std::vector<LabelDef> labels;
  std::vector<Item> pending_marks;  // outside procedures, for the next area

  void report(const Origin& at, const std::string& message) { diagnostics.push_back({at, message}); }
  ProcDef* open_proc() {
    if (procs.empty() || !procs.back().open) return nullptr;
    return &procs.back();
  }
  ProcDef* need_proc(const char* what) {
    ProcDef* p = open_proc();
    if (!p) report(origin, std::string(what) + " outside a procedure");
    return p;
  }
  Item item(Item::Kind kind) const {
    Item it{};
    it.kind = kind;
    it.origin = origin;
    return it;
  }
  void add_instr(Instr in) {
    ProcDef* p = need_proc("instruction");
    if (!p) return;
    Item it = item(Item::INSTR);
    it.instr = std::move(in);
    p->items.push_back(std::move(it));
  }
  Constant add_constant(ConstantDef c) {
    ProcDef* p = need_proc("constant");
    c.proc = p ? int(p - procs.data()) : -1;
    constants.push_back(c);
    int id = int(constants.size() - 1);
    if (p) p->constants.push_back(id);
    return id;
  }

  bool link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) const;
};

IcodeImage::IcodeImage() : impl_(std::make_unique<Impl>()) {}
IcodeImage::~IcodeImage() = default;

void IcodeImage::set_origin(const std::string& file, int line) {
  Impl& m = *impl_;
  if (m.files.empty() || m.files.back() != file) {
    auto it = std::find(m.files.begin(), m.files.end(), file);
    if (it == m.files.end()) {
      m.files.push_back(file);
      it = m.files.end() - 1;
    }
    m.origin.file = int(it - m.files.begin());
  } else {
    m.origin.file = int(m.files.size() - 1);
  }
  m.origin.line = line;
}

void IcodeImage::error(const std::string& message) { impl_->report(impl_->origin, message); }

void IcodeImage::set_trace(int32_t trace) { impl_->trace = trace; }

void IcodeImage::set_version(const std::string& tag) {
  impl_->version = tag;
  impl_->version_origin = impl_->origin;
}

void IcodeImage::override_header_field(int field, uint32_t value) {
  if (field < 0 || field >= 11) return error("no header field " + std::to_string(field));
  impl_->overridden[field] = true;
  impl_->overrides[field] = value;
}

void IcodeImage::truncate(uint32_t code_bytes) {
  impl_->truncated = true;
  impl_->truncate_to = code_bytes;
  impl_->truncate_origin = impl_->origin;
}

void IcodeImage::add_variable(const std::string& name) {
  impl_->globals.push_back({GlobalDecl::VARIABLE, name, TAG_NULL, 0, "", -1, impl_->origin});
}

void IcodeImage::add_global(const std::string& name, uint32_t tag, uint32_t val) {
  impl_->globals.push_back({GlobalDecl::RAW, name, tag, val, "", -1, impl_->origin});
}

void IcodeImage::add_builtin(const std::string& name) {
  impl_->globals.push_back({GlobalDecl::BUILTIN, name, TAG_PROC, 0xFFFFFFFFu, "", -1, impl_->origin});
}

void IcodeImage::add_block_global(const std::string& name, const std::string& target) {
  impl_->globals.push_back({GlobalDecl::BLOCK_OF, name, TAG_PROC, 0, target, -1, impl_->origin});
}

void IcodeImage::add_record(const std::string& name, const std::vector<std::string>& fields) {
  Impl& m = *impl_;
  if (m.open_proc()) return error("record '" + name + "' inside procedure '" + m.procs.back().name + "'");
  for (size_t i = 0; i < fields.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (fields[i] == fields[j]) error("duplicate field '" + fields[i] + "' in record '" + name + "'");
  m.records.push_back({name, fields, m.origin});
  m.globals.push_back({GlobalDecl::RECORD, name, TAG_PROC, 0, "", int(m.records.size() - 1), m.origin});
}

void IcodeImage::begin_procedure(const std::string& name, const std::vector<std::string>& params, bool rest) {
  Impl& m = *impl_;
  if (ProcDef* p = m.open_proc()) {
    error("procedure '" + name + "' inside procedure '" + p->name + "'");
    p->open = false;
  }
  ProcDef p;
  p.name = name;
  p.params = params;
  p.rest = rest && !params.empty();
  p.origin = m.origin;
  p.pre_marks = std::move(m.pending_marks);
  m.pending_marks.clear();
  m.procs.push_back(std::move(p));
  m.globals.push_back({GlobalDecl::PROC, name, TAG_PROC, 0, "", int(m.procs.size() - 1), m.origin});
  add_locals({});
}

void IcodeImage::add_locals(const std::vector<std::string>& names) {
  ProcDef* p = impl_->need_proc("locals");
  if (!p) return;
  for (const std::string& n : names) {
    bool seen = std::find(p->params.begin(), p->params.end(), n) != p->params.end() ||
                std::find(p->locals.begin(), p->locals.end(), n) != p->locals.end() ||
                std::find(p->statics.begin(), p->statics.end(), n) != p->statics.end();
    if (seen) error("duplicate name '" + n + "' in procedure '" + p->name + "'");
    p->locals.push_back(n);
  }
  // Parameters are checked once, when the procedure begins.
  if (names.empty())
    for (size_t i = 0; i < p->params.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (p->params[i] == p->params[j])
          error("duplicate name '" + p->params[i] + "' in procedure '" + p->name + "'");
}

void IcodeImage::add_statics(const std::vector<std::string>& names) {
  ProcDef* p = impl_->need_proc("statics");
  if (!p) return;
  for (const std::string& n : names) {
    bool seen = std::find(p->params.begin(), p->params.end(), n) != p->params.end() ||
                std::find(p->locals.begin(), p->locals.end(), n) != p->locals.end() ||
                std::find(p->statics.begin(), p->statics.end(), n) != p->statics.end();
    if (seen) error("duplicate name '" + n + "' in procedure '" + p->name + "'");
    p->statics.push_back(n);
  }
}

void IcodeImage::end_procedure() {
  if (ProcDef* p = impl_->need_proc("end of procedure")) p->open = false;
}

bool IcodeImage::in_procedure() const { return !impl_->procs.empty() && impl_->procs.back().open; }

IcodeImage::Label IcodeImage::new_label(const std::string& name) {
  LabelDef l;
  l.name = name;
  impl_->labels.push_back(l);
  return int(impl_->labels.size() - 1);
}

void IcodeImage::place_label(Label label) {
  Impl& m = *impl_;
  ProcDef* p = m.need_proc("label");
  if (!p || label < 0 || label >= int(m.labels.size())) return;
  LabelDef& l = m.labels[label];
  if (l.placed) return error("label '" + l.name + "' placed twice");
  l.placed = true;
  Item it = m.item(Item::PLACE);
  it.label = label;
  p->items.push_back(std::move(it));
}

IcodeImage::Constant IcodeImage::real_constant(uint64_t bits) {
  ConstantDef c;
  c.is_real = true;
  c.real_bits = bits;
  return impl_->add_constant(c);
}

IcodeImage::Constant IcodeImage::cset_constant(const CsetBits& bits) {
  ConstantDef c;
  c.cset = bits;
  return impl_->add_constant(c);
}

IcodeImage::Constant IcodeImage::shared_real(uint64_t bits) {
  ProcDef* p = impl_->open_proc();
  if (p) {
    auto it = p->shared_reals.find(bits);
    if (it != p->shared_reals.end()) return it->second;
  }
  Constant c = real_constant(bits);
  if (p) p->shared_reals[bits] = c;
  return c;
}

IcodeImage::Constant IcodeImage::shared_cset(const CsetBits& bits) {
  ProcDef* p = impl_->open_proc();
  if (p) {
    auto it = p->shared_csets.find(bits);
    if (it != p->shared_csets.end()) return it->second;
  }
  Constant c = cset_constant(bits);
  if (p) p->shared_csets[bits] = c;
  return c;
}

void IcodeImage::emit(uint16_t opcode, const std::vector<uint32_t>& words) {
  Instr in;
  in.opcode = opcode;
  in.words = words;
  impl_->add_instr(std::move(in));
}

void IcodeImage::emit_label(uint16_t opcode, Label target) {
  Instr in;
  in.opcode = opcode;
  in.words = {0};
  in.ref = RefKind::Label;
  in.id = target;
  impl_->add_instr(std::move(in));
}

void IcodeImage::emit_constant(uint16_t opcode, Constant c) {
  Instr in;
  in.opcode = opcode;
  in.words = {0};
  in.ref = RefKind::Constant;
  in.id = c;
  impl_->add_instr(std::move(in));
}

void IcodeImage::emit_string(uint16_t opcode, const std::string& text) {
  Instr in;
  in.opcode = opcode;
  in.words = {uint32_t(text.size()), 0};
  in.ref = RefKind::String;
  in.text = text;
  impl_->add_instr(std::move(in));
}

void IcodeImage::emit_name(uint16_t opcode, NameKind kind, const std::string& name) {
  Instr in;
  in.opcode = opcode;
  in.words = {0};
  in.ref = RefKind::Name;
  in.name_kind = kind;
  in.text = name;
  impl_->add_instr(std::move(in));
}

void IcodeImage::mark_file(const std::string& name) {
  Impl& m = *impl_;
  if (name.find('\0') != std::string::npos) return error("file name contains a NUL character");
  Item it = m.item(Item::FILE_MARK);
  it.file = name;
  if (ProcDef* p = m.open_proc())
    p->items.push_back(std::move(it));
  else
    m.pending_marks.push_back(std::move(it));
}

void IcodeImage::mark_line(uint32_t line) {
  Impl& m = *impl_;
  if (line > 0xFFFF) return error("line number " + std::to_string(line) + " is out of range 0..65535");
  Item it = m.item(Item::LINE_MARK);
  it.line = line;
  if (ProcDef* p = m.open_proc())
    p->items.push_back(std::move(it));
  else
    m.pending_marks.push_back(std::move(it));
}

bool IcodeImage::link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) const {
  return impl_->link(file, errors);
}

bool IcodeImage::Impl::link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) const {
  // Link-time findings join those made while the image was built.
  std::vector<std::pair<Origin, std::string>> found = diagnostics;
  auto problem = [&](const Origin& at, const std::string& message) { found.push_back({at, message}); };
  const Origin end_origin = origin;
  if (!procs.empty() && procs.back().open)
    problem(procs.back().origin, "procedure '" + procs.back().name + "' has no end");

  // The globals, in declaration order; a procedure or record that some
  // block global names gets no global of its own.
  std::multimap<std::string, std::pair<bool, int>> blocks;  // name -> (is record, index)
  for (size_t i = 0; i < procs.size(); ++i) blocks.insert({procs[i].name, {false, int(i)}});
  for (size_t i = 0; i < records.size(); ++i) blocks.insert({records[i].name, {true, int(i)}});
  std::map<std::string, bool> targeted;
  for (const GlobalDecl& g : globals)
    if (g.kind == GlobalDecl::BLOCK_OF) targeted[g.target] = true;

  struct Global {
    std::string name;
    int kind;  // GlobalDecl::Kind of the resolved entry: RAW, PROC or RECORD
    uint32_t tag, val;
    int index;
  };
  std::vector<Global> table;
  std::unordered_map<std::string, uint32_t> global_index;
  for (const GlobalDecl& g : globals) {
    Global e{g.name, GlobalDecl::RAW, g.tag, g.val, g.index};
    if (g.kind == GlobalDecl::PROC || g.kind == GlobalDecl::RECORD) {
      if (targeted.count(g.name)) continue;
      e.kind = g.kind;
    } else if (g.kind == GlobalDecl::BLOCK_OF) {
      auto [lo, hi] = blocks.equal_range(g.target);
      if (lo == hi) {
        problem(g.origin, "no procedure or record '" + g.target + "'");
      } else if (std::next(lo) != hi) {
        problem(g.origin, "more than one procedure or record named '" + g.target + "'");
      } else {
        e.kind = lo->second.first ? GlobalDecl::RECORD : GlobalDecl::PROC;
        e.index = lo->second.second;
      }
    }
    if (!global_index.emplace(g.name, uint32_t(table.size())).second)
      problem(g.origin, "duplicate global '" + g.name + "'");
    table.push_back(e);
  }

  // Field numbers in order of first declaration.
  std::vector<std::string> field_names;
  std::unordered_map<std::string, uint32_t> field_number;
  for (const RecordDef& r : records)
    for (const std::string& f : r.fields)
      if (field_number.emplace(f, uint32_t(field_names.size())).second) field_names.push_back(f);

  std::vector<uint32_t> first_static(procs.size());
  uint64_t static_count = 0;
  for (size_t i = 0; i < procs.size(); ++i) {
    first_static[i] = uint32_t(static_count);
    static_count += procs[i].statics.size();
  }

  // Layout of the code area.
  struct ProcLayout {
    uint64_t block = 0, entry = 0;
  };
  std::vector<ProcLayout> lay(procs.size());
  std::vector<uint64_t> record_block(records.size());
  std::vector<uint64_t> label_offset(labels.size());
  std::vector<std::pair<uint64_t, const Item*>> marks;  // in file order
  uint64_t off = 0;
  const Origin* overflow_at = nullptr;
  auto note_end = [&](uint64_t end, const Origin& at) {
    if (end > MAX_CODE_SIZE && !overflow_at) overflow_at = &at;
  };
  // Only the constants that some instruction refers to are laid out.
  std::vector<bool> referenced(constants.size());
  std::vector<uint64_t> constant_offset(constants.size());
  for (const ProcDef& p : procs)
    for (const Item& it : p.items)
      if (it.kind == Item::INSTR && it.instr.ref == RefKind::Constant && it.instr.id >= 0 &&
          it.instr.id < int(constants.size()))
        referenced[it.instr.id] = true;
  for (size_t i = 0; i < procs.size(); ++i) {
    const ProcDef& p = procs[i];
    off = align4(off);
    for (const Item& m : p.pre_marks) marks.push_back({off, &m});
    for (int c : p.constants) {
      if (!referenced[c]) continue;
      constant_offset[c] = off;
      off += constants[c].is_real ? sizeof(RealBlock) : sizeof(CsetBlock);
    }
    lay[i].block = off;
    off += proc_block_size(p.params.size() + p.locals.size() + p.statics.size());
    note_end(off, p.origin);
    lay[i].entry = off;
    for (const Item& it : p.items) {
      switch (it.kind) {
        case Item::INSTR:
          off += 2 + 4 * it.instr.words.size();
          note_end(off, it.origin);
          break;
        case Item::PLACE:
          label_offset[it.label] = off;
          break;
        default:
          marks.push_back({off, &it});
          break;
      }
    }
  }
  off = align4(off);
  for (const Item& m : pending_marks) marks.push_back({off, &m});
  for (size_t i = 0; i < records.size(); ++i) {
    record_block[i] = off;
    off += proc_block_size(records[i].fields.size());
    note_end(off, records[i].origin);
  }
  const uint64_t records_offset = align4(off);
  const uint64_t field_table_bytes = 2 * uint64_t(field_names.size()) * records.size();
  const uint64_t tables =
      4 + align4(field_table_bytes) + 8 * field_names.size() + 16 * table.size() + 8 * static_count;

  // Offsets are written as 32-bit words; an image far beyond the limit is
  // not written out at all, only reported.
  const bool writable = records_offset + tables <= (uint64_t(1) << 26);
  std::vector<uint8_t> code;
  IdentifierArea ids;
  std::vector<std::pair<uint32_t, uint32_t>> file_entries;  // offset, name
  std::vector<std::pair<uint32_t, uint16_t>> line_entries;
  if (writable) {
    code.reserve(size_t(records_offset + tables));
    auto qualifier = [&](const std::string& s) {
      put32(code, uint32_t(s.size()));
      put32(code, ids.intern(s));
    };
    for (size_t i = 0; i < procs.size(); ++i) {
      const ProcDef& p = procs[i];
      pad4(code);
      for (int c : p.constants) {
        const ConstantDef& k = constants[c];
        if (!referenced[c]) continue;
        if (k.is_real) {
          put32(code, TC_REAL);
          put32(code, uint32_t(k.real_bits));
          put32(code, uint32_t(k.real_bits >> 32));
        } else {
          int members = 0;
          for (uint16_t w : k.cset) members += std::popcount(w);
          put32(code, TC_CSET);
          put32(code, uint32_t(members));
          for (uint16_t w : k.cset) put16(code, w);
        }
      }
      size_t names = p.params.size() + p.locals.size() + p.statics.size();
      int32_t params = int32_t(p.params.size());
      put32(code, TC_PROC);
      put32(code, proc_block_size(names));
      put32(code, uint32_t(lay[i].entry));
      put32(code, uint32_t(p.rest ? -params : params));
      put32(code, uint32_t(p.locals.size()));
      put32(code, uint32_t(p.statics.size()));
      put32(code, first_static[i]);
      qualifier(p.name);
      for (const std::string& n : p.params) qualifier(n);
      for (const std::string& n : p.locals) qualifier(n);
      for (const std::string& n : p.statics) qualifier(n);

      for (const Item& it : p.items) {
        if (it.kind != Item::INSTR) continue;
        const Instr& in = it.instr;
        uint64_t at = code.size();
        std::vector<uint32_t> words = in.words;
        auto relative = [&](uint64_t target) { return uint32_t(int64_t(target) - int64_t(at + 6)); };
        switch (in.ref) {
          case RefKind::None:
            break;
          case RefKind::Label:
            if (in.id < 0 || in.id >= int(labels.size()) || !labels[in.id].placed)
              problem(it.origin, "undefined label '" +
                                     (in.id >= 0 && in.id < int(labels.size()) ? labels[in.id].name : "?") +
                                     "'");
            else
              words[0] = relative(label_offset[in.id]);
            break;
          case RefKind::Constant:
            if (in.id < 0 || in.id >= int(constants.size()))
              problem(it.origin, "undefined constant");
            else
              words[0] = relative(constant_offset[in.id]);
            break;
          case RefKind::String:
            words[0] = uint32_t(in.text.size());
            words[1] = ids.intern(in.text);
            break;
          case RefKind::Name: {
            auto find = [&](const std::vector<std::string>& v) -> int64_t {
              auto f = std::find(v.begin(), v.end(), in.text);
              return f == v.end() ? -1 : f - v.begin();
            };
            int64_t index = -1;
            const char* what = "";
            switch (in.name_kind) {
              case IcodeImage::NameKind::Global: {
                auto g = global_index.find(in.text);
                if (g != global_index.end()) index = g->second;
                what = "global";
                break;
              }
              case IcodeImage::NameKind::Field: {
                auto f = field_number.find(in.text);
                if (f != field_number.end()) index = f->second;
                what = "field";
                break;
              }
              case IcodeImage::NameKind::Static:
                index = find(p.statics);
                if (index >= 0) index += first_static[i];
                what = "static";
                break;
              case IcodeImage::NameKind::Local:
                index = find(p.locals);
                what = "local";
                break;
              case IcodeImage::NameKind::Argument:
                index = find(p.params);
                what = "parameter";
                break;
            }
            if (index < 0) {
              bool scoped =
                  in.name_kind != IcodeImage::NameKind::Global && in.name_kind != IcodeImage::NameKind::Field;
              problem(it.origin, std::string("unknown ") + what + " '" + in.text + "'" +
                                     (scoped ? " in procedure '" + p.name + "'" : ""));
            } else {
              words[0] = uint32_t(index);
            }
            break;
          }
        }
        put16(code, in.opcode);
        for (uint32_t w : words) put32(code, w);
      }
    }
    pad4(code);
    for (size_t i = 0; i < records.size(); ++i) {
      const RecordDef& r = records[i];
      put32(code, TC_PROC);
      put32(code, proc_block_size(r.fields.size()));
      put32(code, 0);
      put32(code, uint32_t(r.fields.size()));
      put32(code, uint32_t(DYN_RECORD));
      put32(code, uint32_t(i + 1));  // record number
      put32(code, 1);                // initial serial
      qualifier(r.name);
      for (const std::string& f : r.fields) qualifier(f);
    }
    pad4(code);

    // Record count and field table.
    put32(code, uint32_t(records.size()));
    std::vector<int16_t> field_table(field_names.size() * records.size(), -1);
    for (size_t r = 0; r < records.size(); ++r)
      for (size_t k = 0; k < records[r].fields.size(); ++k)
        field_table[field_number.at(records[r].fields[k]) * records.size() + r] = int16_t(k);
    for (int16_t e : field_table) put16(code, uint16_t(e));
    pad4(code);
    for (const std::string& f : field_names) qualifier(f);

    for (const Global& g : table) {
      switch (g.kind) {
        case GlobalDecl::PROC:
          put32(code, TAG_PROC);
          put32(code, g.index >= 0 ? uint32_t(lay[g.index].block) : 0);
          break;
        case GlobalDecl::RECORD:
          put32(code, TAG_PROC);
          put32(code, g.index >= 0 ? uint32_t(record_block[g.index]) : 0);
          break;
        default:
          put32(code, g.tag);
          put32(code, g.val);
          break;
      }
    }
    for (const Global& g : table) qualifier(g.name);
    for (uint64_t s = 0; s < static_count; ++s) {
      put32(code, TAG_NULL);
      put32(code, 0);
    }
    for (const auto& [at, m] : marks) {
      if (m->kind == Item::FILE_MARK)
        file_entries.push_back({uint32_t(at), ids.intern(m->file + std::string(1, '\0'))});
      else
        line_entries.push_back({uint32_t(at), uint16_t(m->line)});
    }
    for (const auto& [at, name] : file_entries) {
      put32(code, at);
      put32(code, name);
    }
    for (const auto& [at, line] : line_entries) {
      put32(code, at);
      put16(code, line);
    }
  }

  const uint64_t code_size = writable ? code.size() + ids.area.size() : records_offset + tables;
  if (code_size > MAX_CODE_SIZE) problem(overflow_at ? *overflow_at : end_origin, "program too large");

  IcodeHeader h{};
  {
    h.code_size = uint32_t(code_size);
    h.initial_trace = trace;
    h.records_offset = uint32_t(records_offset);
    h.field_table_offset = h.records_offset + 4;
    h.field_names_offset = h.field_table_offset + uint32_t(align4(field_table_bytes));
    h.globals_offset = h.field_names_offset + uint32_t(8 * field_names.size());
    h.global_names_offset = h.globals_offset + uint32_t(8 * table.size());
    h.statics_offset = h.global_names_offset + uint32_t(8 * table.size());
    h.file_table_offset = h.statics_offset + uint32_t(8 * static_count);
    h.line_table_offset = h.file_table_offset + uint32_t(8 * file_entries.size());
    h.identifiers_offset = h.line_table_offset + uint32_t(LINE_ENTRY_SIZE * line_entries.size());
  }
  if (version.size() > sizeof h.version_tag)
    problem(version_origin, "version tag longer than " + std::to_string(sizeof h.version_tag) + " bytes");
  else
    std::memcpy(h.version_tag, version.data(), version.size());
  uint32_t* fields = &h.code_size;
  for (int f = 0; f < 11; ++f)
    if (overridden[f]) std::memcpy(&fields[f], &overrides[f], 4);
  uint64_t keep = code_size;
  if (truncated) {
    if (truncate_to > code_size)
      problem(truncate_origin, "cannot truncate to " + std::to_string(truncate_to) +
                                   " bytes: the code area has " + std::to_string(code_size));
    else
      keep = truncate_to;
  }

  if (!found.empty()) {
    // Ordered by input file, then line.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.first.file != b.first.file ? a.first.file < b.first.file : a.first.line < b.first.line;
    });
    errors->clear();
    for (const auto& [at, message] : found)
      errors->push_back({at.file >= 0 ? files[at.file] : "tarnc", at.line, message});
    file->clear();
    return false;
  }
  errors->clear();
  file->clear();
  for (int f = 0; f < 11; ++f) put32(*file, fields[f]);
  file->insert(file->end(), h.version_tag, h.version_tag + sizeof h.version_tag);
  code.insert(code.end(), ids.area.begin(), ids.area.end());
  file->insert(file->end(), code.begin(), code.begin() + ptrdiff_t(keep));
  return true;
}

}  // namespace tarn
