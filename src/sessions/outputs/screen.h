// The watch's full screen on a terminal: the listing redrawn, the keys
// that move the selection and bring a session's pane forward.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/ordering.h"
#include "sessions/outputs/answer_prompt.h"
#include "sessions/outputs/background_task.h"
#include "sessions/outputs/output.h"
#include "sessions/terminals/pane_terminal.h"

namespace sessions {

// How long a focus from the screen may take, and an answer (its waiter
// has kTakeWait to take it, and a little more for the files around it).
// The watch's end waits for one still running until then at most.
inline constexpr std::chrono::milliseconds kScreenFocusLimit{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kScreenAnswerLimit{std::chrono::seconds(10)};

// Redrawn at every wake, and every `intervalSeconds` for the ages; the
// last line shows the outcome of a focus key that failed and the watch's
// latest problem (it is the watch's ProblemSink). A focus and an answer
// run beside the watch (one of each at a time), so that the screen goes on
// showing changes while a terminal or a waiter is slow to answer; the last
// line says "focusing…" or "answering…" meanwhile, and the outcome once
// it is known.
class ScreenOutput final : public Output, public ProblemSink {
 public:
  // Gives a confirmed answer to the request named SESSION:REQUEST and
  // returns the line that says how it went. Called on a thread of its own:
  // it must own what it uses.
  using Answerer = std::function<std::string(const std::string& target, Answer answer)>;
  // `view` gives the home folder and colour; its clock, width and
  // highlight are the wake's. With `answer`, y and n answer the selected
  // row's pending request once confirmed.
  ScreenOutput(platform::System& system, platform::ReaderSystem& reader, const ViewOptions& view,
               std::int64_t intervalSeconds, Answerer answer = {});

  bool Take(const WatchUpdate& update) noexcept override;
  std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept override;
  std::vector<int> WakeDescriptors() noexcept override;
  bool OwnsTerminal() const noexcept override { return true; }
  // The arrow keys and j/k move the selection, Enter brings the selected
  // session's pane forward, `a` the one of the attention session that has
  // waited longest; with an answerer, y and n, then the same key or
  // Enter, answer the selected row's request.
  void TakeKeys(std::string_view keys, const StoreSnapshot& snapshot) noexcept override;

  void Say(const std::string& problem) noexcept override;
  void Passed() noexcept override { problem_.clear(); }

  // Waits at most `most` for the focus and the answer that run beside the
  // watch to end; true once none runs. The next Take shows their outcome.
  bool AwaitWork(std::chrono::milliseconds most) const noexcept;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  std::size_t SelectedIndex(const std::vector<const Session*>& order) const;
  void Draw(const StoreSnapshot& snapshot, platform::Ticks now);
  void StartFocus(const Session& session);
  void TakeOutcomes();
  void Tell(std::string line);

  platform::System& system_;
  platform::ReaderSystem& reader_;
  ViewOptions view_;
  std::chrono::milliseconds interval_;
  std::optional<TimePoint> tick_;  // the next redraw for the ages, from the first
  std::string problem_;
  // The outcome of the last key that focused a session, when it failed.
  std::string status_;
  std::string selectedFile_;
  Answerer answer_;
  AnswerPrompt prompt_;
  // Last, so that their ends are waited for before the rest goes.
  BackgroundTask<FocusResult> focusing_;
  BackgroundTask<std::string> answering_;
};

}  // namespace sessions
