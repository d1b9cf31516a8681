// Runs a program as a child process and captures what it writes, for tests
// of whole-process behaviour (start-up errors, exit statuses).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tarn_test {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct ProcessOptions {
  std::string cwd;                                        // empty: inherit
  std::vector<std::pair<std::string, std::string>> env;   // set (or add) these
  std::vector<std::string> unset;                          // remove these
  std::string input;                                       // standard input
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// A fresh directory under the system's temporary directory.
std::string make_temp_dir(const std::string& prefix);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace tarn_test
