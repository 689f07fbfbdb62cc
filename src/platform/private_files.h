// Entries looked at without following links, files only the user may read,
// and random bytes: the reader's services for its private folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"

namespace platform {

// ReaderSystem::LookAt of the platform this program was built for.
std::optional<EntryFacts> LookAtEntry(const std::string& path);
// ReaderSystem::CreateExclusive of the platform this program was built for.
bool CreatePrivateFile(const std::string& path, std::string_view bytes);
// ReaderSystem::RandomBytes of the platform this program was built for.
std::string SystemRandomBytes(std::size_t count);

}  // namespace platform
