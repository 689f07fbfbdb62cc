/*
 * Runs a private sshd as a child process, with its keys and settings in the rig's temporary
 * folder. The constructor checks the tools and makes the host key, AddMachine and AddUnreachable
 * collect aliases, and Start turns these into key, client and server files, forks sshd and waits
 * for its port. All machines share that port: the alias selects a key, and the key's forced
 * command receives the machine's name. A missing tool or a failed key is recorded in missing_,
 * which makes Start return false.
 */
#include "support/sessions/ssh_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/run_executable.h"

namespace sessions_e2e {

namespace {

namespace fs = std::filesystem;

// An absolute path, because sshd refuses to start when it is called by a relative one.
constexpr const char* kSshd = "/usr/sbin/sshd";

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Searches fixed folders instead of PATH and returns an empty string when none of them has the
// program.
std::string Which(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (Executable(path)) return path;
  }
  return "";
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the permissions change.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Runs a command to its end with its output discarded; true on exit 0.
bool RunQuietly(std::vector<std::string> words) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv does not search PATH, so the first word must be a full path, as Which returns it.
    std::vector<char*> argv = e2e::Pointers(words);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before the child has
  // ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed, and so does the 127 from an exec that did not
  // work.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets the kernel pick the port by binding to port 0, then reads the number back with getsockname.
// The socket is closed before returning so that sshd can bind the number itself. The result is 0
// when either call fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Connects and hangs up at once, which shows that something listens without any SSH exchange.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Asks the password database instead of the environment, because ssh has to log in as an account
// sshd can look up.
std::string UserName() {
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return "root";
}

}  // namespace

SshRig::SshRig() {
  for (const std::string& needed : {std::string(kSshd), Which("ssh"), Which("ssh-keygen")}) {
    if (needed.empty() || !Executable(needed)) {
      missing_ =
          "openssh-server and openssh-client are needed (apt-get install openssh-server "
          "openssh-client)";
      return;
    }
  }
  fs::create_directories(fs::path(Folder()) / "bin");
  const fs::path remoteReader = fs::path(Folder()) / "bin" / "lanternfly-sessions";
#ifdef LANTERNFLY_EMULATOR
  // A cross-built reader runs on the "remote" machine under the same
  // emulator as everywhere else in the tests.
  WriteFile(remoteReader,
            std::string("#!/bin/sh\nexec '") + LANTERNFLY_EMULATOR + "' '" +
                LANTERNFLY_SESSIONS_EXECUTABLE + "' \"$@\"\n",
            fs::perms::owner_all);
#else
  // The forced command puts this bin folder first in PATH, so the bare name lanternfly-sessions
  // finds the reader under test.
  fs::create_symlink(LANTERNFLY_SESSIONS_EXECUTABLE, remoteReader);
#endif
  if (!RunQuietly(
          {Which("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", Folder() + "/host_key"})) {
    missing_ = "ssh-keygen cannot make a host key";
  }
}

SshRig::~SshRig() {
  // pid_ is positive only while there is a child to stop. Calling kill with -1 would signal every
  // process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Reaps sshd before the members, the temporary folder among them, are destroyed.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The name becomes a folder, an ssh alias and an unquoted word in the forced command, so it must
// be plain, without spaces or slashes.
void SshRig::AddMachine(const std::string& name, const std::string& prelude) {
  const fs::path machine = fs::path(Folder()) / "machines" / name;
  fs::create_directories(machine / "home");
  // Written even for an empty prelude, since the forced command sources this file unconditionally.
  WriteFile(machine / "prelude", prelude + "\n", fs::perms::owner_read | fs::perms::owner_write);
  if (!RunQuietly({Which("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f",
                   (machine / "key").string()})) {
    missing_ = "ssh-keygen cannot make a key";
  }
  machines_.push_back(name);
}

void SshRig::AddUnreachable(const std::string& name) { unreachable_.push_back(name); }

std::string SshRig::Home(const std::string& name) const {
  return (fs::path(Folder()) / "machines" / name / "home").string();
}

std::string SshRig::SshCommand() const { return Which("ssh") + " -F " + Folder() + "/ssh_config"; }

std::string SshRig::Log() const { return e2e::ReadAll(fs::path(Folder()) / "sshd.log"); }

// Call this once: a second successful run would overwrite pid_ and lose track of the first sshd.
bool SshRig::Start() {
  if (!missing_.empty()) return false;
  const fs::path folder(Folder());
  // The forced command of every key: the machine's HOME and PATH, its
  // prelude, then the requested command through the shell.
  WriteFile(folder / "forced.sh",
            "#!/bin/sh\n"
            "machine=\"" +
                Folder() +
                "/machines/$1\"\n"
                "export HOME=\"$machine/home\"\n"
                "export PATH=\"" +
                Folder() +
                "/bin:/usr/bin:/bin\"\n"
                "export LC_ALL=C\n"
                ". \"$machine/prelude\"\n"
                "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n",
            fs::perms::owner_all);
  std::string authorized;
  std::string config;
  const int port = FreePort();
  for (const std::string& name : machines_) {
    const fs::path key = folder / "machines" / name / "key";
    std::string publicKey = e2e::ReadAll(key.string() + ".pub");
    authorized += "command=\"" + Folder() + "/forced.sh " + name +
                  "\",no-port-forwarding,no-agent-forwarding,no-X11-forwarding " + publicKey;
    // IdentitiesOnly keeps ssh from offering other keys, one of which could select a different
    // machine or none.
    config += "Host " + name + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
              "\n  User " + UserName() + "\n  IdentityFile " + key.string() +
              "\n  IdentitiesOnly yes\n";
  }
  for (const std::string& name : unreachable_) {
    config +=
        "Host " + name + "\n  HostName 127.0.0.1\n  Port " + std::to_string(FreePort()) + "\n";
  }
  // ssh keeps the first value it finds for an option, so the general block comes after the
  // aliases. The host key is new for each rig, so it is neither checked nor remembered.
  config +=
      "Host *\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
      "  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n  IdentityAgent none\n";
  WriteFile(folder / "authorized_keys", authorized, fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(folder / "ssh_config", config, fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(folder / "sshd_config",
            "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " + Folder() +
                "/host_key\nPidFile " + Folder() + "/sshd.pid\nAuthorizedKeysFile " + Folder() +
                "/authorized_keys\n"
                // The rig's files live below the world-writable temporary
                // folder, which StrictModes would refuse.
                "StrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "UsePAM no\nPermitRootLogin prohibit-password\nPrintMotd no\n"
                "MaxStartups 64\nMaxSessions 64\nLogLevel ERROR\n"
                // sshd runs the forced command through the user's login
                // shell, and bash then reads ~/.bashrc: an empty home keeps
                // the user's start-up files (slow, or waiting on a lock)
                // out of every connection.
                "SetEnv HOME=" +
                Folder() + "/shell-home\n",
            fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(folder / "shell-home");
  // Run as root, sshd needs its privilege separation folder.
  if (::geteuid() == 0) {
    // An error here is not fatal in itself: if sshd cannot do without the folder, it exits and the
    // loop below reports its log.
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    ::chmod("/run/sshd", 0755);
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int log = ::open((Folder() + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // With -D sshd stays in the foreground, so pid_ remains the server's own process for waitpid
    // and kill. With -e it logs to standard error, which now leads to sshd.log.
    const std::string configPath = Folder() + "/sshd_config";
    ::execl(kSshd, kSshd, "-D", "-e", "-f", configPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  port_ = port;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // Looking for an exit first reports a rejected configuration or a taken port right away
    // instead of after ten seconds. The process is reaped by this call, so pid_ is cleared to keep
    // the destructor from signalling a reused number.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      missing_ = "sshd did not start: " + Log();
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // sshd may still be running at this point; pid_ is kept so that the destructor stops it.
  missing_ = "sshd does not accept connections: " + Log();
  return false;
}

}  // namespace sessions_e2e
