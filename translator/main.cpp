// tarnc: translates and links into an icode file, or lists one (-d).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tarnc [-o FILE] [-t] [-u] [-s] [-S] file.tas ... [-x [arg ...]]\n"
               "       tarnc -d [-o FILE] file.tnx\n");
}

// The output is named after the first input, its suffix replaced.
std::string output_for(const std::string& input) {
  size_t slash = input.rfind('/');
  size_t dot = input.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return input.substr(0, dot) + ".tnx";
  return input + ".tnx";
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

}  // namespace

int main(int argc, char** argv) {
  tarn::AssembleSettings settings;
  std::string output;
  bool disassemble = false, run = false;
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
    } else if (a == "-u" || a == "-s" || a == "-S") {
      // Undeclared identifiers, informative output and assembly listings
      // concern source translation; assembly has none of them.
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
  if (output.empty()) output = output_for(inputs[0]);
  int status = tarn::assemble_file(inputs, output, settings);
  if (status != 0 || !run) return status;
  run_interpreter(argv[0], output, program_args);
}
