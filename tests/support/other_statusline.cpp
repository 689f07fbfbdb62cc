// other_statusline: stands in for another status line program beside the
// Windows wrapper. `other_statusline ARG...` prints "other ARG...: " and
// then its whole standard input, and exits 0; `other_statusline ignore`
// prints "main | 42%" without reading its input and exits 3.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>
#include <string>

namespace {

void Write(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ignore") == 0) {
    Write("main | 42%\r\n");
    return 3;
  }
  std::string line = "other";
  for (int i = 1; i < argc; ++i) line += " " + std::string(argv[i]);
  Write(line + ": ");
  char buffer[65536];
  DWORD got = 0;
  std::string input;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    input.append(buffer, got);
  }
  Write(input);
  return 0;
}
