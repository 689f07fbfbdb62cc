// Programs that the reader starts and reads from: ssh to other machines,
// and the tools that the watch asks without waiting for them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What one Read of a child's output gave.
enum class ChildRead {
  Data,     // more bytes of standard output arrived
  Timeout,  // nothing new within the time given
  Ended,    // its standard output is closed (and its standard error read)
};

// A program started without a shell, its standard input empty and its
// standard output and error read through pipes; or, with the terminal
// handed over, sharing this program's standard streams. The destructor
// ends the program if it still runs and reaps it. On POSIX a program
// without the terminal leads a process group of its own, and whatever it
// started there (an ssh ProxyCommand, say) ends with it: the destructor
// ends the whole group, and Wait ends what is left in it once the program
// has ended.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits at most `timeout` for standard output and appends what arrived,
  // reading standard error on the way. Never throws.
  virtual ChildRead Read(std::string& output, std::chrono::milliseconds timeout) noexcept = 0;
  // Like Read, but also returns Timeout as soon as `wake` (a WakeSignal's
  // descriptor, or -1) is readable, so that another thread can end a long
  // wait. Where descriptors cannot be waited on (a WakeSignal there has
  // none), it waits as Read does. Never throws.
  virtual ChildRead ReadOrWake(std::string& output, std::chrono::milliseconds timeout,
                               int wake) noexcept {
    static_cast<void>(wake);
    return Read(output, timeout);
  }
  // The start of what the program wrote to standard error so far (at most
  // 64 KiB).
  virtual const std::string& ErrorOutput() const noexcept = 0;
  // A POSIX descriptor that is readable when output (or its end) waits, to
  // wake a wait elsewhere (Watch::WakeOnInputs); -1 on Windows and once the
  // output has ended.
  virtual int OutputDescriptor() const noexcept { return -1; }
  // Waits for the program to end and returns its exit status (128 + the
  // signal's number when a signal ended it). Never throws.
  virtual int Wait() noexcept = 0;
  // The exit status when the program has ended, nullopt while it runs;
  // never waits where the platform can tell (POSIX), else waits as Wait
  // does. Never throws.
  virtual std::optional<int> TryWait() noexcept { return Wait(); }
};

// How a program awaited beside other work ended.
enum class ChildEnd {
  Running,   // not yet
  Exited,    // it ended by itself: see exitCode
  TimedOut,  // it was still running at its deadline and was ended then
};

struct ChildResult {
  ChildEnd end = ChildEnd::Running;
  int exitCode = -1;
  std::string output;  // at most the limit given, the rest dropped
  std::string error;   // the start of its standard error
};

// A started program that a loop awaits beside everything else: each Poll
// takes what has arrived without waiting, and a program still running at
// its deadline is ended (killed and reaped). Its output descriptor wakes
// the loop (Watch::WakeOnInputs) while output may come; once the output
// has ended, the program's exit wakes it (Wake::Ended on POSIX).
class PendingChild {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  PendingChild(std::unique_ptr<ChildProcess> child, TimePoint deadline,
               std::size_t outputLimit = 64 * 1024);
  PendingChild(const PendingChild&) = delete;
  PendingChild& operator=(const PendingChild&) = delete;
  ~PendingChild();
  // Takes what the program has written and whether it has ended, ending
  // it once `now` has reached the deadline. True once the result is
  // final. Never waits or throws.
  bool Poll(TimePoint now) noexcept;
  // The descriptor to wake on while the output runs, or -1.
  int WakeDescriptor() const noexcept;
  TimePoint Deadline() const noexcept { return deadline_; }
  const ChildResult& Result() const noexcept { return result_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  TimePoint deadline_;
  std::size_t outputLimit_;
  bool outputEnded_ = false;
  ChildResult result_;
};

// A flag that other threads raise and that a watch can wait on: on POSIX
// the read end of a pipe, readable while the flag is up. Where there is no
// such descriptor, Descriptor() is -1 and the waiter must look itself.
class WakeSignal {
 public:
  virtual ~WakeSignal() = default;
  virtual int Descriptor() const noexcept = 0;
  // Raises the flag; callable from any thread. Never fails.
  virtual void Raise() noexcept = 0;
  // Lowers it. Never fails.
  virtual void Clear() noexcept = 0;
};

// A new wake signal; never fails (without a pipe, its descriptor is -1).
std::unique_ptr<WakeSignal> MakeWakeSignal();

// Starts `words` (the program is looked up in PATH when it names no
// folder). With `terminal`, the program shares this one's standard input,
// output and error, and Read returns Ended at once. Throws
// platform::Failure when it cannot be started.
std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& words,
                                                bool terminal);

}  // namespace platform
