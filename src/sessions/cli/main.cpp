// The reader executable: builds the real systems and runs the reader.
#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/cli/program.h"

int main(int argc, char** argv) {
  platform::System& system = platform::RealSystem();
  return sessions::Main(system, platform::RealReaderSystem(),
                        platform::CommandLineArguments(argc, argv));
}
