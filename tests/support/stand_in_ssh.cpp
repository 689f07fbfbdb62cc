// stand_in_ssh: a stand-in for the system's ssh.exe and for the machines it
// reaches, for the tests of the Windows reader's hosts under wine.
//
// As ssh, `stand_in_ssh OPTIONS -- DEST WORDS...` answers from FOLDER, the
// folder that LANTERNFLY_STAND_IN_HOSTS names. When a host for DEST runs
// (FOLDER\DEST.pipe names its pipe), the words run there and their output
// is passed through until it ends, as over a connection. Otherwise the
// words are recorded in FOLDER\DEST.words and FOLDER\DEST.json is printed
// as the host's answer: DEST "refused" fails as an unreachable host does,
// a DEST without a file as a host without the reader. A call without
// BatchMode and "--" fails as a prompting ssh would.
//
// As a host, `stand_in_ssh --host DEST`, started with the profile of that
// machine, serves one connection after another on a pipe of its own and
// writes the pipe's name to FOLDER\DEST.pipe once it listens. Each
// connection's words run as a login runs them, "lanternfly-sessions" being
// the reader that LANTERNFLY_STAND_IN_READER names, with the connection as
// their standard output; the host keeps no end of it. When they have ended,
// "WORDS: exit CODE" is appended to FOLDER\DEST.ended. When FOLDER\DEST.drop
// appears, the ssh of every running watch (words with --watch) is killed,
// as a dropped connection ends it, and the file is removed. The host runs
// until it is killed. (Under wine a program's profile follows the user
// name that it was started with from Linux, which a Windows parent cannot
// change for its child: so the host is a process of its own.)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A command that ran on the host for one connection.
struct Login {
  HANDLE process;
  DWORD client;  // the process id of the ssh that asked
  std::string words;
  bool watch;
};

std::mutex gLock;
std::vector<Login> gLogins;

bool WriteAll(HANDLE handle, const char* bytes, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, size, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// One argument quoted so that the C runtime's splitting gives it back.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The ssh side: sends the words, one a line and an empty line after them,
// then passes on what the host's command writes until the host closes it.
int Connect(const std::string& destination, const std::string& pipeName,
            const std::vector<std::string>& words) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY) break;
    if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeA(pipeName.c_str(), 1000);
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "ssh: connect to host %s port 22: Connection refused\n",
                 destination.c_str());
    return 255;
  }
  std::string request;
  for (const std::string& word : words) request += word + "\n";
  request += "\n";
  if (!WriteAll(pipe, request.data(), static_cast<DWORD>(request.size()))) return 255;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    // The host's command has ended, or the host has gone.
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) return 0;
    if (!WriteAll(output, buffer, got)) return 255;
  }
}

// The host side of one connection: reads the words and starts them with
// the connection as their standard output.
void Serve(HANDLE pipe, const std::string& reader) {
  std::string request;
  while (request.size() < 65536 && request.find("\n\n") == std::string::npos && request != "\n") {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) break;
    request.append(buffer, got);
  }
  std::vector<std::string> words;
  for (std::size_t start = 0, end;
       (end = request.find('\n', start)) != std::string::npos && end > start; start = end + 1) {
    words.push_back(request.substr(start, end - start));
  }
  ULONG client = 0;
  if (words.empty() || !GetNamedPipeClientProcessId(pipe, &client)) {
    CloseHandle(pipe);
    return;
  }
  std::string line = Quoted(words.front() == "lanternfly-sessions" ? reader : words.front());
  std::string shown = words.front();
  bool watch = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    line += " " + Quoted(words[i]);
    shown += " " + words[i];
    if (words[i] == "--watch") watch = true;
  }
  // Only this connection's end and the null device are inherited, so that
  // no other connection stays open in the command.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE output = nullptr;
  DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &output, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  CloseHandle(pipe);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = output;
  startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process) != 0;
  CloseHandle(output);
  CloseHandle(null);
  if (!started) return;
  CloseHandle(process.hThread);
  std::lock_guard<std::mutex> lock(gLock);
  gLogins.push_back({process.hProcess, client, shown, watch});
}

// Every 50 ms: notes the commands that have ended, and drops the watches'
// connections once the drop file is there.
void Oversee(const std::string& base) {
  for (;;) {
    Sleep(50);
    std::lock_guard<std::mutex> lock(gLock);
    for (auto it = gLogins.begin(); it != gLogins.end();) {
      if (WaitForSingleObject(it->process, 0) != WAIT_OBJECT_0) {
        ++it;
        continue;
      }
      DWORD code = 0;
      GetExitCodeProcess(it->process, &code);
      std::ofstream(base + ".ended", std::ios::binary | std::ios::app)
          << it->words << ": exit " << code << "\n";
      CloseHandle(it->process);
      it = gLogins.erase(it);
    }
    const std::string drop = base + ".drop";
    if (GetFileAttributesA(drop.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    for (const Login& login : gLogins) {
      if (!login.watch) continue;
      const HANDLE ssh = OpenProcess(PROCESS_TERMINATE, FALSE, login.client);
      if (ssh == nullptr) continue;
      TerminateProcess(ssh, 255);
      CloseHandle(ssh);
    }
    DeleteFileA(drop.c_str());
  }
}

int Host(const std::string& base, const std::string& destination) {
  const char* reader = std::getenv("LANTERNFLY_STAND_IN_READER");
  if (reader == nullptr) return 254;
  const std::string name = "\\\\.\\pipe\\lanternfly-stand-in-" +
                           std::to_string(GetCurrentProcessId()) + "-" + destination;
  std::thread(Oversee, base).detach();
  for (bool announced = false;;) {
    const HANDLE pipe =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 3;
    if (!announced) {
      // Written whole under another name first, so that whoever finds the
      // file finds all of it.
      std::ofstream(base + ".pipe.new", std::ios::binary) << name;
      MoveFileExA((base + ".pipe.new").c_str(), (base + ".pipe").c_str(),
                  MOVEFILE_REPLACE_EXISTING);
      announced = true;
    }
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    Serve(pipe, reader);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("LANTERNFLY_STAND_IN_HOSTS");
  if (folder == nullptr) return 254;
  if (argc == 3 && std::string(argv[1]) == "--host") {
    return Host(std::string(folder) + "\\" + argv[2], argv[2]);
  }
  bool batch = false;
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) {
    if (std::string(argv[at]) == "BatchMode=yes") batch = true;
  }
  if (!batch || at + 1 >= argc) {
    std::fputs("stand-in ssh: would prompt\n", stderr);
    return 255;
  }
  const std::string destination = argv[at + 1];
  const std::string base = std::string(folder) + "\\" + destination;
  const std::vector<std::string> words(argv + at + 2, argv + argc);
  std::ifstream pipeName(base + ".pipe", std::ios::binary);
  if (pipeName) {
    const std::string name((std::istreambuf_iterator<char>(pipeName)), {});
    return Connect(destination, name, words);
  }
  {
    std::ofstream recorded(base + ".words", std::ios::binary);
    for (const std::string& word : words) recorded << word << "\n";
  }
  if (destination == "refused") {
    std::fputs("ssh: connect to host refused port 22: Connection refused\n", stderr);
    return 255;
  }
  std::ifstream answer(base + ".json", std::ios::binary);
  if (!answer) {
    std::fputs("sh: 1: lanternfly-sessions: not found\n", stderr);
    return 127;
  }
  const std::string text((std::istreambuf_iterator<char>(answer)), {});
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
