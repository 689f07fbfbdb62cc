// Work beside the loop: one at a time, its result taken on the loop's
// thread, an overdue run said once.
#include "sessions/outputs/background_task.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace sessions {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const TaskThread::TimePoint kStart{seconds(100)};
// Long enough for any thread to end once it is let go.
constexpr milliseconds kEndWait{seconds(30)};

// Work that runs until the test lets it go.
struct HeldWork {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::function<std::string()> Work(std::string result) {
    return [released = released, result] {
      released.wait();
      return result;
    };
  }
};

TEST(BackgroundTaskTest, OneRunsAtATimeAndItsResultIsTakenOnceItEnds) {
  BackgroundTask<std::string> task;
  HeldWork held;
  ASSERT_EQ(task.Start(held.Work("first"), kStart, seconds(5)), TaskStart::Started);
  EXPECT_EQ(task.Start(held.Work("second"), kStart, seconds(5)), TaskStart::Busy);
  // While it runs: nothing to take, and the loop wakes by the deadline.
  EXPECT_EQ(task.Take(kStart + seconds(1), "overdue", "failed"), std::nullopt);
  EXPECT_TRUE(task.Running());
  const auto wait = task.WaitAtMost(kStart + seconds(1));
  ASSERT_TRUE(wait.has_value());
  EXPECT_LE(*wait, seconds(4));
  held.go.set_value();
  ASSERT_TRUE(task.Await(kEndWait));
  EXPECT_EQ(task.Take(kStart + seconds(2), "overdue", "failed"), "first");
  EXPECT_FALSE(task.Running());
  EXPECT_EQ(task.WaitAtMost(kStart + seconds(2)), std::nullopt);
  EXPECT_EQ(task.Take(kStart + seconds(2), "overdue", "failed"), std::nullopt);
  // The next one may start now, and one that throws says so.
  ASSERT_EQ(task.Start([]() -> std::string { throw std::runtime_error("no"); }, kStart, seconds(5)),
            TaskStart::Started);
  ASSERT_TRUE(task.Await(kEndWait));
  EXPECT_EQ(task.Take(kStart, "overdue", "failed"), "failed");
}

TEST(BackgroundTaskTest, WorkPastItsDeadlineIsSaidOnceAndItsLateResultDropped) {
  BackgroundTask<std::string> task;
  HeldWork held;
  ASSERT_EQ(task.Start(held.Work("late"), kStart, seconds(5)), TaskStart::Started);
  EXPECT_EQ(task.Take(kStart + seconds(5), "overdue", "failed"), "overdue");
  EXPECT_EQ(task.Take(kStart + seconds(6), "overdue", "failed"), std::nullopt);
  // Still running: a second one waits for its end, and the loop waits on
  // the descriptor alone where there is one.
  EXPECT_EQ(task.Start(held.Work("next"), kStart, seconds(5)), TaskStart::Busy);
  if (task.WakeDescriptor() >= 0) {
    EXPECT_EQ(task.WaitAtMost(kStart + seconds(6)), std::nullopt);
  } else {
    EXPECT_EQ(task.WaitAtMost(kStart + seconds(6)), milliseconds(50));
  }
  held.go.set_value();
  ASSERT_TRUE(task.Await(kEndWait));
  EXPECT_EQ(task.Take(kStart + seconds(7), "overdue", "failed"), std::nullopt);
  EXPECT_FALSE(task.Running());
  EXPECT_EQ(task.Start(held.Work("next"), kStart, seconds(5)), TaskStart::Started);
  ASSERT_TRUE(task.Await(kEndWait));
  EXPECT_EQ(task.Take(kStart, "overdue", "failed"), "next");
}

TEST(BackgroundTaskTest, TheEndWaitsForRunningWorkUntilItsDeadline) {
  // Work that ends on its own is waited for; the result's slot outlives
  // the task when the thread is let go past the deadline.
  auto ran = std::make_shared<std::promise<void>>();
  auto ranFuture = ran->get_future();
  {
    BackgroundTask<std::string> task;
    HeldWork held;
    held.go.set_value();
    ASSERT_EQ(task.Start(
                  [ran, released = held.released] {
                    released.wait();
                    ran->set_value();
                    return std::string("done");
                  },
                  kStart, kEndWait),
              TaskStart::Started);
  }
  EXPECT_EQ(ranFuture.wait_for(seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace sessions
