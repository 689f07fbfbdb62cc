// stand_in_ssh OPTIONS -- DEST WORDS...: a stand-in for the system's ssh.exe
// that answers from files instead of a network. It records the words it was
// given in FOLDER/DEST.words, where FOLDER is LANTERNFLY_STAND_IN_HOSTS,
// then prints FOLDER/DEST.json as the host's answer. DEST "refused" fails as
// an unreachable host does, a DEST without a file as a host without the
// reader, and a call without BatchMode and "--" as a prompting ssh would.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("LANTERNFLY_STAND_IN_HOSTS");
  if (folder == nullptr) return 254;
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
  {
    std::ofstream words(base + ".words", std::ios::binary);
    for (int i = at + 2; i < argc; ++i) words << argv[i] << "\n";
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
