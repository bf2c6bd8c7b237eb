#pragma once
// Runs a program with its arguments as they stand (execve, never a shell)
// and waits for it. Behind an interface so that tests can see what would
// run without running it.
#include <string>
#include <vector>

namespace halvex {

struct TProcessResult {
  bool Started = false;   // the program could be run at all
  int ExitCode = -1;      // its exit status; -1 when it did not exit normally
  std::string Output;     // what it wrote to stdout and stderr, together
  std::string Error;      // why it could not be run or did not exit normally
  bool Succeeded() const { return Started && ExitCode == 0; }
};

class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  // argv[0] is the program: an absolute path, or a bare name looked up in
  // the system's own program folders (never in the caller's PATH).
  virtual TProcessResult Run(const std::vector<std::string>& argv) = 0;
};

class TExecRunner : public IProcessRunner {
 public:
  TProcessResult Run(const std::vector<std::string>& argv) override;
};

// The process-wide real runner.
IProcessRunner& ProcessRunner();

}  // namespace halvex
