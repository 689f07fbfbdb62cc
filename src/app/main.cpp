// The executable: builds the real system and runs the program on it.
#include "app/program.h"
#include "platform/system.h"
#include "version.h"

#ifdef LANTERNFLY_PLAIN_TERMINATE
#include <cstdlib>
#include <exception>

// Nothing escapes Program::Main, so only a fault in the runtime itself
// reaches std::terminate. Its default handler in the static C++ runtime
// names the exception's type first and so brings the runtime's demangler
// into the executable, whose every page a run maps; this one ends the
// process the same way, by abort, without the message.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}  // namespace __cxxabiv1
#endif

// The program's name and version, kept in the executable where `strings`
// and similar tools find them; the program itself has no option to show
// them. Where the linker leaves out what nothing refers to, `retain` keeps
// them (other targets ignore it with a warning).
#ifdef LANTERNFLY_GC_SECTIONS
[[gnu::used, gnu::retain]]
#else
[[gnu::used]]
#endif
static constexpr char kIdentification[] = "lanternfly-indicators " LANTERNFLY_VERSION;

int main(int argc, char** argv) {
  try {
    platform::System& system = platform::RealSystem();
    return app::Program::Main(system, platform::CommandLineArguments(argc, argv));
  } catch (...) {
    return 0;
  }
}
