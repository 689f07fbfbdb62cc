// The executable: builds the real system and runs the program on it.
#include "app/program.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  try {
    platform::System& system = platform::RealSystem();
    return app::Program::Main(system, platform::CommandLineArguments(argc, argv));
  } catch (...) {
    return 0;
  }
}
