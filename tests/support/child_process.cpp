/*
 * Starts a program with posix_spawnp and wires its standard input and output to pipes, /dev/null
 * or unlinked scratch files. It then reaps the child with wait4, keeping its exit status and peak
 * memory. Start must come first, and the object owns the pipe ends it leaves in stdin_ and
 * stdout_. Wait and WaitFor end the same way: pid_ drops to -1 and status_ keeps the result, which
 * later calls return without waiting again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Requested pipe capacity of 1 MiB; the kernel may refuse or cap it.
constexpr int kPipeBytes = 1 << 20;

// An unnamed file for a child's output: created and unlinked at once.
int OpenScratchFile() {
  // An empty TMPDIR counts as unset and falls back to /tmp.
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder ? folder : "/tmp") + "/vfhost-child-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  // Unlinking at once leaves the file reachable only through its descriptors, so it vanishes when
  // the last one closes; failure returns -1.
  if (fd >= 0) unlink(name.data());
  return fd;
}

std::string ReadScratchFile(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  // pread from offset 0 leaves the shared file position alone, so the text can be read any number
  // of times.
  off_t at = 0;
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
    text.append(buffer, size_t(got));
  return text;
}

// A wait status as a shell reports it: the exit code, or 128 + the signal.
int ExitStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // For example, a child ended by SIGKILL (9) gives 137.
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// Resetting to -1 makes a second close of the same slot do nothing.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Owns the attribute and file-action objects for one spawn and destroys them on every return path
// of Start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // We ignore SIGPIPE to notice a dead reader as EPIPE; the child must not
    // inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

ChildProcess::~ChildProcess() {
  // Our pipe ends close first, so a reading child sees end of file before it is asked to stop.
  CloseStdin();
  CloseStdout();
  if (pid_ > 0) {
    Terminate();
    Wait();
  }
  CloseFd(&errorFile_);
  CloseFd(&outputFile_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Options& options,
                         std::string* error) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  errorFile_ = OpenScratchFile();
  if (!options.pipeStdout) outputFile_ = OpenScratchFile();
  // Failure reports errno of the failing call and closes any pipe ends opened; the scratch files
  // stay in their members for the destructor.
  if (errorFile_ < 0 || (!options.pipeStdout && outputFile_ < 0) ||
      (options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0)) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(errno);
    for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1]}) CloseFd(fd);
    return false;
  }
  // Frames are megabytes: larger pipes mean fewer switches between us and
  // the child. Where the system refuses, the default size does.
#ifdef F_SETPIPE_SZ
  if (options.pipeStdin) fcntl(inPipe[1], F_SETPIPE_SZ, kPipeBytes);
  if (options.pipeStdout) fcntl(outPipe[0], F_SETPIPE_SZ, kPipeBytes);
#endif
  SpawnSetup setup;
  if (options.pipeStdin)
    posix_spawn_file_actions_adddup2(&setup.actions, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // The child's fds 0, 1 and 2 come from dup2 without O_CLOEXEC, so only they survive exec; the
  // O_CLOEXEC originals close.
  posix_spawn_file_actions_adddup2(&setup.actions, options.pipeStdout ? outPipe[1] : outputFile_,
                                   1);
  posix_spawn_file_actions_adddup2(&setup.actions, errorFile_, 2);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : options.environment)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // An empty list hands the child our own environment.
  char** envp = options.environment.empty() ? environ : env.data();

  const int failed =
      posix_spawnp(&pid_, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), envp);
  // The child's ends close in the parent either way, so each side sees end of file once the other
  // closes.
  CloseFd(&inPipe[0]);
  CloseFd(&outPipe[1]);
  // posix_spawnp returns the error number instead of setting errno.
  if (failed != 0) {
    pid_ = -1;
    CloseFd(&inPipe[1]);
    CloseFd(&outPipe[0]);
    *error = failed == ENOENT ? argv[0] + " not found on PATH"
                              : "cannot start " + argv[0] + ": " + std::strerror(failed);
    return false;
  }
  // Without a requested pipe these stay -1.
  stdin_ = inPipe[1];
  stdout_ = outPipe[0];
  return true;
}

void ChildProcess::CloseStdin() { CloseFd(&stdin_); }
void ChildProcess::CloseStdout() { CloseFd(&stdout_); }

void ChildProcess::Terminate() { Signal(SIGTERM); }

void ChildProcess::Signal(int signalNumber) {
  if (pid_ > 0) kill(pid_, signalNumber);
}

void ChildProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

bool ChildProcess::WaitFor(std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int raw = 0;
    struct rusage usage {};
    const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
    if (done == pid_) peakResidentKb_ = usage.ru_maxrss;
    // EINTR retries; any other error ends the wait as if the child were gone.
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      status_ = ExitStatus(raw);
      break;
    }
    // The deadline is checked after a poll, so a zero limit still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(20000);
  }
  *status = status_;
  return true;
}

int ChildProcess::Wait(bool (*stop)()) {
  if (pid_ <= 0) return status_;
  int raw = 0;
  for (bool stopping = false;;) {
    // stop is asked once per 20 ms poll until it answers true; then SIGTERM goes out and wait4
    // blocks.
    if (stop != nullptr && !stopping && stop()) {
      Terminate();
      stopping = true;
    }
    struct rusage usage {};
    const pid_t done = wait4(pid_, &raw, stop != nullptr && !stopping ? WNOHANG : 0, &usage);
    if (done == pid_) {
      peakResidentKb_ = usage.ru_maxrss;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    // Only a non-blocking poll that found the child running sleeps.
    if (done == 0) usleep(20000);
  }
  pid_ = -1;
  status_ = ExitStatus(raw);
  return status_;
}

std::string ChildProcess::ErrorText() const { return ReadScratchFile(errorFile_); }
std::string ChildProcess::OutputText() const { return ReadScratchFile(outputFile_); }

std::string LastLine(const std::string& text) {
  // Trailing blanks are skipped first: "a\nb \n\n" gives end 2 and newline 1, so "b"; all-blank
  // text gives "".
  const size_t end = text.find_last_not_of(" \r\n\t");
  if (end == std::string::npos) return "";
  const size_t newline = text.find_last_of('\n', end);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

CapturedRun RunCaptured(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment) {
  CapturedRun run;
  // Default options: input from /dev/null, output into a scratch file read back after the child
  // ends.
  ChildProcess child;
  ChildProcess::Options options;
  options.environment = environment;
  run.started = child.Start(argv, options, &run.startError);
  // A failed start leaves status at -1 and both texts empty.
  if (!run.started) return run;
  run.status = child.Wait();
  run.peakResidentKb = child.peakResidentKb();
  run.out = child.OutputText();
  run.err = child.ErrorText();
  return run;
}

std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> environment;
  // Matching on "NAME=" drops only that exact variable, so NAME2 stays; the new entry goes last.
  const std::string prefix = name + "=";
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.push_back(*entry);
  environment.push_back(prefix + value);
  return environment;
}
