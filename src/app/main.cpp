// The executable: builds the real system and runs the program on it.
#include "app/program.h"
#include "app/system.h"

int main(int argc, char** argv) {
  try {
    app::System& system = app::RealSystem();
    return app::Program::Main(system, app::CommandLineArguments(argc, argv));
  } catch (...) {
    return 0;
  }
}
