// The linker and assembler of tarnc. IcodeImage collects a program's
// declarations and code and lays them out as one icode file; the assembler
// builds an IcodeImage from textual icode assembly (.tas) and the
// disassembler turns an icode file back into assembly that reassembles to
// the same bytes.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn {

// A diagnostic of the assembler or linker, printed as FILE:LINE: MESSAGE.
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;
};
std::string format_diagnostic(const Diagnostic& d);

// 256 bits, bit k of word k / 16 set for each member character k.
using CsetBits = std::array<uint16_t, 16>;

// An icode image under construction. Declarations come in the order of the
// globals; procedures are laid out in the order they are begun, records
// after all procedures. Names used by instructions (labels, constants,
// globals, fields, statics, locals, arguments) are resolved by link(), so
// they may be used before they are declared; every problem found on the way
// is a diagnostic at the origin that was current when the item was added.
class IcodeImage {
 public:
  using Label = int;
  using Constant = int;

  // What a named operand refers to.
  enum class NameKind { Global, Field, Static, Local, Argument };

  IcodeImage();
  ~IcodeImage();
  IcodeImage(const IcodeImage&) = delete;
  IcodeImage& operator=(const IcodeImage&) = delete;

  // The source position of what is added next, for diagnostics.
  void set_origin(const std::string& file, int line);
  // Records an error at the current origin; link() then fails.
  void error(const std::string& message);

  // Header settings. Fields are numbered in header order: 0 code_size,
  // 1 initial_trace, 2 records_offset ... 10 line_table_offset; an override
  // replaces the computed value after layout. truncate keeps only the first
  // n bytes of the code area in the file.
  void set_trace(int32_t trace);
  void set_version(const std::string& tag);
  void override_header_field(int field, uint32_t value);
  void truncate(uint32_t code_bytes);

  // Globals other than procedures and records, in file order.
  void add_variable(const std::string& name);                            // null
  void add_global(const std::string& name, uint32_t tag, uint32_t val);  // as stored
  void add_builtin(const std::string& name);                             // bound by name when loaded
  // A global holding the block of the procedure or record named `target`.
  // A procedure or record named by any such global gets no global of its own.
  void add_block_global(const std::string& name, const std::string& target);

  // A record type and its constructor's global.
  void add_record(const std::string& name, const std::vector<std::string>& fields);

  // A procedure and its global; `rest`: the last parameter receives a list
  // of the surplus arguments. Locals and statics may be added until the end.
  void begin_procedure(const std::string& name, const std::vector<std::string>& params, bool rest);
  void add_locals(const std::vector<std::string>& names);
  void add_statics(const std::vector<std::string>& names);
  void end_procedure();
  bool in_procedure() const;

  // Code of the open procedure. A label may be placed once, anywhere in
  // the image; constants are laid out before their procedure's block, in
  // the order they are made, and only if some instruction refers to them.
  Label new_label(const std::string& name);
  void place_label(Label label);
  Constant real_constant(uint64_t bits);
  Constant cset_constant(const CsetBits& bits);
  // The procedure's one constant of that value, for literals in the code.
  Constant shared_real(uint64_t bits);
  Constant shared_cset(const CsetBits& bits);

  void emit(uint16_t opcode, const std::vector<uint32_t>& words = {});
  void emit_label(uint16_t opcode, Label target);
  void emit_constant(uint16_t opcode, Constant c);
  void emit_string(uint16_t opcode, const std::string& text);
  void emit_name(uint16_t opcode, NameKind kind, const std::string& name);

  // Source positions for the file and line tables: inside a procedure they
  // apply to the next instruction, outside to where the next procedure's
  // constants and block begin (or, after the last, to the records).
  void mark_file(const std::string& name);
  void mark_line(uint32_t line);

  // Lays out the image. On success `file` holds the icode file; otherwise
  // `errors` holds every diagnostic, ordered by file and line.
  bool link(std::vector<uint8_t>* file, std::vector<Diagnostic>* errors) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One input of the assembler: its name as given and its text.
struct AssemblySource {
  std::string name;
  std::string text;
};

struct AssembleSettings {
  bool trace_all = false;  // -t: the initial trace is -1
};

// Assembles the sources, in order, into one icode file. On errors `image`
// is empty.
struct AssembleResult {
  std::vector<uint8_t> image;
  std::vector<Diagnostic> errors;
};
AssembleResult assemble_sources(const std::vector<AssemblySource>& sources, const AssembleSettings& settings);

// Reads the whole file into `out`; false when it cannot be read.
bool read_whole(const std::string& path, std::string& out);

// Reads and assembles the files and writes `output`; errors go to standard
// error and then nothing is written. Returns the exit status.
int assemble_file(const std::vector<std::string>& inputs, const std::string& output,
                  const AssembleSettings& settings);

// Disassembly of an icode file. `exact` tells whether assembling `text`
// gives back the same bytes; `error` explains why a file was not accepted.
struct DisassembleResult {
  bool ok = false;
  std::string text;
  std::string error;
  bool exact = false;
  uint32_t first_difference = 0;  // file offset, when not exact
};
DisassembleResult disassemble_image(const std::vector<uint8_t>& file, const std::string& name);

// Disassembles the file to `output` (standard output when empty). Returns
// the exit status: 1 when the file is unreadable or malformed.
int disassemble_file(const std::string& input, const std::string& output);

}  // namespace tarn
