// Things planted at a path that a run writes, for the hardening tests of
// the real executable and of the POSIX platform layer.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What a run may find at a path it writes, put there by someone else.
enum class Planted { Leftover, Symlink, DanglingSymlink, HardLink, Fifo, Socket, Device, Folder };

struct PlantCase {
  const char* name;
  Planted planted;
};

// Every kind, each with a name for the test's trace.
inline constexpr PlantCase kPlanted[] = {
    {"leftover file", Planted::Leftover},
    {"symlink to another file", Planted::Symlink},
    {"symlink to nothing", Planted::DanglingSymlink},
    {"second name of another file", Planted::HardLink},
    {"named pipe", Planted::Fifo},
    {"socket", Planted::Socket},
    {"device", Planted::Device},
    {"folder", Planted::Folder},
};

// Every kind but `left`, which the caller cannot or need not plant.
inline std::vector<PlantCase> PlantCasesWithout(Planted left) {
  std::vector<PlantCase> cases;
  for (const PlantCase& c : kPlanted) {
    if (c.planted != left) cases.push_back(c);
  }
  return cases;
}

// Plants the thing at `at`, making its folder first. Links point at the
// file `victim` or at the path `nothing`, where nothing is; the device is
// the null device, which needs root. With `held`, the planted pipe has a
// reader and the socket its descriptor kept open there (for the caller to
// close); otherwise they are closed at once, the socket staying bound.
// Returns false when this system does not let the thing be planted.
bool Plant(Planted planted, const std::string& at, const std::string& victim,
           const std::string& nothing, std::vector<int>* held = nullptr);

}  // namespace testing_support
