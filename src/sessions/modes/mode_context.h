// What every mode of the reader starts from: the systems, the store's
// folder, how the views look and the hosts to ask beside the store.
#pragma once

#include <string>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/ordering.h"
#include "sessions/sources/remote_hosts.h"

namespace sessions {

struct ModeContext {
  platform::System& system;
  platform::ReaderSystem& reader;
  std::string store;  // the store's folder
  // Everything but `now`, which each mode reads when its data is in.
  ViewOptions view;
  HostSettings hosts;  // no hosts without --host
};

}  // namespace sessions
