// Programs started by the reader on Windows: those it reads from, and the
// shell commands that the watch runs.
#include <algorithm>
#include <string>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/reader_parts.h"
#include "platform/watch_portable.h"
#include "platform/win32_handle.h"
#include "platform/win32_reader.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr std::size_t kErrorKept = 64 * 1024;

// One argument quoted so that the C runtime's splitting gives it back.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a mark are doubled and one more escapes the mark, so a single backslash
      // before it is written as 1 * 2 + 1 = 3.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Bytes waiting in a pipe; false once it is closed.
bool Waiting(HANDLE pipe, DWORD& available) {
  available = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != 0;
}

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(HANDLE process, HANDLE job, HANDLE output, HANDLE error)
      : process_(process), job_(job), output_(output), error_(error) {}

  ~Win32ChildProcess() override {
    // Closing the job ends the program and every process it started.
    if (job_.Valid()) TerminateJobObject(job_.Get(), 1);
    if (process_.Valid()) TerminateProcess(process_.Get(), 1);
  }

  ChildRead Read(std::string& output, std::chrono::milliseconds timeout) noexcept override {
    if (!output_.Valid()) return ChildRead::Ended;
    // Anonymous pipes have no waits with a timeout, so they are looked at
    // every few milliseconds.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    while (true) {
      // Drained on every round, since a child blocked on a full error pipe would neither write nor
      // close its output.
      DrainError();
      DWORD available = 0;
      if (!Waiting(output_.Get(), available)) {
        output_.Close();
        // Output may close before the last error text arrives, so up to 50 rounds of 20 ms, about
        // a second, are allowed for it. The limit matters when another process still holds the
        // error pipe open.
        for (int round = 0; round < 50 && error_.Valid(); ++round) {
          DrainError();
          if (error_.Valid()) Sleep(20);
        }
        return ChildRead::Ended;
      }
      if (available > 0) {
        char buffer[65536];
        DWORD got = 0;
        // Asking for no more than is waiting keeps ReadFile from blocking past the timeout.
        const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (ReadFile(output_.Get(), buffer, wanted, &got, nullptr) && got > 0) {
          output.append(buffer, got);
          return ChildRead::Data;
        }
      }
      // Checked after the look at the pipe, so a timeout of 0 still fetches waiting data and
      // returns without sleeping here.
      if (GetTickCount64() >= end) return ChildRead::Timeout;
      Sleep(10);
    }
  }

  const std::string& ErrorOutput() const noexcept override { return errorText_; }

  int Wait() noexcept override {
    if (!process_.Valid()) return status_;
    WaitForSingleObject(process_.Get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.Get(), &code);
    status_ = static_cast<int>(code);
    // With the handle closed, later calls return the kept status and the destructor skips
    // TerminateProcess.
    process_.Close();
    return status_;
  }

 private:
  void DrainError() noexcept {
    if (!error_.Valid()) return;
    DWORD available = 0;
    if (!Waiting(error_.Get(), available)) {
      error_.Close();
      return;
    }
    while (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(error_.Get(), buffer, std::min<DWORD>(available, sizeof buffer), &got,
                    nullptr) ||
          got == 0) {
        return;
      }
      available -= got;
      // Past the limit, bytes are still read but dropped, so that the child is not blocked: with
      // 65000 kept and 4096 read, room is 536 and 3560 are lost.
      const std::size_t room = kErrorKept - std::min(kErrorKept, errorText_.size());
      errorText_.append(buffer, std::min<std::size_t>(room, got));
    }
  }

  Handle process_;
  Handle job_;
  Handle output_;
  Handle error_;
  int status_ = -1;
  std::string errorText_;
};

// Windows waits take no descriptors: the watch looks for news itself.
class NoWakeSignal final : public WakeSignal {
 public:
  int Descriptor() const noexcept override { return -1; }
  void Raise() noexcept override {}
  void Clear() noexcept override {}
};

// A started command, known by its process handle.
class Win32Command final : public StartedCommand {
 public:
  explicit Win32Command(HANDLE process) : process_(process) {}
  bool Ended() noexcept override { return WaitForSingleObject(process_.Get(), 0) != WAIT_TIMEOUT; }

 private:
  Handle process_;
};

}  // namespace

std::unique_ptr<WakeSignal> MakeWakeSignal() { return std::make_unique<NoWakeSignal>(); }

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& words,
                                                bool terminal) {
  if (words.empty()) throw Failure(FailureKind::Other, "no command to start");
  std::wstring line;
  for (const std::string& word : words) {
    if (!line.empty()) line.push_back(L' ');
    line += QuotedArgument(Wide(word));
  }
  // The child's ends are handed over by StartWithStandardHandles; none of
  // these handles is inheritable itself.
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  HANDLE errorRead = nullptr;
  HANDLE errorWrite = nullptr;
  if (!terminal) {
    if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0)) {
      throw Failure(FailureKind::Io, "cannot make a pipe");
    }
    if (!CreatePipe(&errorRead, &errorWrite, nullptr, 0)) {
      CloseHandle(outputRead);
      CloseHandle(outputWrite);
      throw Failure(FailureKind::Io, "cannot make a pipe");
    }
  }
  Handle output(outputRead);
  Handle error(errorRead);
  // This process's copies of the write ends must close when the function returns; while one stays
  // open, the pipe does not count as closed and Read cannot give Ended.
  Handle childOutput(outputWrite);
  Handle childError(errorWrite);
  // Reading from NUL gives end of file at once, so a child that reads its input does not wait.
  Handle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.Valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION process{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Suspended until it is in the job, so that it cannot start a process outside the job first.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  bool started = false;
  if (terminal) {
    // The program shares this one's console and standard streams.
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                             &startup, &process) != 0;
  } else {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.Get();
    startup.hStdOutput = childOutput.Get();
    startup.hStdError = childError.Get();
    started = StartWithStandardHandles(nullptr, line.data(), flags, nullptr, startup, process);
  }
  if (!started) throw Failure(FailureKind::Other, "cannot start '" + words.front() + "'");
  if (job.Valid()) AssignProcessToJobObject(job.Get(), process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return std::make_unique<Win32ChildProcess>(process.hProcess, job.Release(), output.Release(),
                                             error.Release());
}

std::unique_ptr<StartedCommand> StartShell(const std::string& command,
                                           const std::vector<EnvironmentEntry>& extra,
                                           CommandOutput output) {
  // The environment block: the inherited variables without those that
  // the change sets, then the change's own. Names compare without case.
  std::vector<std::wstring_view> inherited;
  std::vector<std::pair<std::wstring, std::wstring>> own;
  for (const auto& [name, value] : extra) own.emplace_back(Wide(name), Wide(value));
  wchar_t* const strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    inherited.emplace_back(entry);
  }
  std::wstring block;
  for (const std::wstring& entry : MergeEnvironment(inherited, own, SameNameCaseless)) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (strings != nullptr) FreeEnvironmentStringsW(strings);

  // The system shell, with delayed expansion on, so that the command can
  // use the values as !NAME!: they are put in after the line is parsed.
  wchar_t shell[MAX_PATH] = L"";
  const DWORD length = GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH);
  std::wstring program = length > 0 && length < MAX_PATH ? shell : L"cmd.exe";
  std::wstring line = L"\"" + program + L"\" /d /v:on /s /c \"" + Wide(command) + L"\"";

  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null.Get();
  const bool quiet = output == CommandOutput::Discard;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdOutput = quiet                              ? null.Get()
                       : output == CommandOutput::ToError ? error
                                                          : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = quiet ? null.Get() : error;
  PROCESS_INFORMATION process{};
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (quiet ? CREATE_NO_WINDOW : 0);
  if (!StartWithStandardHandles(program.c_str(), line.data(), flags, block.data(), startup,
                                process)) {
    ThrowReaderError(GetLastError(), "cannot start", command);
  }
  CloseHandle(process.hThread);
  return std::make_unique<Win32Command>(process.hProcess);
}

}  // namespace platform
