// The command queue alone: fed changes and other outputs' commands.
#include "sessions/outputs/command_queue.h"

#include <gtest/gtest.h>

#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

// Problems as the queue says them.
class SaidProblems final : public ProblemSink {
 public:
  void Say(const std::string& problem) noexcept override { said.push_back(problem); }
  std::vector<std::string> said;
};

// The same text becomes file name and id, so the file has no ".json" here, while the changes below
// carry the full file name as their own first field.
Session InState(const std::string& file, const std::string& state) {
  Session session;
  session.file = file;
  session.sessionId = file;
  session.state = state;
  return session;
}

// One empty snapshot stands for both the store before and the store now, so a command can only
// come from the list of changes handed in.
bool TakeChanges(CommandQueue& queue, const std::vector<Change>& changes) {
  const StoreSnapshot snapshot;
  return queue.Take({snapshot, &snapshot, changes, true, 0});
}

TEST(SessionsCommandQueueTest, OnChangeRunsForChangesOfStateOnly) {
  sessions_test::FakeReaderSystem reader;
  SaidProblems problems;
  CommandQueue queue(reader, problems, "notify", platform::CommandOutput::ToError);
  const std::vector<Change> changes = {
      {"same.json", InState("same", "working"), InState("same", "working")},
      {"new.json", std::nullopt, InState("new", "working")},
      {"moved.json", InState("moved", "working"), InState("moved", "attention")},
      {"ended.json", InState("ended", "done"), std::nullopt},
  };
  EXPECT_TRUE(TakeChanges(queue, changes));
  // Four changes make three commands: same.json stays "working" and runs nothing, while a new
  // session, a moved one and an ended one each count as a change of state.
  ASSERT_EQ(reader.commands.size(), 3u);
  for (const auto& command : reader.commands) {
    EXPECT_EQ(command.command, "notify");
    EXPECT_EQ(command.output, platform::CommandOutput::ToError);
  }
  // Commands keep the order of the changes, so index 1 is moved.json, and the state handed over is
  // the new one, "attention", not "working".
  EXPECT_EQ(reader.commands[1].environment[1],
            (platform::EnvironmentEntry{"LANTERNFLY_STATE", "attention"}));
  // Nothing is waiting for a place, so the queue asks for no early wake.
  EXPECT_EQ(queue.WaitAtMost(0), std::nullopt);
  EXPECT_TRUE(problems.said.empty());
}

TEST(SessionsCommandQueueTest, CommandsBeyondTheRunningOnesWaitAndBeyondTheWaitingAreCounted) {
  sessions_test::FakeReaderSystem reader;
  SaidProblems problems;
  // Without --on-change, changes run nothing; other outputs' commands do.
  CommandQueue queue(reader, problems, std::nullopt, platform::CommandOutput::Inherit);
  EXPECT_TRUE(TakeChanges(queue, {{"a.json", std::nullopt, InState("a", "working")}}));
  EXPECT_TRUE(reader.commands.empty());
  // With 4 places to run and 100 to wait, this makes 106 calls: N from 0 to 3 start, 4 to 103
  // wait, and 104 and 105 are dropped.
  for (std::size_t i = 0; i < kMostRunningCommands + kMostWaitingCommands + 2; ++i) {
    queue.Run({"alert", {{"N", std::to_string(i)}}, "--notify-command"});
  }
  // Also dropped, but under another option, so it must get a count and a message of its own.
  queue.Run({"other", {}, "--on-change"});
  EXPECT_EQ(reader.commands.size(), kMostRunningCommands);
  // While commands wait, the running ones are looked at often.
  EXPECT_EQ(queue.WaitAtMost(0), std::chrono::milliseconds(100));
  EXPECT_TRUE(TakeChanges(queue, {}));
  EXPECT_EQ(problems.said,
            (std::vector<std::string>{"--notify-command: 2 changes dropped without a command: 4 "
                                      "commands were running and 100 waiting already",
                                      "--on-change: 1 change dropped without a command: 4 "
                                      "commands were running and 100 waiting already"}));
  // An ended command frees its place for the next one waiting, in order.
  *reader.commands[1].ended = true;
  // This wake finds the ended command and starts one waiting command, although no change came with
  // it.
  EXPECT_TRUE(TakeChanges(queue, {}));
  ASSERT_EQ(reader.commands.size(), kMostRunningCommands + 1);
  // N counts from 0, so the commands first started were 0 to 3 and the next in order is 4.
  EXPECT_EQ(reader.commands.back().environment[0].second, std::to_string(kMostRunningCommands));
  // The count is said once.
  EXPECT_EQ(problems.said.size(), 2u);
}

}  // namespace
}  // namespace sessions
