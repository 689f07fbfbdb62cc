// The store's paths below a profile folder, and the small stored documents
// and events that the unit and end-to-end tests share.
#pragma once

#include <string>

namespace testing_support {

// Relative to the profile folder.
inline const std::string kStore = ".lanternfly/indicators";
inline const std::string kSessions = kStore + "/sessions";
inline const std::string kUsage = kStore + "/usage.json";
inline const std::string kRunRecord = kStore + "/statusline-run.json";

// Stored documents older and newer than any run's clock.
inline const std::string kOldDocument = R"({"updatedUtc":"2001-01-01T00:00:00.0000000Z"})";
inline const std::string kNewerDocument = R"({"updatedUtc":"9999-12-31T23:59:59.9999999Z"})";

// A Stop event of the session "abc", and that session's file.
inline const std::string kStopEvent = R"({"session_id":"abc","hook_event_name":"Stop"})";
inline const std::string kAbcFile = kSessions + "/abc.json";

}  // namespace testing_support
