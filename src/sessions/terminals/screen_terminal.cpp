/*
 * Selects a recorded window of a GNU screen session and tells whether it is in front, by running
 * screen's own commands and reading their text. Focus and IsShown take the same path: PlaceOf
 * checks the recorded values without running anything, then Problem lists the session, checks its
 * socket and requires the screen process to be among those that show the session. Only after that
 * is a command sent to the session itself. No state is kept between calls, so each one lists the
 * session anew.
 */
#include "sessions/terminals/screen_terminal.h"

#include <utility>
#include <vector>

#include "sessions/model/text.h"
#include "sessions/terminals/terminal_socket.h"

namespace sessions {

namespace {

constexpr char kScreen[] = "screen";
// Bounds the whole "PID.NAME" text, not the name alone.
constexpr std::size_t kNameLimit = 100;

struct ScreenPlace {
  std::string sty;
  std::uint32_t server = 0;  // the screen process, the number before the dot
  std::string window;
  std::string problem;
};

// Either `problem` is set, or the other three fields are filled and checked; callers must look at
// `problem` first.
ScreenPlace PlaceOf(const store::SessionContext& context) {
  ScreenPlace place;
  if (!context.screenSession || !context.screenWindow) {
    place.problem = "screen gave the session no session name or window";
    return place;
  }
  const std::string_view sty = *context.screenSession;
  const auto dot = sty.find('.');
  const std::uint64_t server =
      dot == std::string_view::npos ? 0 : DecimalNumber(sty.substr(0, dot)).value_or(0);
  // "123.work" gives server 123 and passes; "123." has no name and "work" no number, so both are
  // refused. Without a dot, server is 0 and the test stops before `dot + 1` is computed.
  bool plain = server != 0 && dot + 1 < sty.size() && sty.size() <= kNameLimit;
  for (const char c : sty) {
    // A slash would lead out of the socket folder when the name is appended to it, and a tab is
    // what ends the name in the listing.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F || c == '/') plain = false;
  }
  if (!plain) {
    place.problem = "the recorded screen session \"" + ForTerminal(sty) + "\" is not one";
    return place;
  }
  if (!DecimalNumber(*context.screenWindow, 9999)) {
    place.problem =
        "the recorded screen window \"" + ForTerminal(*context.screenWindow) + "\" is not a number";
    return place;
  }
  place.sty = std::string(sty);
  // Loses nothing: DecimalNumber's default limit is the largest 32-bit value.
  place.server = static_cast<std::uint32_t>(server);
  place.window = *context.screenWindow;
  return place;
}

// The leading number of `screen -Q number` ("2 (title)").
std::string_view WindowNumber(std::string_view answer) {
  // Without a leading digit the result is empty, which never equals a checked window.
  std::size_t end = 0;
  while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
  return answer.substr(0, end);
}

// Why the screen session cannot be used: its socket, or a screen that the
// session does not run in. Empty when it can; with the listing.
std::string Problem(platform::ReaderSystem& reader, const ScreenPlace& place,
                    const Showing& showing, ScreenListing& listing) {
  // The exit code is not consulted; what counts is whether the output names a folder.
  const ProgramResult listed = RunToEnd(reader, {kScreen, "-ls", place.sty});
  listing = ReadScreenListing(listed.output, place.sty);
  if (listing.folder.empty()) {
    return "screen names no folder of its sockets" +
           (listed.output.empty() ? std::string() : ": " + MessageLine(listed.output));
  }
  if (auto refusal = CheckTerminalSocket(reader, kScreen, listing.folder + "/" + place.sty)) {
    return std::move(*refusal);
  }
  if (!showing.host.problem.empty()) return showing.host.problem;
  if (!showing.Shows(place.server)) {
    return "the screen session " + ForTerminal(place.sty) + " does not run the session";
  }
  return {};
}

}  // namespace

ScreenListing ReadScreenListing(std::string_view text, std::string_view sty) {
  ScreenListing listing;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // "\t123.name\t(date)\t(Attached)"
    const std::string_view session = line.empty() ? line : line.substr(1);
    // The tab after the name makes the match exact: "12.ab" does not match the line of "12.abc".
    if (!line.empty() && line.front() == '\t' && session.rfind(sty, 0) == 0 &&
        session.size() > sty.size() && session[sty.size()] == '\t') {
      listing.attached = line.find("(Attached)") != std::string_view::npos;
      continue;
    }
    // "1 Socket in /run/screen/S-user." or "No Sockets found in ...".
    const auto in = line.find(" in /");
    if (in != std::string_view::npos && line.find("ocket") < in && line.back() == '.') {
      // In "1 Socket in /run/screen/S-user." `in` is 8 and the size 31: the folder starts at 12,
      // the slash, and is 18 long, which drops the final dot.
      listing.folder = std::string(line.substr(in + 4, line.size() - in - 5));
    }
  }
  return listing;
}

std::optional<std::uint32_t> ScreenTerminal::Server(const store::SessionContext& context) const {
  const ScreenPlace place = PlaceOf(context);
  if (!place.problem.empty()) return std::nullopt;
  return place.server;
}

bool ScreenTerminal::Holds(const store::SessionContext& context) const {
  // The session name alone decides, so a context without a window is still claimed here and Focus
  // can give the reason.
  return context.screenSession.has_value();
}

FocusResult ScreenTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  const ScreenPlace place = PlaceOf(context);
  if (!place.problem.empty()) return Failed(place.problem);
  try {
    ScreenListing listing;
    if (auto problem = Problem(reader_, place, showing, listing); !problem.empty()) {
      return Failed(std::move(problem));
    }
    const ProgramResult selected =
        RunToEnd(reader_, {kScreen, "-S", place.sty, "-X", "select", place.window});
    if (selected.exitCode != 0) return Failed(ProgramFailure(kScreen, selected));
    // screen says nothing when the window is not there: ask which one is
    // in front now.
    const ProgramResult number = RunToEnd(reader_, {kScreen, "-S", place.sty, "-Q", "number"});
    if (number.exitCode != 0) return Failed(ProgramFailure(kScreen, number));
    // Compared as text, digit for digit.
    if (WindowNumber(number.output) != place.window) {
      return Failed("screen has no window " + place.window + " in " + ForTerminal(place.sty) +
                    " any more");
    }
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run screen: " + MessageLine(failure.what()));
  }
}

std::optional<bool> ScreenTerminal::IsShown(const store::SessionContext& context,
                                            Showing& showing) {
  const ScreenPlace place = PlaceOf(context);
  if (!place.problem.empty()) return std::nullopt;
  try {
    ScreenListing listing;
    if (!Problem(reader_, place, showing, listing).empty()) return false;
    // Detached, the window is in front of nobody, whichever one is selected.
    if (!listing.attached) return false;
    const ProgramResult number = RunToEnd(reader_, {kScreen, "-S", place.sty, "-Q", "number"});
    if (number.exitCode != 0) return std::nullopt;
    return WindowNumber(number.output) == place.window;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace sessions
