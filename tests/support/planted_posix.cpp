/*
 * Plants one kind of obstacle at a path with POSIX calls, after creating its parent folders.
 * Refused system calls come back as false, while std::filesystem errors are thrown. Descriptors
 * opened on the way are either handed to the caller through the held list or closed here.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/planted.h"

namespace testing_support {

bool Plant(Planted planted, const std::string& at, const std::string& victim,
           const std::string& nothing, std::vector<int>* held) {
  std::filesystem::create_directories(std::filesystem::path(at).parent_path());
  switch (planted) {
    case Planted::Leftover:
      std::ofstream(at, std::ios::binary) << "leftover of a crashed run";
      return true;
    case Planted::Symlink:
      return symlink(victim.c_str(), at.c_str()) == 0;
    case Planted::DanglingSymlink:
      return symlink(nothing.c_str(), at.c_str()) == 0;
    case Planted::HardLink:
      return link(victim.c_str(), at.c_str()) == 0;
    case Planted::Fifo: {
      if (mkfifo(at.c_str(), 0600) != 0) return false;
      if (held == nullptr) return true;
      // A reader is there, so an open for writing would not fail by itself.
      const int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader < 0) return false;
      held->push_back(reader);
      return true;
    }
    case Planted::Socket: {
      // The socket stays bound after its descriptor closes; nobody accepts.
      const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // A path as long as sun_path is refused too, as it would leave no room for the ending zero.
      if (listener < 0 || at.size() >= sizeof address.sun_path) {
        if (listener >= 0) close(listener);
        return false;
      }
      // Copies no terminator; the zeroed address supplies it.
      at.copy(address.sun_path, at.size());
      const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      // Only a bound socket passes to the caller, who must then close it.
      if (held != nullptr && bound) {
        held->push_back(listener);
      } else {
        close(listener);
      }
      return bound;
    }
    case Planted::Device:
      return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Planted::Folder:
      // False when a folder is already there.
      return std::filesystem::create_directory(at);
  }
  return false;
}

}  // namespace testing_support
