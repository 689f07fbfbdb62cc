// The executable: builds the real system and runs the program on it.
#include "app/program.h"
#include "platform/system.h"
#include "version.h"

// The program's name and version, kept in the executable where `strings`
// and similar tools find them; the program itself has no option to show
// them.
[[gnu::used]] static constexpr char kIdentification[] = "lanternfly-indicators " LANTERNFLY_VERSION;

int main(int argc, char** argv) {
  try {
    platform::System& system = platform::RealSystem();
    return app::Program::Main(system, platform::CommandLineArguments(argc, argv));
  } catch (...) {
    return 0;
  }
}
