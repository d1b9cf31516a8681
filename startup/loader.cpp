// Finding, reading, checking and binding the icode file.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>

#include "blocks.h"
#include "builtins.h"
#include "errors.h"
#include "frames.h"
#include "icode_layout.h"
#include "keywords.h"
#include "roots.h"
#include "startup.h"
#include "storage.h"
#include "streams.h"
#include "verify.h"

namespace tarn {

// Turns an icode file into a bound program in memory, described by one shared record of addresses
// and counts. load_program sets the order: defaults and built-in tables, header, environment
// settings, storage, main co-expression, code bytes, then version, tables, binding and
// verification. Settings come before storage because they size it, and storage comes before the
// code that is read into it. Binding turns the file's offsets into addresses. A failed check ends
// the process instead of returning.
LoadedProgram program;
const char* icode_name = nullptr;

namespace {

// The program's globals and statics, in the icode area.
void visit_program_roots(RootVisitor& v) {
  for (uint32_t i = 0; i < program.global_count; ++i) v.arena_root(program.globals + 8 * i);
  for (uint32_t i = 0; i < program.static_count; ++i) v.arena_root(program.statics + 8 * i);
}
const RootSourceRegistration program_roots(visit_program_roots);

constexpr size_t MAX_ICODE_NAME = 100;
constexpr size_t MAX_DIRECTORY = 150;
constexpr uint32_t READ_PIECE = 32767;

bool ends_with_separator(const std::string& s) {
  if (s.empty()) return false;
  char c = s.back();
  return c == '/' || c == '\\' || c == ':';
}

std::string join_path(const std::string& dir, const char* name) {
  return ends_with_separator(dir) ? dir + name : dir + "/" + name;
}

// Catches the arithmetic-fault signal; the handler raises error 204.
void arithmetic_fault(int) { run_error_fatal(204); }

[[noreturn]] void bad_icode() { startup_error(icode_name, "bad icode file"); }

// Nothing can use the tables safely unless every layout rule holds.
void compute_tables(const IcodeHeader& h) {
  const IcodeLayout layout = check_icode_layout(header_words(h), host_ptr(icode_area));
  if (!layout.reason.empty()) bad_icode();
  using namespace header_field;
  LoadedProgram& p = program;
  p.code = icode_area;
  p.code_size = h.code_size;
  // code_end stops where the record section begins, while code_size covers the whole area. Bounds
  // on code places use the first, bounds on names the second.
  p.code_end = p.code + h.records_offset;
  p.record_count = layout.record_count;
  p.field_table = p.code + h.field_table_offset;
  p.field_names = p.code + h.field_names_offset;
  p.field_count = layout.count(FIELD_NAMES);
  p.globals = p.code + h.globals_offset;
  p.global_count = layout.count(GLOBALS);
  p.global_names = p.code + h.global_names_offset;
  p.statics = p.code + h.statics_offset;
  p.static_count = layout.count(STATICS);
  p.file_table = p.code + h.file_table_offset;
  p.file_count = layout.count(FILE_TABLE);
  p.line_table = p.code + h.line_table_offset;
  p.line_count = layout.count(LINE_TABLE);
  p.identifiers = p.code + h.identifiers_offset;
}

// The block lies at the base of its own stack area, so main_stack_base is also the co-expression's
// address. With a setting of 100 bytes, 256 are allocated but main_stack_limit is base + 100.
void make_main_coexpr() {
  uint32_t bytes = storage_settings.main_stack_size;
  // Room for &main's block, the outermost frame and the bootstrap's two
  // descriptors even when the setting is smaller; the limit stays the
  // setting, so the loop's first check reports the overflow.
  uint32_t room = bytes < 256 ? 256 : bytes;
  addr_t base = heap_alloc(room);
  if (!base) run_error_fatal(303);
  main_stack_base = base;
  main_stack_bytes = bytes;
  main_stack_limit = base + bytes;
  CoexprBlock* m = block<CoexprBlock>(base);
  m->kind = TC_COEXPR;
  m->result_count = 1;
  m->serial = 1;
  m->next_coexpr = 0;
  m->saved_root_chain = 0;
  m->refresh = NULL_DESC;
  addr_t act = alloc_activator_block();
  if (!act) run_error_fatal(305);
  ActivatorBlock* a = block<ActivatorBlock>(act);
  a->count = 1;
  a->entries[0] = {1, base};
  m->activators = act;
  main_coexpr = current_coexpr = base;
}

// Reads in pieces of at most READ_PIECE bytes: 70000 announced bytes arrive as 32767, 32767 and
// 4466. A short piece means end of file or a read error, so the loop stops there.
void read_code(std::FILE* f, uint32_t announced) {
  uint32_t got = 0;
  while (got < announced) {
    uint32_t piece = announced - got < READ_PIECE ? announced - got : READ_PIECE;
    size_t n = std::fread(host_ptr(icode_area + got), 1, piece, f);
    got += uint32_t(n);
    if (n < piece) break;
  }
  if (got < announced) {
    errout_printf("Tried to read %ld bytes of code, got %ld\n", long(announced), long(got));
    bad_icode();
  }
}

void check_version(const IcodeHeader& h) {
  // The tag may fill its header field with no null at the end, so the copy has one extra byte for
  // the terminator strcmp needs.
  char tag[sizeof h.version_tag + 1];
  std::memcpy(tag, h.version_tag, sizeof h.version_tag);
  tag[sizeof h.version_tag] = 0;
  if (std::strcmp(tag, ICODE_VERSION) == 0) return;
  errout_printf("icode version mismatch in %s\n", icode_name);
  errout_printf("\ticode version: %s\n", tag);
  errout_printf("\texpected version: %s\n", ICODE_VERSION);
  startup_error(icode_name, "cannot run");
}

void attach_errout_buffer() {
  if (errout_unbuffered) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return;
  }
  // The stream keeps using this buffer after the function returns, so it must not be a local array
  // or be freed.
  static char* buffer = static_cast<char*>(std::malloc(512));
  if (!buffer) run_error_fatal(305);
  std::setvbuf(stderr, buffer, _IOFBF, 512);
}

// A qualifier in the file holds an offset into the identifier area.
void bind_name(Descriptor& q) {
  // The sum is taken in 64 bits so that a huge offset cannot wrap past the test. The value is an
  // offset before the call and an address after it, so each descriptor must be bound exactly once.
  if (uint64_t(q.val) + string_length(q) > program.code_size - (program.identifiers - program.code))
    bad_icode();
  q.val += program.identifiers;
}

}  // namespace

uint32_t source_line_at(addr_t at) {
  const LoadedProgram& p = program;
  if (at < p.code || at >= p.code_end || p.line_count == 0) return 0;
  uint32_t d = at - p.code;
  uint32_t entry = 0, n = p.line_count;
  // Binary search for the last entry at or before d, which needs offsets in ascending order. With
  // offsets 0, 10, 30, 50 and d = 35, entry goes to 2, then 50 is too large and n drops to 1,
  // leaving entry 2.
  while (n > 1) {
    uint32_t h = n / 2;
    if (load_word(p.line_table + (entry + h) * LINE_ENTRY_SIZE) > d) {
      n = h;
    } else {
      entry += h;
      n -= h;
    }
  }
  return load_half(p.line_table + entry * LINE_ENTRY_SIZE + 4);
}

const char* source_file_at(addr_t at) {
  const LoadedProgram& p = program;
  if (at < p.code || at >= p.code_end) return "?";
  uint32_t d = at - p.code;
  // Runs from the last entry down, so the first offset not above d belongs to the nearest file
  // start. Testing before the decrement keeps the unsigned index from wrapping when the table is
  // empty.
  for (uint32_t i = p.file_count; i-- > 0;) {
    uint32_t offset = load_word(p.file_table + 8 * i);
    if (offset <= d) {
      uint32_t name = load_word(p.file_table + 8 * i + 4);
      // The name must end inside the identifier area.
      uint32_t room = p.code_size - (p.identifiers - p.code);
      if (name < room && std::memchr(host_ptr(p.identifiers + name), 0, room - name))
        return reinterpret_cast<const char*>(host_ptr(p.identifiers + name));
      return "?";
    }
  }
  errout_printf("bad ipc/file name table\n");
  errout_flush();
  normal_exit(1);
}

std::FILE* path_open(const char* name, const char* mode) {
  if (std::strpbrk(name, "/:\\")) return std::fopen(name, mode);
  const char* path = std::getenv("PATH");
  if (!path) path = "";
  char cwd[MAX_DIRECTORY + 1];
  if (!getcwd(cwd, sizeof cwd)) return nullptr;
  struct stat st;
  std::string full = join_path(cwd, name);
  if (stat(full.c_str(), &st) == 0) return std::fopen(full.c_str(), mode);
  // Elements are separated by ';' and, on this platform, also by ':'.
  const char* p = path;
  while (*p) {
    // Empty elements are skipped: "a::b" yields a and b.
    size_t len = std::strcspn(p, ";:");
    if (len > 0) {
      full = join_path(std::string(p, len), name);
      // A directory of that name is passed over so that a later element can still supply the file.
      // The first other match decides the result, even if fopen then returns null.
      if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::fopen(full.c_str(), mode);
    }
    p += len;
    if (*p) ++p;
  }
  return nullptr;
}

std::FILE* open_icode(const char* name, IcodeHeader* header) {
  if (!name) startup_error(nullptr, "no interpreter file supplied");
  size_t len = std::strlen(name);
  std::FILE* f = nullptr;
  bool has_suffix = len >= 5 && (std::strcmp(name + len - 4, ".tnx") == 0 ||
                                 std::strcmp(name + len - 4, ".TNX") == 0);
  if (!has_suffix) {
    // The 5 covers ".tnx" and a terminating null, so a name without the suffix may have at most 95
    // characters.
    if (len + 5 > MAX_ICODE_NAME) startup_error(name, "icode file name too long");
    std::string with_suffix = std::string(name) + ".tnx";
    f = path_open(with_suffix.c_str(), "rb");
  }
  // The bare name is tried only after the suffixed one was found nowhere, neither in the current
  // directory nor along PATH.
  if (!f) f = path_open(name, "rb");
  if (!f) startup_error(name, "cannot open interpreter file");
  if (std::fread(header, 1, ICODE_HEADER_SIZE, f) != ICODE_HEADER_SIZE)
    startup_error(name, "can't read interpreter file header");
  // The stream is left just past the header, which is where read_code goes on reading.
  return f;
}

namespace {

// Variables are used as stored: only values that need no binding (the null
// value and integers) are sound there; a procedure global is bound below.
bool plain_initial_value(const Descriptor& d) { return d.tag == TAG_NULL || d.tag == TAG_INTEGER; }

// Checks a procedure block (at code offset `at`) before it is bound and
// returns the number of name qualifiers after its own name.
uint32_t check_proc_block(uint32_t at) {
  const LoadedProgram& p = program;
  uint32_t area = p.code_end - p.code;
  // The fixed part must lie inside the area before any of its fields can be read.
  if (at % 4 || uint64_t(at) + PROC_BLOCK_BASE > area) bad_icode();
  const ProcBlock* pb = block<ProcBlock>(p.code + at);
  if (pb->kind != TC_PROC) bad_icode();
  uint64_t names;
  if (pb->dynamic_count == DYN_RECORD) {
    // The record number selects the record's column of the field table.
    if (pb->param_count < 0 || pb->static_count < 1 || uint32_t(pb->static_count) > p.record_count)
      bad_icode();
    names = uint32_t(pb->param_count);
  } else {
    if (pb->dynamic_count < 0 || pb->static_count < 0) bad_icode();
    // The entry is still a code offset here. A record's entry goes unchecked because bind_program
    // replaces it.
    if (pb->entry >= area) bad_icode();
    if (uint64_t(pb->first_static) + uint32_t(pb->static_count) > p.static_count) bad_icode();
    // A negative parameter count is taken by its magnitude: counts of -2, 3 and 1 give 6 names.
    // Widening before abs keeps the most negative value representable.
    names = uint64_t(std::abs(int64_t(pb->param_count))) + uint32_t(pb->dynamic_count) +
            uint32_t(pb->static_count);
  }
  if (uint64_t(at) + PROC_BLOCK_BASE + 8 * names > area) bad_icode();
  if (pb->block_size != PROC_BLOCK_BASE + 8 * names) bad_icode();
  return uint32_t(names);
}

}  // namespace

void bind_program() {
  LoadedProgram& p = program;
  for (uint32_t i = 0; i < p.global_count; ++i) {
    const Descriptor& g = desc_at(p.globals + 8 * i);
    if (g.tag != TAG_PROC && !plain_initial_value(g)) bad_icode();
  }
  for (uint32_t i = 0; i < p.static_count; ++i)
    if (!plain_initial_value(desc_at(p.statics + 8 * i))) bad_icode();

  // Procedure blocks named by the globals: checked whole before any is
  // bound, and none may overlap another (binding one would then rewrite
  // the other's fields a second time).
  std::map<uint32_t, uint32_t> blocks;  // code offset -> number of names
  for (uint32_t i = 0; i < p.global_count; ++i) {
    const Descriptor& g = desc_at(p.globals + 8 * i);
    // A negative value marks a built-in, which is bound by name later. A block already in the map
    // is not checked again.
    if (g.tag != TAG_PROC || int32_t(g.val) < 0 || blocks.count(g.val)) continue;
    blocks[g.val] = check_proc_block(g.val);
  }
  uint64_t previous_end = 0;
  for (const auto& [at, names] : blocks) {
    // The map is walked in ascending offset, so comparing each start with the previous end is
    // enough to find any overlap.
    if (at < previous_end) bad_icode();
    previous_end = uint64_t(at) + PROC_BLOCK_BASE + 8 * uint64_t(names);
  }

  // Names are bound first because the built-in lookup below reads the global's name as text.
  for (uint32_t i = 0; i < p.global_count; ++i) bind_name(desc_at(p.global_names + 8 * i));
  for (uint32_t i = 0; i < p.global_count; ++i) {
    Descriptor& g = desc_at(p.globals + 8 * i);
    if (g.tag != TAG_PROC) continue;
    if (int32_t(g.val) < 0) {
      const Descriptor& n = desc_at(p.global_names + 8 * i);
      addr_t b = find_builtin(string_text(n));
      // A name that matches no built-in leaves the global holding the null value.
      g = b ? make_block_value(TC_PROC, b) : NULL_DESC;
      continue;
    }
    // The lookup must come before the value is rewritten, since the map is keyed by code offset.
    auto it = blocks.find(g.val);
    g.val = p.code + g.val;
    // UINT32_MAX marks a block as already bound. This global's own value has been turned into an
    // address just above, so only the block is skipped.
    if (it->second == UINT32_MAX) continue;  // another global names the same block
    ProcBlock* pb = block<ProcBlock>(g.val);
    if (pb->dynamic_count == DYN_RECORD)
      pb->entry = record_constructor_routine;
    else
      pb->entry += p.code;
    bind_name(pb->name);
    for (uint32_t k = 0; k < it->second; ++k) bind_name(pb->local_names[k]);
    it->second = UINT32_MAX;
  }
  for (uint32_t i = 0; i < p.field_count; ++i) bind_name(desc_at(p.field_names + 8 * i));
}

void load_program(const char* name) {
  storage_settings.string_size = DEFAULT_REGION_SIZE;
  storage_settings.block_size = DEFAULT_REGION_SIZE;
  // Installed before read_settings, which may put the default action back.
  std::signal(SIGFPE, arithmetic_fault);

  init_standard_files();
  init_keywords();
  init_builtins();
  if (name) {
    uint32_t n = uint32_t(std::strlen(name));
    desc_at(kw_progname) = make_string(n, static_text(name, n));
  }

  IcodeHeader header;
  std::FILE* f = open_icode(name, &header);
  // The header's value is only the starting point: TRACE may replace it in read_settings, so the
  // keyword is set after that.
  trace_setting = header.initial_trace;

  read_settings();
  desc_at(kw_trace) = make_int(trace_setting);
  // Words to bytes; a stack is at most one region's size.
  const uint64_t main_stack = uint64_t(storage_settings.main_stack_size) * 4;
  // Both products are formed in 64 bits, so 1073741824 words becomes 4294967296 bytes for the
  // tests below instead of wrapping to 0.
  const uint64_t coexpr_stack = uint64_t(storage_settings.coexpr_size) * 4;
  if (main_stack > max_region_size()) run_error_fatal(316);
  if (coexpr_stack > max_region_size()) run_error_fatal(318);
  storage_settings.main_stack_size = uint32_t(main_stack);
  storage_settings.coexpr_size = uint32_t(coexpr_stack);

  init_storage(header.code_size);
  make_main_coexpr();
  read_code(f, header.code_size);
  std::fclose(f);
  check_version(header);
  compute_tables(header);
  bind_program();
  // Must follow binding, because the verifier takes procedure entries as addresses and subtracts
  // the code base from them.
  if (!verify_code()) bad_icode();

  attach_errout_buffer();
  start_clock();
}

}  // namespace tarn
