// Which terminal control sockets the reader talks to: the judge of what
// lstat tells, and the terminals that ask it before running anything.
#include "sessions/terminals/terminal_socket.h"

#include <gtest/gtest.h>

#include <functional>

#include "sessions/terminals/focus.h"
#include "sessions/terminals/tmux_terminal.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using platform::NodeKind;
using platform::SocketFacts;
using sessions_test::FakeReaderSystem;

constexpr std::uint32_t kUser = FakeReaderSystem::kUser;
constexpr std::uint32_t kOther = 1001;
// The messages below quote this path in full, so changing it means changing those texts too. It is
// defined ahead of kCases because the table copies it while statics are being initialized, which
// within one source file happens in order of definition.
const std::string kSocket = "/tmp/tmux-1000/default";

// Entries of OwnSocketFacts(kSocket): "/", "/tmp", the folder, the socket.
constexpr std::size_t kTmp = 1, kFolder = 2, kEnd = 3;

// A row says only how its socket departs from a good one. Judge builds the facts of this user's
// own socket at the row's path, lets the change edit them, and compares the whole refusal text.
struct SocketCase {
  const char* name;
  std::string path;
  // Left empty where the path alone decides, as for "/tmp//default", or where the untouched facts
  // are the point.
  std::function<void(SocketFacts&)> change;
  std::optional<std::string> refusal;  // nullopt: the socket is used
};

// Rows for the socket edit entry kEnd, rows for its folder edit kFolder, and rows for what lies
// above edit kTmp. The strictness differs by level: root may own a link on the way, but a folder
// or socket of root's is refused to another user.
const SocketCase kCases[] = {
    {"this user's socket in its private folder", kSocket, {}, std::nullopt},
    {"a folder others may read but not write", kSocket,
     [](SocketFacts& f) { f.entries[kFolder].mode = 0755; }, std::nullopt},
    {"a link of root's on the way", "/run/tmux-1000/default",
     [](SocketFacts& f) { f.entries[kTmp].kind = NodeKind::Link; }, std::nullopt},
    {"root's socket for root", kSocket,
     [](SocketFacts& f) { f = FakeReaderSystem::OwnSocketFacts(kSocket, 0); }, std::nullopt},

    {"a socket of another user", kSocket, [](SocketFacts& f) { f.entries[kEnd].owner = kOther; },
     "the tmux socket \"/tmp/tmux-1000/default\" belongs to another user (user id 1001)"},
    {"root's socket for another user", kSocket, [](SocketFacts& f) { f.entries[kEnd].owner = 0; },
     "the tmux socket \"/tmp/tmux-1000/default\" belongs to another user (user id 0)"},
    {"a link at the end", kSocket, [](SocketFacts& f) { f.entries[kEnd].kind = NodeKind::Link; },
     "the tmux socket \"/tmp/tmux-1000/default\" is a link"},
    {"a plain file", kSocket, [](SocketFacts& f) { f.entries[kEnd].kind = NodeKind::Other; },
     "the tmux socket \"/tmp/tmux-1000/default\" is not a socket"},
    {"a folder of another user", kSocket, [](SocketFacts& f) { f.entries[kFolder].owner = kOther; },
     "the folder of the tmux socket \"/tmp/tmux-1000/default\" belongs to another user (user id "
     "1001)"},
    {"a folder of root's", kSocket, [](SocketFacts& f) { f.entries[kFolder].owner = 0; },
     "the folder of the tmux socket \"/tmp/tmux-1000/default\" belongs to another user (user id "
     "0)"},
    {"a folder that is a link", kSocket,
     [](SocketFacts& f) { f.entries[kFolder].kind = NodeKind::Link; },
     "the folder of the tmux socket \"/tmp/tmux-1000/default\" is a link"},
    {"a folder its group may write", kSocket,
     [](SocketFacts& f) { f.entries[kFolder].mode = 0770; },
     "the folder of the tmux socket \"/tmp/tmux-1000/default\" can be written by other users"},
    {"a sticky folder anyone may write", kSocket,
     [](SocketFacts& f) { f.entries[kFolder].mode = 01777; },
     "the folder of the tmux socket \"/tmp/tmux-1000/default\" can be written by other users"},
    {"a folder above that anyone may change", kSocket,
     [](SocketFacts& f) { f.entries[kTmp].mode = 0777; },
     "the tmux socket \"/tmp/tmux-1000/default\" is reached through a folder that other users can "
     "change (\"/tmp\")"},
    {"a folder above of another user", kSocket,
     [](SocketFacts& f) { f.entries[kTmp].owner = kOther; },
     "the tmux socket \"/tmp/tmux-1000/default\" is reached through a folder that other users can "
     "change (\"/tmp\")"},
    {"a link of another user's on the way", kSocket,
     [](SocketFacts& f) {
       // Both edits are needed. The kind alone is the accepted row about root's link, and the
       // owner alone gives the message about a folder that others can change.
       f.entries[kTmp].kind = NodeKind::Link;
       f.entries[kTmp].owner = kOther;
     },
     "the tmux socket \"/tmp/tmux-1000/default\" is reached through a link (\"/tmp\")"},
    {"nothing there", kSocket,
     [](SocketFacts& f) {
       // The error text set here does not show up in the expected refusal, unlike that of an
       // Unreadable entry, which is appended to the message.
       f.entries[kEnd].kind = NodeKind::Missing;
       f.entries[kEnd].error = "No such file or directory";
     },
     "there is no tmux socket \"/tmp/tmux-1000/default\""},
    {"a folder that cannot be looked into", kSocket,
     [](SocketFacts& f) {
       // The facts stop at the entry that failed: kFolder + 1 = 3 entries remain, "/", "/tmp" and
       // the folder. The row that pops the last entry also leaves three, but there the last one is
       // in order, so the refusal is that the owner cannot be told.
       f.entries.resize(kFolder + 1);
       f.entries[kFolder].kind = NodeKind::Unreadable;
       f.entries[kFolder].error = "Permission denied";
     },
     "cannot inspect \"/tmp/tmux-1000\" on the way to the tmux socket "
     "\"/tmp/tmux-1000/default\": Permission denied"},
    {"entries missing from the facts", kSocket, [](SocketFacts& f) { f.entries.pop_back(); },
     "cannot tell who owns the tmux socket \"/tmp/tmux-1000/default\" here"},
    {"a system that cannot tell", kSocket, [](SocketFacts& f) { f = SocketFacts{}; },
     "cannot tell who owns the tmux socket \"/tmp/tmux-1000/default\" here"},
    {"a way up and out",
     "/tmp/tmux-1000/../x",
     {},
     "the tmux socket \"/tmp/tmux-1000/../x\" is not a plain absolute path"},
    {"an empty entry",
     "/tmp//default",
     {},
     "the tmux socket \"/tmp//default\" is not a plain absolute path"},
    {"a trailing slash",
     "/tmp/tmux-1000/",
     {},
     "the tmux socket \"/tmp/tmux-1000/\" is not a plain absolute path"},
    {"a relative path", "default", {}, "the tmux socket \"default\" is not a plain absolute path"},
    {"control characters are shown safely", "/tmp/a\x1b[2J/s",
     [](SocketFacts& f) { f.entries.back().kind = NodeKind::Missing; },
     "there is no tmux socket \"/tmp/a\\x1B[2J/s\""},
};

TEST(TerminalSocketTest, Judge) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The facts always start as kUser's, so the row about root's socket for root has to replace
    // them as a whole, with user id 0.
    SocketFacts facts = FakeReaderSystem::OwnSocketFacts(c.path, kUser);
    // Calling an empty std::function throws, so rows without a change are passed over here.
    if (c.change) c.change(facts);
    // Both sides are optionals: an accepted socket must give nullopt, and an empty text would not
    // match it. The first argument supplies the word "tmux" in the messages.
    EXPECT_EQ(SocketRefusal("tmux", c.path, facts), c.refusal);
  }
}

// The tmux value has the form of the TMUX variable, with the socket path ahead of the first comma.
// The tests expect the bare path to be inspected and passed on, so the ",123,0" has to be cut off.
// The host is process 77 started at "500", which a test must add to its system before the session
// can count as running.
store::SessionContext InTmux(const std::string& socket) {
  store::SessionContext context;
  context.machine = "fakebox";
  context.platform = "linux";
  context.tmux = socket + ",123,0";
  context.tmuxPane = "%3";
  context.host = store::HostProcess{77, "node", "500"};
  return context;
}

// Focus and the alerts' "is this pane in front?" inspect the socket first,
// and run no tmux at all for a socket that is not this user's.
TEST(TerminalSocketTest, TmuxRunsOnlyAtAnOwnSocket) {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  SocketFacts foreign = FakeReaderSystem::OwnSocketFacts(kSocket, kUser);
  foreign.entries[kEnd].owner = kOther;
  reader.socketFacts[kSocket] = foreign;
  // No process 77 has been added yet, and still the reason is about the socket, which shows that
  // the socket is judged before the host.
  const FocusResult focused = FocusSessionPane(system, reader, InTmux(kSocket));
  EXPECT_FALSE(focused.focused);
  EXPECT_EQ(focused.reason,
            "the tmux socket \"/tmp/tmux-1000/default\" belongs to another user (user id 1001)");
  // A refused socket is a definite false here, not an unknown answer.
  EXPECT_EQ(IsSessionPaneShown(system, reader, InTmux(kSocket)), false);
  // The watch's alerts ask without waiting; they are refused the same way.
  EXPECT_EQ(PendingPaneShown::Ask(system, reader, InTmux(kSocket), reader.SteadyNow()), nullptr);
  EXPECT_TRUE(reader.programs.empty());
  // One inspection for each of the three calls: a verdict is not kept from one question to the
  // next.
  EXPECT_EQ(reader.inspectedSockets, (std::vector<std::string>{kSocket, kSocket, kSocket}));

  // The same pane at this user's own socket is asked.
  reader.socketFacts.clear();
  // Id, name and start must agree with the host in InTmux. The pane's process, the last number of
  // the answer below, is then the host itself.
  system.AddProcess(77, 1, "node", "500");
  reader.programResults.push_back({0, "1 1 1 77\n", ""});
  EXPECT_EQ(IsSessionPaneShown(system, reader, InTmux(kSocket)), true);
  // An ASSERT, since the next line indexes into the list and must not run when it is empty.
  ASSERT_EQ(reader.programs.size(), 1u);
  EXPECT_EQ(reader.programs[0][2], kSocket);
}

}  // namespace
}  // namespace sessions
