// Child processes started from an argument vector, never through a shell,
// with optional pipes to their standard input and output. Their standard
// error goes to an unnamed temporary file, so a chatty child never blocks
// and its last words can be quoted in messages. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is terminated and waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  struct Options {
    bool pipeStdin = false;   // else /dev/null
    bool pipeStdout = false;  // else captured like standard error
    // "NAME=value" entries for the child instead of ours; empty: ours.
    std::vector<std::string> environment;
  };
  // Starts argv[0], looked up on PATH. False with a reason; a program that
  // is not there gives "NAME not found on PATH".
  bool Start(const std::vector<std::string>& argv, const Options& options, std::string* error);

  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  void CloseStdin();
  void CloseStdout();
  // Asks the child to stop (SIGTERM).
  void Terminate();
  // Sends the child `signalNumber`.
  void Signal(int signalNumber);
  // Stops the child at once (SIGKILL).
  void Kill();
  // Waits for the child; its exit status, or 128 + the signal that ended it.
  // With `stop`, asks it every 20 ms and ends the child once it says so.
  int Wait(bool (*stop)() = nullptr);
  // Waits at most `limit`; false while the child still runs.
  bool WaitFor(std::chrono::milliseconds limit, int* status);
  bool running() const { return pid_ > 0; }
  // The most memory the child had resident, in KiB, once it has ended (-1
  // before).
  int64_t peakResidentKb() const { return peakResidentKb_; }

  // What the child wrote to its standard error (and to its standard output
  // when that was not piped), once it has ended.
  std::string ErrorText() const;
  std::string OutputText() const;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int errorFile_ = -1;
  int outputFile_ = -1;
  int status_ = -1;
  int64_t peakResidentKb_ = -1;
};

// Runs a program to its end, capturing what it prints.
struct CapturedRun {
  bool started = false;
  std::string startError;
  int status = -1;
  int64_t peakResidentKb = -1;  // the program's own, not its children's
  std::string out;
  std::string err;
};
CapturedRun RunCaptured(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment = {});

// The last non-empty line of `text`, without its line end.
std::string LastLine(const std::string& text);

// Our environment with `name` set to `value`, for Options::environment.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value);
