// tarnc: translates Tarn source (.tn) and icode assembly (.tas) and links
// them into one icode file, runs it (-x), or lists an icode file (-d).
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "icode.h"
#include "tas_text.h"
#include "translate.h"

extern char** environ;

namespace {

constexpr char USAGE[] =
    "usage: tarnc [-o FILE] [-t] [-u] [-s] [-S] file.tn|file.tas|- ... [-x [arg ...]]\n"
    "       tarnc -x FILE|- [arg ...]\n"
    "       tarnc -d [-o FILE] file.tnx\n"
    "       tarnc -h|--help|--version\n";

constexpr char OPTIONS[] =
    "  -o FILE    name the output (default: the first input, suffix .tnx)\n"
    "  -S         write the assembly of the program (.tas)\n"
    "  -t         start the program with &trace set to -1\n"
    "  -u         warn about undeclared identifiers\n"
    "  -s         keep quiet\n"
    "  -x         run the program, passing it the arguments after -x\n"
    "  -d         list an icode file as assembly\n"
    "  -          read the program from standard input\n"
    "  --version  print the version and the icode version\n"
    "With -x first, FILE is Tarn source whatever its name, and its icode is a\n"
    "temporary file removed after the run: a source file whose first line is\n"
    "  #!/usr/bin/env -S tarnc -x\n"
    "runs as a command.\n";

int usage_error() {
  std::fputs(USAGE, stderr);
  return 1;
}

// The name standard input is shown by, in reports and in the program.
constexpr char STDIN_NAME[] = "stdin";

// The system's reason for an error, worded as the messages are.
std::string reason(int error) {
  std::string r = std::strerror(error);
  if (!r.empty()) r[0] = char(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

// Why a file cannot be read as an input, or "" when it can.
std::string unreadable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  close(fd);
  return error ? reason(error) : "";
}

// Why no file can be made at the path because of its folder, or "".
std::string folder_unusable(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  struct stat st;
  if (stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &st) != 0) return reason(errno);
  return S_ISDIR(st.st_mode) ? "" : reason(ENOTDIR);
}

void cannot_write(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: cannot write the file: %s\n", path.c_str(), why.c_str());
}

// An output named after the first input, its suffix replaced.
std::string named_after(const std::string& input, const std::string& suffix) {
  size_t slash = input.rfind('/');
  size_t dot = input.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return input.substr(0, dot) + suffix;
  return input + suffix;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int error = fd < 0 ? errno : 0;
  const char* p = static_cast<const char*>(data);
  while (!error && size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) {
      p += n;
      size -= size_t(n);
    }
  }
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (error) {
    cannot_write(path, reason(error));
    // A part of a file would be taken for the program.
    if (fd >= 0) unlink(path.c_str());
    return false;
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) out.append(buf, size_t(n));
  }
}

// An icode file of this version under the output's name, left by an
// earlier run, would run the old program after a failed translation.
void remove_stale_icode(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  tarn::IcodeHeader h;
  bool icode = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, &h, sizeof h) == ssize_t(sizeof h) &&
               std::memcmp(h.version_tag, tarn::ICODE_VERSION, std::strlen(tarn::ICODE_VERSION) + 1) == 0;
  close(fd);
  if (icode) unlink(path.c_str());
}

// A private folder in $TMPDIR (else /tmp) for the files of one run, removed
// with them: the folder is its own, so that no file planted next to a
// copied source is linked into the program.
class TempFolder {
 public:
  ~TempFolder() {
    for (const std::string& f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  // The path of a file NAME in the folder, removed with it; "" (reported)
  // when the folder cannot be made.
  std::string file(const std::string& name) {
    if (path_.empty()) {
      const char* dir = std::getenv("TMPDIR");
      std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tarnc-XXXXXX";
      if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "tarnc: cannot make a temporary folder %s: %s\n", pattern.c_str(),
                     reason(errno).c_str());
        return "";
      }
      path_ = pattern;
    }
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A source translated from a copy: the copy's name is shown as the
// original's in reports and in the program.
struct Copy {
  std::string path, shown;
};

void show_names(std::vector<tarn::Diagnostic>& ds, const std::vector<Copy>& copies) {
  for (tarn::Diagnostic& d : ds)
    for (const Copy& c : copies)
      if (d.file == c.path) d.file = c.shown;
}

// The file table of the icode takes the names of the generated assembly.
void show_names(std::vector<tarn::AssemblySource>& sources, const std::vector<Copy>& copies) {
  for (const Copy& c : copies) {
    const std::string from = ".file " + tarn::tas::quoted(c.path, '"') + "\n";
    const std::string to = ".file " + tarn::tas::quoted(c.shown, '"') + "\n";
    for (tarn::AssemblySource& s : sources) {
      if (s.name != c.path) continue;
      for (size_t at = s.text.find(from); at != std::string::npos; at = s.text.find(from, at + to.size()))
        s.text.replace(at, from.size(), to);
    }
  }
}

// Run-time handling of signals while the program runs: the terminal's
// interrupt and quit reach the program too and this waits for its end;
// termination and hang-up sent to this process are passed on to it.
volatile sig_atomic_t running_child = 0;
void pass_on(int signal) {
  if (running_child > 0) kill(running_child, signal);
}
constexpr int PASSED_ON[] = {SIGTERM, SIGHUP};
constexpr int LEFT_TO_THE_PROGRAM[] = {SIGINT, SIGQUIT};

// The interpreter next to this program, else "tarn" (searched on PATH).
std::string interpreter(const char* argv0) {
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
    if (access(next_to.c_str(), X_OK) == 0) return next_to;
  }
  return "tarn";
}

// Runs the interpreter with the arguments and returns its exit status, or
// 128 + N when signal N ended it.
int run_interpreter(const char* argv0, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tarn"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const std::string path = interpreter(argv0);

  // A signal this process was started ignoring (a background job, nohup)
  // stays ignored, for the program too.
  struct sigaction ignore = {}, forward = {}, was;
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = pass_on;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  for (int s : LEFT_TO_THE_PROGRAM)
    if (sigaction(s, &ignore, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&defaults, s);
  for (int s : PASSED_ON)
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(s, &forward, nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::fflush(nullptr);
  pid_t pid;
  int error = path.find('/') != std::string::npos
                  ? posix_spawn(&pid, path.c_str(), nullptr, &attr, raw.data(), environ)
                  : posix_spawnp(&pid, path.c_str(), nullptr, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (error) {
    std::fprintf(stderr, "tarnc: cannot run the interpreter %s: %s\n", path.c_str(), reason(error).c_str());
    return 1;
  }
  running_child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  running_child = 0;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

struct Request {
  tarn::AssembleSettings settings;
  tarn::source::TranslateSettings translate_settings;
  std::string output;
  bool disassemble = false, run = false, listing = false;
  // -x first: the one input is source whatever its name, and the icode a
  // temporary file.
  bool script = false;
  std::vector<std::string> inputs, program_args;
};

// Reads the command line into the request; returns -1 to go on, else the
// exit status.
int read_command_line(int argc, char** argv, Request& rq) {
  if (argc >= 2 && std::strcmp(argv[1], "-x") == 0) {
    if (argc < 3) return usage_error();
    rq.script = rq.run = true;
    rq.translate_settings.all_source = true;
    rq.inputs = {argv[2]};
    rq.program_args.assign(argv + 3, argv + argc);
    return -1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (rq.run) {
      rq.program_args.push_back(a);
    } else if (a == "-x") {
      rq.run = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      std::fputs(OPTIONS, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s\nicode version %s\n", tarn::VERSION_TEXT, tarn::ICODE_VERSION);
      return 0;
    } else if (a == "-o") {
      if (++i >= argc) {
        std::fprintf(stderr, "tarnc: -o needs a file name\n");
        return usage_error();
      }
      rq.output = argv[i];
    } else if (a == "-d") {
      rq.disassemble = true;
    } else if (a == "-t") {
      rq.settings.trace_all = true;
    } else if (a == "-u") {
      rq.translate_settings.warn_undeclared = true;
    } else if (a == "-S") {
      rq.listing = true;
    } else if (a == "-s") {
      // Warnings not asked for are informative output; those of -u were asked for.
      rq.translate_settings.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tarnc: unknown option %s\n", a.c_str());
      return usage_error();
    } else {
      rq.inputs.push_back(a);
    }
  }
  if (rq.inputs.empty()) return usage_error();
  if (std::count(rq.inputs.begin(), rq.inputs.end(), "-") > 1) {
    std::fprintf(stderr, "tarnc: standard input can be read only once\n");
    return 1;
  }
  return -1;
}

int disassemble(const Request& rq) {
  if (rq.inputs.size() != 1 || rq.run || rq.inputs[0] == "-") return usage_error();
  // The disassembler reports a missing or unreadable file itself but would
  // read a folder as a file.
  const std::string& input = rq.inputs[0];
  if (std::string why = unreadable(input); why == reason(EISDIR)) {
    print({{input, 0, "cannot read the file: " + why}});
    return 1;
  }
  if (std::string why = folder_unusable(rq.output); !why.empty()) {
    cannot_write(rq.output, why);
    return 1;
  }
  return tarn::disassemble_file(input, rq.output);
}

// The inputs as the translator reads them: a copy stands for standard
// input; a script is read as source whatever its name. Inputs that cannot
// be read are reported and left out.
bool gather_inputs(const Request& rq, TempFolder& temp, std::vector<std::string>& paths,
                   std::vector<Copy>& copies, std::vector<tarn::Diagnostic>& errors) {
  for (const std::string& in : rq.inputs) {
    bool from_stdin = in == "-";
    if (!from_stdin) {
      if (std::string why = unreadable(in); !why.empty())
        errors.push_back({in, 0, "cannot read the file: " + why});
      else
        paths.push_back(in);
      continue;
    }
    std::string text;
    if (!read_all(STDIN_FILENO, text)) {
      errors.push_back({STDIN_NAME, 0, "cannot read the file: " + reason(errno)});
      continue;
    }
    std::string copy = temp.file(std::string(STDIN_NAME) + ".tn");
    if (copy.empty() || !write_file(copy, text.data(), text.size())) return false;
    copies.push_back({copy, STDIN_NAME});
    paths.push_back(copy);
  }
  return true;
}

// Where the results go. -S writes the assembly that was linked: to -o FILE
// when it names a .tas file, else next to the first input; the icode file
// is then written too only when it is to be run or named by -o. A program
// without a file name of its own runs from a temporary icode file (icode
// is then empty).
struct Outputs {
  std::string tas, icode;
  bool write_icode = true;
};

// False (reported) when an output has no name.
bool name_outputs(const Request& rq, Outputs& out) {
  const bool unnamed = rq.script || rq.inputs[0] == "-";
  const bool tas_named = rq.output.ends_with(".tas");
  if (rq.listing) {
    out.tas = tas_named ? rq.output : unnamed ? "" : named_after(rq.inputs[0], ".tas");
    for (const std::string& in : rq.inputs)
      if (in == out.tas) {
        std::fprintf(stderr, "tarnc: -S would overwrite the input %s\n", in.c_str());
        return false;
      }
  }
  out.write_icode = !rq.listing || rq.run || (!rq.output.empty() && !tas_named);
  if (out.write_icode && !rq.output.empty() && !(rq.listing && tas_named))
    out.icode = rq.output;
  else if (out.write_icode && !unnamed)
    out.icode = named_after(rq.inputs[0], ".tnx");
  if ((rq.listing && out.tas.empty()) || (out.write_icode && out.icode.empty() && !rq.run)) {
    std::fprintf(stderr, "tarnc: a program read from standard input needs -o FILE to name its output\n");
    return false;
  }
  return true;
}

int tarnc(int argc, char** argv) {
  Request rq;
  if (int status = read_command_line(argc, argv, rq); status >= 0) return status;
  if (rq.disassemble) return disassemble(rq);
  Outputs out;
  if (!name_outputs(rq, out)) return 1;

  std::vector<std::string> shown_inputs = rq.inputs;
  std::replace(shown_inputs.begin(), shown_inputs.end(), std::string("-"), std::string(STDIN_NAME));
  TempFolder temp;
  std::vector<std::string> paths;
  std::vector<Copy> copies;
  std::vector<tarn::Diagnostic> unread;
  if (!gather_inputs(rq, temp, paths, copies, unread)) return 1;
  tarn::source::Translation t;
  if (!paths.empty()) t = tarn::source::translate(paths, rq.translate_settings);
  show_names(t.warnings, copies);
  show_names(t.errors, copies);
  print(t.warnings, "warning: ");
  std::vector<tarn::Diagnostic> errors = std::move(unread);
  errors.insert(errors.end(), t.errors.begin(), t.errors.end());
  tarn::AssembleResult r;
  if (errors.empty()) {
    show_names(t.sources, copies);
    r = tarn::assemble_sources(t.sources, rq.settings);
    tarn::source::map_to_source(t, r.errors);
    show_names(r.errors, copies);
    errors = std::move(r.errors);
  }
  if (!errors.empty()) {
    // Reports follow the order of the inputs, those of linked files last.
    auto rank = [&](const tarn::Diagnostic& d) {
      return std::find(shown_inputs.begin(), shown_inputs.end(), d.file) - shown_inputs.begin();
    };
    std::stable_sort(errors.begin(), errors.end(),
                     [&](const tarn::Diagnostic& a, const tarn::Diagnostic& b) { return rank(a) < rank(b); });
    print(errors);
    if (!out.icode.empty()) remove_stale_icode(out.icode);
    return 1;
  }

  if (rq.listing) {
    std::string text;
    for (const tarn::AssemblySource& s : t.sources) text += s.text;
    if (!write_file(out.tas, text.data(), text.size())) return 1;
  }
  if (!out.write_icode) return 0;
  std::string icode = out.icode.empty() ? temp.file(base_name(named_after(shown_inputs[0], ".tnx"))) : out.icode;
  if (icode.empty() || !write_file(icode, r.image.data(), r.image.size())) return 1;
  if (!rq.run) return 0;
  std::vector<std::string> args = {icode};
  args.insert(args.end(), rq.program_args.begin(), rq.program_args.end());
  return run_interpreter(argv[0], args);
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
