// The same hook job written with simdjson: read the event, parse it whole
// with the DOM parser, take its members, check the stored file's time and
// replace the session file through a temporary file.
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string Escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '&' && c != '\'' && c != '+' && c != '<' &&
        c != '>' && c != '`' && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      // Six characters and the terminating null need seven bytes, so eight are enough.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
      out += buffer;
    }
  }
  return out;
}

// Returns a complete JSON value, either a quoted string or a bare null when the member is missing
// or not a string. Callers must therefore add no quotes of their own.
std::string Text(simdjson::dom::element root, const char* name) {
  std::string_view value;
  if (root[name].get(value) != simdjson::SUCCESS) return "null";
  return "\"" + Escape(value) + "\"";
}

}  // namespace

int main() {
  // Taken before the input is read, so the stamp marks the start of the run and not the moment of
  // writing.
  const auto now = std::chrono::system_clock::now();
  std::string input;
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    input.reserve(static_cast<std::size_t>(st.st_size) + simdjson::SIMDJSON_PADDING);
  }
  char chunk[1 << 16];
  for (ssize_t n; (n = read(0, chunk, sizeof chunk)) > 0;)
    input.append(chunk, static_cast<std::size_t>(n));
  // The parse below passes false, which tells simdjson not to copy the input, so the padding bytes
  // must already be allocated behind the text.
  input.reserve(input.size() + simdjson::SIMDJSON_PADDING);

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(input.data(), input.size(), false).get(root) != simdjson::SUCCESS) return 0;
  // These views point into memory that the parser owns, so it must outlive them and must not parse
  // anything else while they are in use.
  std::string_view id, event;
  if (root["session_id"].get(id) != simdjson::SUCCESS || id.empty()) return 0;
  if (root["hook_event_name"].get(event) != simdjson::SUCCESS || event.empty()) return 0;
  std::string_view tool;
  // The tool name is optional: without it the detail is written as null, whereas a missing or
  // empty session id or event name ends the run with nothing written.
  const bool hasTool = root["tool_name"].get(tool) == simdjson::SUCCESS;

  const char* home = std::getenv("HOME");
  if (home == nullptr) return 0;
  const std::string dir = std::string(home) + "/.lanternfly/indicators/sessions";
  const std::string path = dir + "/" + std::string(id) + ".json";

  // Ticks are 100 ns long. 1.5 s after the epoch is 15000000 ticks, which split into 1 second and
  // a fraction of 5000000, printed as seven digits.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() / 100;
  const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long long>(ticks % 10000000));

  // The stored file wins when its time is later.
  simdjson::dom::parser stored;
  // The stored file has a parser of its own because reusing the first would invalidate root and
  // the views still needed for the new document.
  simdjson::dom::element old;
  std::string_view oldStamp;
  // Both stamps are compared as text, which follows time order because the fields are zero-padded
  // and run from year to fraction. An equal stamp does not stop the write, nor does a file that is
  // missing or cannot be parsed.
  if (stored.load(path).get(old) == simdjson::SUCCESS &&
      old["updatedUtc"].get(oldStamp) == simdjson::SUCCESS && oldStamp > std::string_view(stamp)) {
    return 0;
  }

  const std::string doc = "{\r\n  \"sessionId\": \"" + Escape(id) +
                          "\",\r\n  \"state\": \"working\",\r\n  \"cwd\": " + Text(root, "cwd") +
                          ",\r\n  \"transcriptPath\": " + Text(root, "transcript_path") +
                          ",\r\n  \"event\": \"" + Escape(event) + "\",\r\n  \"detail\": " +
                          (hasTool ? "\"" + Escape(tool) + "\"" : std::string("null")) +
                          ",\r\n  \"updatedUtc\": \"" + stamp + "\"\r\n}";
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces the target in one step. The process id keeps simultaneous runs from sharing a
  // temporary file.
  const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  // A short or failed write returns before the rename, so the existing session file keeps its
  // content.
  if (write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) return 0;
  close(fd);
  std::rename(tmp.c_str(), path.c_str());
  return 0;
}
