// tarnc: translates Tarn source (.tn) and icode assembly (.tas) and links
// them into one icode file, or lists an icode file (-d).
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "translate.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tarnc [-o FILE] [-t] [-u] [-s] [-S] file.tn|file.tas ... [-x [arg ...]]\n"
               "       tarnc -d [-o FILE] file.tnx\n");
}

// An output named after the first input, its suffix replaced.
std::string named_after(const std::string& input, const std::string& suffix) {
  size_t slash = input.rfind('/');
  size_t dot = input.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return input.substr(0, dot) + suffix;
  return input + suffix;
}

void print(const std::vector<tarn::Diagnostic>& ds, const char* prefix = "") {
  for (const tarn::Diagnostic& d : ds) {
    if (d.line > 0)
      std::fprintf(stderr, "%s:%d: %s%s\n", d.file.c_str(), d.line, prefix, d.message.c_str());
    else
      std::fprintf(stderr, "%s: %s%s\n", d.file.c_str(), prefix, d.message.c_str());
  }
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// The interpreter next to this program, else the one on PATH.
[[noreturn]] void run_interpreter(const char* argv0, const std::string& icode,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tarn", icode};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::fflush(nullptr);
  std::string self;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    self.assign(buf, size_t(n));
  } else if (std::strchr(argv0, '/')) {
    self = argv0;
  }
  size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    std::string next_to = self.substr(0, slash + 1) + "tarn";
    if (access(next_to.c_str(), X_OK) == 0) execv(next_to.c_str(), raw.data());
  }
  execvp("tarn", raw.data());
  std::fprintf(stderr, "tarnc: cannot run the interpreter tarn\n");
  std::exit(1);
}

int tarnc(int argc, char** argv) {
  tarn::AssembleSettings settings;
  tarn::source::TranslateSettings translate_settings;
  std::string output;
  bool disassemble = false, run = false, listing = false;
  std::vector<std::string> inputs, program_args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (run) {
      program_args.push_back(a);
    } else if (a == "-x") {
      run = true;
    } else if (a == "-o") {
      if (++i >= argc) {
        std::fprintf(stderr, "tarnc: -o needs a file name\n");
        usage();
        return 1;
      }
      output = argv[i];
    } else if (a == "-d") {
      disassemble = true;
    } else if (a == "-t") {
      settings.trace_all = true;
    } else if (a == "-u") {
      translate_settings.warn_undeclared = true;
    } else if (a == "-S") {
      listing = true;
    } else if (a == "-s") {
      // The translator's only output besides errors is the -u warnings,
      // which were asked for.
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tarnc: unknown option %s\n", a.c_str());
      usage();
      return 1;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    usage();
    return 1;
  }
  if (disassemble) {
    if (inputs.size() != 1 || run) {
      usage();
      return 1;
    }
    return tarn::disassemble_file(inputs[0], output);
  }

  tarn::source::Translation t = tarn::source::translate(inputs, translate_settings);
  print(t.warnings, "warning: ");
  if (!t.errors.empty()) {
    print(t.errors);
    return 1;
  }
  tarn::AssembleResult r = tarn::assemble_sources(t.sources, settings);
  if (!r.errors.empty()) {
    tarn::source::map_to_source(t, r.errors);
    print(r.errors);
    return 1;
  }

  // -S writes the assembly that was linked: to -o FILE when it names a
  // .tas file, else next to the first input; the icode file is then
  // written too only when it is to be run or named by -o.
  bool write_icode = true;
  if (listing) {
    std::string tas = output.ends_with(".tas") ? output : named_after(inputs[0], ".tas");
    for (const std::string& in : inputs)
      if (in == tas) {
        std::fprintf(stderr, "tarnc: -S would overwrite the input %s\n", in.c_str());
        return 1;
      }
    std::string text;
    for (const tarn::AssemblySource& s : t.sources) text += s.text;
    if (!write_file(tas, text.data(), text.size())) return 1;
    write_icode = run || (!output.empty() && !output.ends_with(".tas"));
    if (output.ends_with(".tas")) output.clear();
  }
  if (!write_icode) return 0;
  if (output.empty()) output = named_after(inputs[0], ".tnx");
  if (!write_file(output, r.image.data(), r.image.size())) return 1;
  if (!run) return 0;
  run_interpreter(argv[0], output, program_args);
}

// The parser and the code generator recurse as deeply as expressions nest
// (at most 10,000 levels, which the parser enforces); the tree is destroyed
// recursively too. They run on a stack made large enough for that, whose
// pages cost memory only as far as they are used.
constexpr size_t TRANSLATOR_STACK_BYTES = size_t(1) << 30;

struct Arguments {
  int argc;
  char** argv;
  int status;
};

void* run_tarnc(void* p) {
  auto* a = static_cast<Arguments*>(p);
  a->status = tarnc(a->argc, a->argv);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a{argc, argv, 1};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, TRANSLATOR_STACK_BYTES) != 0 ||
      pthread_create(&thread, &attr, run_tarnc, &a) != 0) {
    std::fprintf(stderr, "tarnc: cannot make the translator's stack\n");
    return 1;
  }
  pthread_join(thread, nullptr);
  return a.status;
}
