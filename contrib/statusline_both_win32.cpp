// statusline-both.exe: a Windows status line command that feeds the host's
// status line input both to `lanternfly-indicators statusline` and to
// another status line program, and prints what the other program prints.
//
//   statusline-both.exe OTHER-PROGRAM [ARGUMENT...]
//
// The input is read whole first, and each program gets the same bytes on
// its standard input through a pipe of its own. So the usage snapshot is
// written even when the other program never reads its input, and the other
// program sees the input exactly as the host sent it. The rest of the
// command line after this program's name is the other program's command
// line, unchanged. The exit status is the other program's: 127 when it
// cannot be started, 2 when none is given.
//
// lanternfly-indicators.exe is taken from the folder of this program when
// it is there, else from Path (never from the current folder).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kCannotStart = 127;
constexpr DWORD kUsage = 2;
constexpr std::wstring_view kIndicators = L"lanternfly-indicators.exe";

void WriteError(std::wstring_view text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Standard input up to its end; a closed or failing input ends it early.
std::string ReadAllInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// The command line after the program's own name, as CommandLineToArgvW
// splits off the first argument.
std::wstring RestOfCommandLine() {
  std::wstring_view line = GetCommandLineW();
  std::size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring_view::npos ? line.size() : at + 1;
  } else {
    while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
  return std::wstring(line.substr(at));
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// lanternfly-indicators.exe beside this program, else the first on Path;
// empty when there is none.
std::wstring FindIndicators() {
  std::wstring own(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (length == 0) {
      own.clear();
      break;
    }
    if (length < own.size()) {
      own.resize(length);
      break;
    }
    own.resize(own.size() * 2);
  }
  const std::size_t slash = own.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    std::wstring beside = own.substr(0, slash + 1) + std::wstring(kIndicators);
    if (IsFile(beside)) return beside;
  }
  const DWORD pathLength = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (pathLength == 0) return {};
  std::wstring path(pathLength, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), pathLength));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = SearchPathW(path.c_str(), std::wstring(kIndicators).c_str(), nullptr,
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE InheritableStandard(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Runs one command line with `input` on its standard input and this
// process's output and error streams; returns its exit status, or
// kCannotStart with `error` set to the system's code.
DWORD RunWithInput(std::wstring commandLine, const std::string& input, DWORD& error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    error = GetLastError();
    return kCannotStart;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE output = InheritableStandard(STD_OUTPUT_HANDLE);
  HANDLE errors = InheritableStandard(STD_ERROR_HANDLE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  error = started ? 0 : GetLastError();
  CloseHandle(readEnd);
  if (output != nullptr) CloseHandle(output);
  if (errors != nullptr) CloseHandle(errors);
  if (!started) {
    CloseHandle(writeEnd);
    return kCannotStart;
  }
  CloseHandle(process.hThread);

  // A program that exits without reading breaks the pipe; that only ends the writing.
  std::size_t sent = 0;
  while (sent < input.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - sent, 1 << 20));
    if (!WriteFile(writeEnd, input.data() + sent, chunk, &written, nullptr)) break;
    sent += written;
  }
  CloseHandle(writeEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

}  // namespace

int main() {
  const std::wstring other = RestOfCommandLine();
  if (other.empty()) {
    WriteError(L"usage: statusline-both.exe OTHER-PROGRAM [ARGUMENT...]\r\n");
    return static_cast<int>(kUsage);
  }
  const std::string input = ReadAllInput();

  DWORD error = 0;
  const std::wstring indicators = FindIndicators();
  if (!indicators.empty()) {
    RunWithInput(L"\"" + indicators + L"\" statusline", input, error);
  }
  const DWORD status = RunWithInput(other, input, error);
  if (error != 0) {
    WriteError(L"statusline-both: cannot run " + other + L": error " + std::to_wstring(error) +
               L"\r\n");
  }
  return static_cast<int>(status);
}
