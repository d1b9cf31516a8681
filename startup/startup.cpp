// The interpreter's entry: command line, loading, the first frames and the
// bootstrap that calls main.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "interp.h"
#include "keywords.h"
#include "lists.h"
#include "opcodes.h"
#include "startup.h"
#include "storage.h"

namespace tarn {

namespace {

void push_word(uint32_t w) {
  stack_top += 4;
  word_at(stack_top) = w;
}

void push_desc(const Descriptor& d) {
  push_word(d.tag);
  push_word(d.val);
}

// Redirects &errout as the option -e asks.
void redirect_errout(const char* name) {
  if (name[0] == '-') {
    std::fflush(stderr);
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) system_error("Unable to redirect &errout\n");
    return;
  }
  // Open the file first so that, when it cannot be opened, the report still
  // reaches the original error output.
  std::FILE* f = std::fopen(name, "w");
  if (!f) system_error("Unable to redirect &errout\n");
  std::fflush(stderr);
  int ok = dup2(fileno(f), STDERR_FILENO);
  std::fclose(f);
  if (ok < 0) system_error("Unable to redirect &errout\n");
}

constexpr char USAGE[] =
    "usage: tarn [-e ERRFILE] ICODE[.tnx] [ARG ...]\n"
    "       tarn -h|--help|--version\n"
    "Runs the icode file ICODE (written by tarnc), looked for in the current\n"
    "directory, then along PATH; main receives the ARGs as a list of strings.\n"
    "  -e ERRFILE  write &errout to ERRFILE (to standard output when ERRFILE\n"
    "              begins with -)\n"
    "Other options are skipped.\n";

void print_usage() { std::fputs(USAGE, stdout); }

void print_version() {
  init_keywords();
  const std::string_view text = string_text(version_string);
  std::printf("%.*s\nicode version %s\n", int(text.size()), text.data(), ICODE_VERSION);
}

// What the command line asks of the interpreter itself when it is the only
// argument; any other option is skipped.
struct Query {
  const char* option;
  void (*answer)();
};
constexpr Query QUERIES[] = {{"-h", print_usage}, {"--help", print_usage}, {"--version", print_version}};

// A file named NAME.tn that fails to load is most likely source given to
// the wrong program: the start-up report is followed by how to run it. The
// report ends the process, so the line is written on the way out.
const char* source_file_name = nullptr;

void suggest_translator() {
  if (source_file_name)
    errout_printf("(%s is Tarn source: run it with tarnc %s -x)\n", source_file_name, source_file_name);
}

bool names_source(const char* name) {
  size_t len = std::strlen(name);
  return len >= 3 && std::strcmp(name + len - 3, ".tn") == 0;
}

}  // namespace

int tarn_main(int argc, char** argv) {
  init_arena();
  if (argc == 2)
    for (const Query& q : QUERIES)
      if (std::strcmp(argv[1], q.option) == 0) {
        q.answer();
        return 0;
      }
  ipc = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (argv[i][1] != 'e') continue;
    const char* name = argv[i] + 2;
    if (!*name) {
      if (i + 1 >= argc) startup_error(nullptr, "no file name given for redirection of &errout");
      name = argv[++i];
    }
    redirect_errout(name);
  }
  if (i >= argc) startup_error(nullptr, "no icode file specified");
  icode_name = argv[i];
  if (names_source(argv[i])) {
    source_file_name = argv[i];
    std::atexit(suggest_translator);
  }
  load_program(argv[i]);
  source_file_name = nullptr;
  int first_arg = i + 1;

  // The bootstrap: call main with one argument, then stop.
  static addr_t bootstrap = 0, quit = 0;
  if (!bootstrap) {
    bootstrap = static_alloc(16);
    store_half(bootstrap, OP_CALL);
    store_word(bootstrap + 2, 1);
    store_half(bootstrap + 6, OP_STOP_LOOP);
    quit = static_alloc(8);
    store_half(quit, OP_STOP_LOOP);
  }
  ipc = bootstrap;

  // The outermost expression frame at the base of the evaluation stack.
  stack_top = main_stack_base + COEXPR_STACK_START - 4;
  push_word(quit);
  push_word(0);
  push_word(0);
  push_word(1);
  expr_frame = stack_top - 12;
  gen_frame = 0;
  proc_frame = 0;
  interp_depth = 0;

  if (program.global_count == 0 || desc_at(program.globals).tag != TAG_PROC) run_error_fatal(117);
  const Descriptor main_proc = desc_at(program.globals);
  push_desc(main_proc);
  push_desc(NULL_DESC);
  collection_allowed = true;
  if (block<ProcBlock>(main_proc.val)->param_count > 0) {
    addr_t slot = stack_top - 4;
    uint32_t n = uint32_t(argc - first_arg);
    for (int k = first_arg; k < argc; ++k) {
      uint32_t len = uint32_t(std::strlen(argv[k]));
      addr_t chars = alloc_string_from(argv[k], len);
      if (!chars && len) run_error_fatal(0);
      push_desc(make_string(len, chars));
    }
    if (!make_list(n, slot)) run_error_fatal(0);
    stack_top = slot + 4;
  }

  interp(GenKind(0), 0);
  normal_exit(0);
}

}  // namespace tarn
