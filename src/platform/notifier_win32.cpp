// Desktop notifications on Windows: none yet. The reader says so plainly
// when they are asked for.
#include "platform/notifier.h"

namespace platform {

std::unique_ptr<Notifier> MakeDesktopNotifier(std::string& whyNot) {
  whyNot = "--notify is not available on Windows (use --notify-command)";
  return nullptr;
}

}  // namespace platform
