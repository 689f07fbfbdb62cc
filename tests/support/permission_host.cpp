// permission_host LIMIT_MS EVENT OUTPUT PROGRAM [ARGUMENT...]: an agent host
// asking its permission command, as the tests need one. Runs PROGRAM with
// the file EVENT as its standard input, reads its standard output until it
// ends or LIMIT_MS pass (then kills it with SIGKILL, as a host does at its
// time limit), and puts what it read at OUTPUT in one move, so that OUTPUT
// appearing means the host has decided.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const auto limit = std::chrono::milliseconds(std::atol(argv[1]));
  const int input = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  int pipeFds[2];
  if (input < 0 || ::pipe(pipeFds) != 0) return 3;
  const pid_t child = ::fork();
  if (child < 0) return 4;
  if (child == 0) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execv(argv[4], argv + 4);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string output;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    struct pollfd fd = {pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string temporary = std::string(argv[3]) + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 5;
  std::fwrite(output.data(), 1, output.size(), file);
  std::fclose(file);
  return std::rename(temporary.c_str(), argv[3]) == 0 ? 0 : 6;
}
