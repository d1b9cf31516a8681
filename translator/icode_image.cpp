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
#include <set>
#include <unordered_map>

#include "assembler.h"
#include "blocks.h"
#include "descriptor.h"
#include "icode.h"
#include "icode_layout.h"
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
  // How often each name is declared so far among the three: a procedure may
  // declare tens of thousands.
  std::unordered_map<std::string, int> declared;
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

void put16(std::vector<uint8_t>& b, uint16_t h) {
  b.push_back(uint8_t(h));
  b.push_back(uint8_t(h >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}

uint32_t proc_block_size(size_t names) { return uint32_t(PROC_BLOCK_BASE + sizeof(Descriptor) * names); }
size_t name_count(const ProcDef& p) { return p.params.size() + p.locals.size() + p.statics.size(); }
uint64_t constant_size(const ConstantDef& c) { return c.is_real ? sizeof(RealBlock) : sizeof(CsetBlock); }
// The opcode halfword and the operand words.
uint64_t instruction_size(const Instr& in) { return 2 + 4 * in.words.size(); }

// Each procedure's area, the record blocks, the tables and the field names
// begin on a word boundary. The layout says where; the writer pads to the
// offsets it was given.
constexpr uint64_t AREA_ALIGNMENT = ICODE_TABLE_ALIGNMENT;
constexpr uint64_t align_area(uint64_t x) { return (x + AREA_ALIGNMENT - 1) & ~(AREA_ALIGNMENT - 1); }
void pad_to(std::vector<uint8_t>& b, uint64_t offset) {
  if (b.size() < offset) b.resize(size_t(offset));
}

}  // namespace

struct IcodeImage::Impl {
  std::vector<std::string> files;
  Origin origin;
  std::vector<std::pair<Origin, std::string>> diagnostics;

  int32_t trace = 0;
  std::string version = ICODE_VERSION;
  Origin version_origin;
  std::array<bool, header_field::COUNT> overridden{};
  std::array<uint32_t, header_field::COUNT> overrides{};
  bool truncated = false;
  uint32_t truncate_to = 0;
  Origin truncate_origin;
  // A file of more lines than the line table can number says so once.
  bool line_range_reported = false;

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
  if (field < 0 || field >= header_field::COUNT) return error("no header field " + std::to_string(field));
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
  // Each field is reported once for every earlier field of its name.
  std::unordered_map<std::string, int> declared;
  for (const std::string& f : fields)
    for (int earlier = declared[f]++; earlier > 0; --earlier)
      error("duplicate field '" + f + "' in record '" + name + "'");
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
  // Each parameter is reported once for every earlier parameter of its name.
  ProcDef& q = m.procs.back();
  for (const std::string& n : q.params)
    for (int earlier = q.declared[n]++; earlier > 0; --earlier)
      error("duplicate name '" + n + "' in procedure '" + q.name + "'");
}

void IcodeImage::add_locals(const std::vector<std::string>& names) {
  ProcDef* p = impl_->need_proc("locals");
  if (!p) return;
  for (const std::string& n : names) {
    if (p->declared[n]++) error("duplicate name '" + n + "' in procedure '" + p->name + "'");
    p->locals.push_back(n);
  }
}

void IcodeImage::add_statics(const std::vector<std::string>& names) {
  ProcDef* p = impl_->need_proc("statics");
  if (!p) return;
  for (const std::string& n : names) {
    if (p->declared[n]++) error("duplicate name '" + n + "' in procedure '" + p->name + "'");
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
  if (line > 0xFFFF) {
    if (m.line_range_reported) return;
    m.line_range_reported = true;
    return error("line number " + std::to_string(line) + " is out of range 0..65535");
  }
  Item it = m.item(Item::LINE_MARK);
  it.line = line;
  if (ProcDef* p = m.open_proc())
    p->items.push_back(std::move(it));
  else
    m.pending_marks.push_back(std::move(it));
}

namespace {

// A global as the file holds it.
struct Global {
  std::string name;
  int kind;  // GlobalDecl::Kind of the resolved entry: RAW, PROC or RECORD
  uint32_t tag, val;
  int index;
};

struct ProcLayout {
  uint64_t area = 0;  // where its constants begin
  uint64_t block = 0, entry = 0;
};

// Where the tables after the code lie, in the order they are written.
struct TableLayout {
  uint64_t records = 0;  // the record count
  uint64_t field_table = 0, field_names = 0, globals = 0, global_names = 0, statics = 0;
  uint64_t file_table = 0, line_table = 0, identifiers = 0;
};

// One link of an image: the names are resolved, the code area and its
// tables laid out, then written in file order.
class Linker {
 public:
  explicit Linker(const IcodeImage::Impl& image);
  bool link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors);

 private:
  using Blocks = std::multimap<std::string, std::pair<bool, int>>;  // name -> (is record, index)

  const IcodeImage::Impl& m_;
  std::vector<std::pair<Origin, std::string>> found_;
  // Names.
  std::vector<Global> globals_;
  std::unordered_map<std::string, uint32_t> global_index_;
  std::vector<std::string> field_names_;
  std::unordered_map<std::string, uint32_t> field_number_;
  std::vector<uint32_t> first_static_;
  uint64_t static_count_ = 0;
  // Each procedure's parameters, locals and statics by name: the place of
  // the first of that name in its list.
  struct NamePlaces {
    std::unordered_map<std::string, uint32_t> params, locals, statics;
  };
  std::vector<NamePlaces> places_;
  // Layout.
  std::vector<bool> referenced_;
  std::vector<uint64_t> constant_offset_, label_offset_, record_block_;
  std::vector<ProcLayout> procs_;
  std::vector<std::pair<uint64_t, const Item*>> marks_;  // in file order
  uint64_t records_start_ = 0, code_end_ = 0;
  TableLayout tables_;
  const Origin* overflow_at_ = nullptr;  // of the first item that ends beyond MAX_CODE_SIZE
  // Output.
  std::vector<uint8_t> code_;
  IdentifierArea ids_;

  void problem(const Origin& at, const std::string& message) { found_.push_back({at, message}); }

  // The constants laid out before a procedure's block: those that some
  // instruction refers to, in the order they were made.
  template <typename F>
  void each_constant(const ProcDef& p, F f) const {
    for (int c : p.constants)
      if (referenced_[c]) f(c);
  }

  Blocks blocks_by_name() const;
  void resolve_globals();
  void resolve_block_global(const GlobalDecl& g, const Blocks& blocks, Global& e);
  void number_fields();
  void number_statics();

  void note_end(uint64_t end, const Origin& at);
  void mark_referenced_constants();
  void lay_out_code();
  uint64_t lay_out_procedure(size_t i, uint64_t off);
  uint64_t lay_out_item(const Item& it, uint64_t off);
  void lay_out_tables();

  void write_code();
  void qualifier(const std::string& s);
  void write_procedure(size_t i);
  void write_constant(const ConstantDef& k);
  void write_procedure_block(size_t i);
  void write_instruction(const Item& it, size_t proc);
  void resolve_operand(const Item& it, size_t proc, std::vector<uint32_t>& words);
  void resolve_name(const Item& it, size_t proc, std::vector<uint32_t>& words);
  std::pair<const char*, int64_t> name_index(const Instr& in, size_t proc) const;
  void write_record_blocks();
  void write_field_table();
  void write_globals();
  void write_statics();
  void write_file_table();
  void write_line_table();

  void check_version();
  uint64_t kept_bytes(uint64_t code_size);
  HeaderWords header_words(uint64_t code_size) const;
  void write_file(std::vector<uint8_t>& file, uint64_t code_size, uint64_t keep);
  void report(std::vector<Diagnostic>* errors) const;
};

}  // namespace

bool IcodeImage::link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) const {
  return Linker(*impl_).link(file, errors);
}

namespace {

Linker::Linker(const IcodeImage::Impl& image) : m_(image), found_(image.diagnostics) {
  // Link-time findings join those made while the image was built.
  if (!m_.procs.empty() && m_.procs.back().open)
    problem(m_.procs.back().origin, "procedure '" + m_.procs.back().name + "' has no end");
}

bool Linker::link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) {
  resolve_globals();
  number_fields();
  number_statics();
  lay_out_code();
  lay_out_tables();
  // Offsets are written as 32-bit words; an image far beyond the limit is
  // not written out at all, only reported.
  const bool writable = tables_.file_table <= (uint64_t(1) << 26);
  if (writable) write_code();
  const uint64_t code_size = writable ? code_.size() + ids_.area.size() : tables_.file_table;
  if (code_size > MAX_CODE_SIZE) problem(overflow_at_ ? *overflow_at_ : m_.origin, "program too large");
  check_version();
  const uint64_t keep = kept_bytes(code_size);
  errors->clear();
  file->clear();
  if (!found_.empty()) {
    report(errors);
    return false;
  }
  write_file(*file, code_size, keep);
  return true;
}

// ---- names

std::multimap<std::string, std::pair<bool, int>> Linker::blocks_by_name() const {
  std::multimap<std::string, std::pair<bool, int>> blocks;
  for (size_t i = 0; i < m_.procs.size(); ++i) blocks.insert({m_.procs[i].name, {false, int(i)}});
  for (size_t i = 0; i < m_.records.size(); ++i) blocks.insert({m_.records[i].name, {true, int(i)}});
  return blocks;
}

// The globals, in declaration order; a procedure or record that some
// block global names gets no global of its own.
void Linker::resolve_globals() {
  const auto blocks = blocks_by_name();
  std::set<std::string> targeted;
  for (const GlobalDecl& g : m_.globals)
    if (g.kind == GlobalDecl::BLOCK_OF) targeted.insert(g.target);
  for (const GlobalDecl& g : m_.globals) {
    Global e{g.name, GlobalDecl::RAW, g.tag, g.val, g.index};
    if (g.kind == GlobalDecl::PROC || g.kind == GlobalDecl::RECORD) {
      if (targeted.count(g.name)) continue;
      e.kind = g.kind;
    } else if (g.kind == GlobalDecl::BLOCK_OF) {
      resolve_block_global(g, blocks, e);
    }
    if (!global_index_.emplace(g.name, uint32_t(globals_.size())).second)
      problem(g.origin, "duplicate global '" + g.name + "'");
    globals_.push_back(e);
  }
}

// A block global holds the block of the one procedure or record named by
// its target.
void Linker::resolve_block_global(const GlobalDecl& g, const std::multimap<std::string, std::pair<bool, int>>& blocks,
                                  Global& e) {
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

// Field numbers in order of first declaration.
void Linker::number_fields() {
  for (const RecordDef& r : m_.records)
    for (const std::string& f : r.fields)
      if (field_number_.emplace(f, uint32_t(field_names_.size())).second) field_names_.push_back(f);
}

// The statics of each procedure follow those of the procedures before it.
void Linker::number_statics() {
  first_static_.resize(m_.procs.size());
  places_.resize(m_.procs.size());
  auto number = [](const std::vector<std::string>& names, std::unordered_map<std::string, uint32_t>& places) {
    for (size_t k = 0; k < names.size(); ++k) places.emplace(names[k], uint32_t(k));
  };
  for (size_t i = 0; i < m_.procs.size(); ++i) {
    first_static_[i] = uint32_t(static_count_);
    static_count_ += m_.procs[i].statics.size();
    number(m_.procs[i].params, places_[i].params);
    number(m_.procs[i].locals, places_[i].locals);
    number(m_.procs[i].statics, places_[i].statics);
  }
}

// ---- layout

void Linker::note_end(uint64_t end, const Origin& at) {
  if (end > MAX_CODE_SIZE && !overflow_at_) overflow_at_ = &at;
}

// Only the constants that some instruction refers to are laid out.
void Linker::mark_referenced_constants() {
  referenced_.assign(m_.constants.size(), false);
  for (const ProcDef& p : m_.procs)
    for (const Item& it : p.items)
      if (it.kind == Item::INSTR && it.instr.ref == RefKind::Constant && it.instr.id >= 0 &&
          it.instr.id < int(m_.constants.size()))
        referenced_[it.instr.id] = true;
}

// The procedures' areas, then the record blocks.
void Linker::lay_out_code() {
  mark_referenced_constants();
  constant_offset_.resize(m_.constants.size());
  label_offset_.resize(m_.labels.size());
  procs_.resize(m_.procs.size());
  uint64_t off = 0;
  for (size_t i = 0; i < m_.procs.size(); ++i) off = lay_out_procedure(i, off);
  records_start_ = align_area(off);
  for (const Item& mk : m_.pending_marks) marks_.push_back({records_start_, &mk});
  off = records_start_;
  record_block_.resize(m_.records.size());
  for (size_t i = 0; i < m_.records.size(); ++i) {
    record_block_[i] = off;
    off += proc_block_size(m_.records[i].fields.size());
    note_end(off, m_.records[i].origin);
  }
  code_end_ = off;
}

uint64_t Linker::lay_out_procedure(size_t i, uint64_t off) {
  const ProcDef& p = m_.procs[i];
  ProcLayout& lay = procs_[i];
  off = lay.area = align_area(off);
  for (const Item& mk : p.pre_marks) marks_.push_back({off, &mk});
  each_constant(p, [&](int c) {
    constant_offset_[c] = off;
    off += constant_size(m_.constants[c]);
  });
  lay.block = off;
  off += proc_block_size(name_count(p));
  note_end(off, p.origin);
  lay.entry = off;
  for (const Item& it : p.items) off = lay_out_item(it, off);
  return off;
}

uint64_t Linker::lay_out_item(const Item& it, uint64_t off) {
  switch (it.kind) {
    case Item::INSTR:
      off += instruction_size(it.instr);
      note_end(off, it.origin);
      break;
    case Item::PLACE:
      label_offset_[it.label] = off;
      break;
    default:
      marks_.push_back({off, &it});
      break;
  }
  return off;
}

void Linker::lay_out_tables() {
  const auto files = uint64_t(std::count_if(marks_.begin(), marks_.end(),
                                            [](const auto& mk) { return mk.second->kind == Item::FILE_MARK; }));
  const uint64_t lines = marks_.size() - files;
  TableLayout& t = tables_;
  t.records = align_area(code_end_);
  t.field_table = t.records + RECORD_COUNT_SIZE;
  t.field_names = align_area(t.field_table + FIELD_ENTRY_SIZE * field_names_.size() * m_.records.size());
  t.globals = t.field_names + DESCRIPTOR_ENTRY_SIZE * field_names_.size();
  t.global_names = t.globals + DESCRIPTOR_ENTRY_SIZE * globals_.size();
  t.statics = t.global_names + DESCRIPTOR_ENTRY_SIZE * globals_.size();
  t.file_table = t.statics + DESCRIPTOR_ENTRY_SIZE * static_count_;
  t.line_table = t.file_table + FILE_ENTRY_SIZE * files;
  t.identifiers = t.line_table + LINE_ENTRY_SIZE * lines;
}

// ---- the code area, in file order

void Linker::write_code() {
  code_.reserve(size_t(tables_.file_table));
  for (size_t i = 0; i < m_.procs.size(); ++i) write_procedure(i);
  write_record_blocks();
  write_field_table();
  write_globals();
  write_statics();
  write_file_table();
  write_line_table();
}

void Linker::qualifier(const std::string& s) {
  put32(code_, uint32_t(s.size()));
  put32(code_, ids_.intern(s));
}

void Linker::write_procedure(size_t i) {
  const ProcDef& p = m_.procs[i];
  pad_to(code_, procs_[i].area);
  each_constant(p, [&](int c) { write_constant(m_.constants[c]); });
  write_procedure_block(i);
  for (const Item& it : p.items)
    if (it.kind == Item::INSTR) write_instruction(it, i);
}

void Linker::write_constant(const ConstantDef& k) {
  if (k.is_real) {
    put32(code_, TC_REAL);
    put32(code_, uint32_t(k.real_bits));
    put32(code_, uint32_t(k.real_bits >> 32));
    return;
  }
  int members = 0;
  for (uint16_t w : k.cset) members += std::popcount(w);
  put32(code_, TC_CSET);
  put32(code_, uint32_t(members));
  for (uint16_t w : k.cset) put16(code_, w);
}

void Linker::write_procedure_block(size_t i) {
  const ProcDef& p = m_.procs[i];
  int32_t params = int32_t(p.params.size());
  put32(code_, TC_PROC);
  put32(code_, proc_block_size(name_count(p)));
  put32(code_, uint32_t(procs_[i].entry));
  put32(code_, uint32_t(p.rest ? -params : params));
  put32(code_, uint32_t(p.locals.size()));
  put32(code_, uint32_t(p.statics.size()));
  put32(code_, first_static_[i]);
  qualifier(p.name);
  for (const std::string& n : p.params) qualifier(n);
  for (const std::string& n : p.locals) qualifier(n);
  for (const std::string& n : p.statics) qualifier(n);
}

void Linker::write_instruction(const Item& it, size_t proc) {
  std::vector<uint32_t> words = it.instr.words;
  resolve_operand(it, proc, words);
  put16(code_, it.instr.opcode);
  for (uint32_t w : words) put32(code_, w);
}

// The operand of the instruction about to be written at the end of the
// code, its reference resolved.
void Linker::resolve_operand(const Item& it, size_t proc, std::vector<uint32_t>& words) {
  const Instr& in = it.instr;
  // A place in the code is relative to the end of the operand word.
  auto relative = [&](uint64_t target) { return uint32_t(int64_t(target) - int64_t(code_.size() + 6)); };
  switch (in.ref) {
    case RefKind::None:
      break;
    case RefKind::Label:
      if (in.id < 0 || in.id >= int(m_.labels.size()) || !m_.labels[in.id].placed)
        problem(it.origin, "undefined label '" +
                               (in.id >= 0 && in.id < int(m_.labels.size()) ? m_.labels[in.id].name : "?") + "'");
      else
        words[0] = relative(label_offset_[in.id]);
      break;
    case RefKind::Constant:
      if (in.id < 0 || in.id >= int(m_.constants.size()))
        problem(it.origin, "undefined constant");
      else
        words[0] = relative(constant_offset_[in.id]);
      break;
    case RefKind::String:
      words[0] = uint32_t(in.text.size());
      words[1] = ids_.intern(in.text);
      break;
    case RefKind::Name:
      resolve_name(it, proc, words);
      break;
  }
}

void Linker::resolve_name(const Item& it, size_t proc, std::vector<uint32_t>& words) {
  const Instr& in = it.instr;
  auto [what, index] = name_index(in, proc);
  if (index >= 0) {
    words[0] = uint32_t(index);
    return;
  }
  bool scoped = in.name_kind != IcodeImage::NameKind::Global && in.name_kind != IcodeImage::NameKind::Field;
  problem(it.origin, std::string("unknown ") + what + " '" + in.text + "'" +
                         (scoped ? " in procedure '" + m_.procs[proc].name + "'" : ""));
}

// What the operand's kind of name is called, and the name's index; -1 when
// there is none of that name.
std::pair<const char*, int64_t> Linker::name_index(const Instr& in, size_t proc) const {
  const NamePlaces& p = places_[proc];
  auto lookup = [&](const std::unordered_map<std::string, uint32_t>& m) -> int64_t {
    auto f = m.find(in.text);
    return f == m.end() ? -1 : int64_t(f->second);
  };
  switch (in.name_kind) {
    case IcodeImage::NameKind::Global:
      return {"global", lookup(global_index_)};
    case IcodeImage::NameKind::Field:
      return {"field", lookup(field_number_)};
    case IcodeImage::NameKind::Static: {
      int64_t index = lookup(p.statics);
      return {"static", index >= 0 ? index + first_static_[proc] : -1};
    }
    case IcodeImage::NameKind::Local:
      return {"local", lookup(p.locals)};
    case IcodeImage::NameKind::Argument:
      return {"parameter", lookup(p.params)};
  }
  return {"", -1};
}

void Linker::write_record_blocks() {
  pad_to(code_, records_start_);
  for (size_t i = 0; i < m_.records.size(); ++i) {
    const RecordDef& r = m_.records[i];
    put32(code_, TC_PROC);
    put32(code_, proc_block_size(r.fields.size()));
    put32(code_, 0);
    put32(code_, uint32_t(r.fields.size()));
    put32(code_, uint32_t(DYN_RECORD));
    put32(code_, uint32_t(i + 1));  // record number
    put32(code_, 1);                // initial serial
    qualifier(r.name);
    for (const std::string& f : r.fields) qualifier(f);
  }
}

// The record count, then for each field number and record the field's
// place in the record (-1 where it has none), then the field names.
void Linker::write_field_table() {
  const size_t records = m_.records.size();
  pad_to(code_, tables_.records);
  put32(code_, uint32_t(records));
  std::vector<int16_t> field_table(field_names_.size() * records, -1);
  for (size_t r = 0; r < records; ++r)
    for (size_t k = 0; k < m_.records[r].fields.size(); ++k)
      field_table[field_number_.at(m_.records[r].fields[k]) * records + r] = int16_t(k);
  for (int16_t e : field_table) put16(code_, uint16_t(e));
  pad_to(code_, tables_.field_names);
  for (const std::string& f : field_names_) qualifier(f);
}

void Linker::write_globals() {
  for (const Global& g : globals_) {
    switch (g.kind) {
      case GlobalDecl::PROC:
        put32(code_, TAG_PROC);
        put32(code_, g.index >= 0 ? uint32_t(procs_[g.index].block) : 0);
        break;
      case GlobalDecl::RECORD:
        put32(code_, TAG_PROC);
        put32(code_, g.index >= 0 ? uint32_t(record_block_[g.index]) : 0);
        break;
      default:
        put32(code_, g.tag);
        put32(code_, g.val);
        break;
    }
  }
  for (const Global& g : globals_) qualifier(g.name);
}

void Linker::write_statics() {
  for (uint64_t s = 0; s < static_count_; ++s) {
    put32(code_, TAG_NULL);
    put32(code_, 0);
  }
}

// File names are NUL-terminated, and the last texts of the identifier area.
void Linker::write_file_table() {
  for (const auto& [at, mk] : marks_) {
    if (mk->kind != Item::FILE_MARK) continue;
    put32(code_, uint32_t(at));
    put32(code_, ids_.intern(mk->file + std::string(1, '\0')));
  }
}

void Linker::write_line_table() {
  for (const auto& [at, mk] : marks_) {
    if (mk->kind != Item::LINE_MARK) continue;
    put32(code_, uint32_t(at));
    put16(code_, uint16_t(mk->line));
  }
}

// ---- the header and the file

void Linker::check_version() {
  constexpr size_t room = sizeof IcodeHeader::version_tag;
  if (m_.version.size() > room)
    problem(m_.version_origin, "version tag longer than " + std::to_string(room) + " bytes");
}

// How much of the code area the file keeps: all of it, unless truncated.
uint64_t Linker::kept_bytes(uint64_t code_size) {
  if (!m_.truncated) return code_size;
  if (m_.truncate_to <= code_size) return m_.truncate_to;
  problem(m_.truncate_origin, "cannot truncate to " + std::to_string(m_.truncate_to) +
                                  " bytes: the code area has " + std::to_string(code_size));
  return code_size;
}

// The header words as laid out, where not overridden.
HeaderWords Linker::header_words(uint64_t code_size) const {
  using namespace header_field;
  HeaderWords w{};
  w[CODE_SIZE] = uint32_t(code_size);
  w[TRACE] = uint32_t(m_.trace);
  w[RECORDS] = uint32_t(tables_.records);
  w[FIELD_TABLE] = uint32_t(tables_.field_table);
  w[FIELD_NAMES] = uint32_t(tables_.field_names);
  w[GLOBALS] = uint32_t(tables_.globals);
  w[GLOBAL_NAMES] = uint32_t(tables_.global_names);
  w[STATICS] = uint32_t(tables_.statics);
  w[IDENTIFIERS] = uint32_t(tables_.identifiers);
  w[FILE_TABLE] = uint32_t(tables_.file_table);
  w[LINE_TABLE] = uint32_t(tables_.line_table);
  for (int f = 0; f < COUNT; ++f)
    if (m_.overridden[f]) w[f] = m_.overrides[f];
  return w;
}

void Linker::write_file(std::vector<uint8_t>& file, uint64_t code_size, uint64_t keep) {
  for (uint32_t w : header_words(code_size)) put32(file, w);
  char tag[sizeof IcodeHeader::version_tag] = {};
  std::memcpy(tag, m_.version.data(), m_.version.size());
  file.insert(file.end(), tag, tag + sizeof tag);
  code_.insert(code_.end(), ids_.area.begin(), ids_.area.end());
  file.insert(file.end(), code_.begin(), code_.begin() + ptrdiff_t(keep));
}

// Every finding, ordered by input file, then line.
void Linker::report(std::vector<Diagnostic>* errors) const {
  auto found = found_;
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.file != b.first.file ? a.first.file < b.first.file : a.first.line < b.first.line;
  });
  for (const auto& [at, message] : found)
    errors->push_back({at.file >= 0 ? m_.files[at.file] : "tarnc", at.line, message});
}

}  // namespace

}  // namespace tarn
