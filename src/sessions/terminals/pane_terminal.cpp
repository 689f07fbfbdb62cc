#include "sessions/terminals/pane_terminal.h"

#include <memory>

#include "sessions/model/text.h"

namespace sessions {

namespace {

// The processes that are followed up from a host, at most: far more than
// any terminal nests, and a bound on a loop of parents.
constexpr std::size_t kHostLineLength = 64;

// True when a process that started at `parent` may be the parent of one
// that started at `child` (both decimal counts of one clock): it cannot
// have started later.
bool MayBeParent(const std::string& parent, const std::string& child) {
  if (parent.empty() || child.empty()) return true;
  if (parent.size() != child.size()) return parent.size() < child.size();
  return parent <= child;
}

}  // namespace

std::string MessageLine(std::string_view text) {
  const auto end = text.find_first_of("\r\n");
  return ForTerminal(text.substr(0, end));
}

std::string ProgramFailure(std::string_view program, const ProgramResult& result) {
  const std::string line = MessageLine(result.error);
  return std::string(program) +
         " failed: " + (line.empty() ? "exit code " + std::to_string(result.exitCode) : line);
}

std::optional<std::uint64_t> DecimalNumber(std::string_view text, std::uint64_t limit) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (limit - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

HostLine HostLineOf(platform::System& system, const store::SessionContext& context) {
  HostLine line;
  if (!context.host) {
    line.problem = "no host process was recorded for the session";
    return line;
  }
  const platform::ProcessFacts host = system.DescribeProcess(context.host->pid);
  if (host.presence != platform::ProcessPresence::Running ||
      (!context.host->started.empty() && !host.started.empty() &&
       host.started != context.host->started)) {
    line.problem = "the session's host process has ended";
    return line;
  }
  if (host.parent == 0) {
    line.problem = "cannot tell here which processes the session's host runs under";
    return line;
  }
  line.pids.push_back(context.host->pid);
  line.names.push_back(host.name);
  std::uint32_t parent = host.parent;
  std::string childStarted = host.started;
  while (parent > 1 && line.pids.size() < kHostLineLength) {
    const platform::ProcessFacts facts = system.DescribeProcess(parent);
    if (facts.presence != platform::ProcessPresence::Running ||
        !MayBeParent(facts.started, childStarted)) {
      break;
    }
    line.pids.push_back(parent);
    line.names.push_back(facts.name);
    childStarted = facts.started;
    parent = facts.parent;
  }
  return line;
}

bool Showing::RunsUnder(std::string_view prefix) const {
  for (const std::string& name : host.names) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool Showing::Shows(std::uint32_t pid) const {
  for (const std::uint32_t p : host.pids) {
    if (p == pid) return true;
  }
  for (const std::uint32_t p : clients) {
    if (p == pid) return true;
  }
  return false;
}

ProgramResult RunToEnd(platform::ReaderSystem& reader, const std::vector<std::string>& words,
                       std::chrono::milliseconds timeout) {
  const std::unique_ptr<platform::ChildProcess> child = reader.StartProcess(words, false);
  ProgramResult result;
  const auto deadline = reader.SteadyNow() + timeout;
  // A read also ends early when only standard error had something.
  while (child->Read(result.output, timeout) != platform::ChildRead::Ended) {
    if (reader.SteadyNow() >= deadline) {
      // The child is ended as it goes.
      result.error = "no answer within " + std::to_string(timeout.count() / 1000) + " s";
      return result;
    }
  }
  result.error = child->ErrorOutput();
  result.exitCode = child->Wait();
  return result;
}

}  // namespace sessions
