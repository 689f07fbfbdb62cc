#include "sessions/outputs/screen.h"

#include "sessions/model/text.h"
#include "sessions/terminals/focus.h"
#include "sessions/terminals/view_keys.h"
#include "sessions/views/listing.h"

namespace sessions {

namespace {

// The rows of a screen whose terminal does not say.
constexpr std::size_t kDefaultRows = 24;

constexpr char kFocusing[] = "focusing\u2026";
constexpr char kAnswering[] = "answering\u2026";

std::string FocusLine(const FocusResult& result) {
  return result.focused ? std::string() : "cannot focus: " + result.reason;
}

// What a result that cannot be had says: the work ran past its limit, or
// failed in a way of its own.
std::string NoAnswerWithin(std::chrono::milliseconds limit) {
  return "no answer within " + std::to_string(limit.count() / 1000) + " s";
}

}  // namespace

ScreenOutput::ScreenOutput(platform::System& system, platform::ReaderSystem& reader,
                           const ViewOptions& view, std::int64_t intervalSeconds, Answerer answer)
    : system_(system),
      reader_(reader),
      view_(view),
      interval_(intervalSeconds * 1000),
      answer_(std::move(answer)) {}

bool ScreenOutput::Take(const WatchUpdate& update) noexcept {
  try {
    TakeOutcomes();
    Draw(update.snapshot, update.now);
  } catch (...) {
    // Out of memory: the next wake draws again.
  }
  // The next redraw for the ages, skipping any that were missed.
  const TimePoint now = reader_.SteadyNow();
  if (!tick_) tick_ = now + interval_;
  while (*tick_ <= now) *tick_ += interval_;
  // A terminal that cannot be written to ends nothing: the keys still
  // work and the next frame is tried.
  return true;
}

std::optional<std::chrono::milliseconds> ScreenOutput::WaitAtMost(platform::Ticks) noexcept {
  const TimePoint now = reader_.SteadyNow();
  std::optional<std::chrono::milliseconds> most;
  const auto shorten = [&most](std::optional<std::chrono::milliseconds> wait) {
    if (wait && (!most || *wait < *most)) most = wait;
  };
  shorten(focusing_.WaitAtMost(now));
  shorten(answering_.WaitAtMost(now));
  if (!tick_) return most;
  shorten(*tick_ <= now ? std::chrono::milliseconds{0}
                        : std::chrono::ceil<std::chrono::milliseconds>(*tick_ - now));
  return most;
}

std::vector<int> ScreenOutput::WakeDescriptors() noexcept {
  std::vector<int> descriptors;
  try {
    for (const int descriptor : {focusing_.WakeDescriptor(), answering_.WakeDescriptor()}) {
      if (descriptor >= 0) descriptors.push_back(descriptor);
    }
  } catch (...) {
    // Out of memory: the limits still wake the watch.
  }
  return descriptors;
}

bool ScreenOutput::AwaitWork(std::chrono::milliseconds most) const noexcept {
  const auto until = std::chrono::steady_clock::now() + most;
  const auto left = [&until] {
    const auto now = std::chrono::steady_clock::now();
    return until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now)
                       : std::chrono::milliseconds{0};
  };
  return focusing_.Await(left()) && answering_.Await(left());
}

// Says a line on the last row in place of the one there. A confirmation
// that was asked is then no longer shown, so it is called off: an answer
// is only ever sent for a question the user can see.
void ScreenOutput::Tell(std::string line) {
  if (prompt_.Asking()) static_cast<void>(prompt_.Press(PromptKey::Other, nullptr));
  status_ = std::move(line);
}

// The ends of the focus and the answer that ran beside the watch.
void ScreenOutput::TakeOutcomes() {
  const TimePoint now = reader_.SteadyNow();
  if (const auto focused =
          focusing_.Take(now, FocusResult{false, NoAnswerWithin(kScreenFocusLimit)},
                         FocusResult{false, "cannot focus the session: unexpected failure"})) {
    // A focus that worked clears only its own line: whatever was said
    // since stays.
    if (!focused->focused) {
      Tell(FocusLine(*focused));
    } else if (status_.rfind(kFocusing, 0) == 0) {
      status_.clear();
    }
  }
  if (const auto answered = answering_.Take(now, NoAnswerWithin(kScreenAnswerLimit),
                                            std::string("unexpected failure"))) {
    Tell(*answered);
  }
}

// Focuses `session`: said at once when no terminal is to be asked, else
// started beside the watch over a copy of its context.
void ScreenOutput::StartFocus(const Session& session) {
  FocusPlan plan = PlanFocus(session);
  if (!plan.context) {
    status_ = FocusLine(plan.result);
    return;
  }
  platform::System& system = system_;
  platform::ReaderSystem& reader = reader_;
  switch (focusing_.Start(
      [&system, &reader, plan = std::move(plan)] { return FocusPlanned(system, reader, plan); },
      reader_.SteadyNow(), kScreenFocusLimit)) {
    case TaskStart::Started:
      status_ = kFocusing;
      break;
    case TaskStart::Busy:
      status_ = std::string(kFocusing) + " (one at a time: this key is refused)";
      break;
    case TaskStart::Failed:
      status_ = "cannot focus: no thread to focus on";
      break;
  }
}

void ScreenOutput::Say(const std::string& problem) noexcept {
  try {
    problem_ = problem;
  } catch (...) {
    problem_.clear();
  }
}

void ScreenOutput::TakeKeys(std::string_view keys, const StoreSnapshot& snapshot) noexcept {
  try {
    const std::vector<const Session*> order = Ordered(snapshot);
    std::size_t selected = SelectedIndex(order);
    if (answer_) {
      const PromptStep step =
          prompt_.Press(PromptKeyOf(keys), selected < order.size() ? order[selected] : nullptr);
      if (step.what == PromptStep::What::Answer) {
        switch (answering_.Start([answer = answer_, target = step.target,
                                  choice = step.answer] { return answer(target, choice); },
                                 reader_.SteadyNow(), kScreenAnswerLimit)) {
          case TaskStart::Started:
            status_ = kAnswering;
            break;
          case TaskStart::Busy:
            status_ = std::string(kAnswering) + " (one at a time: this answer is refused)";
            break;
          case TaskStart::Failed:
            status_ = "no thread to answer on: nothing was sent";
            break;
        }
        return;
      }
      if (step.what != PromptStep::What::Ignored) {
        status_ = step.line;
        return;
      }
    }
    for (const ViewKey key : ReadViewKeys(keys)) {
      switch (key) {
        case ViewKey::Up:
          if (selected > 0) --selected;
          break;
        case ViewKey::Down:
          if (selected + 1 < order.size()) ++selected;
          break;
        case ViewKey::Focus:
          if (selected < order.size()) StartFocus(*order[selected]);
          break;
        case ViewKey::FocusAttention:
          if (const Session* waiting = FocusTarget(snapshot, "attention")) {
            StartFocus(*waiting);
          } else {
            status_ = FocusLine(FocusNamed(system_, reader_, snapshot, "attention"));
          }
          break;
      }
      if (selected < order.size()) selectedFile_ = order[selected]->file;
    }
  } catch (...) {
    // Out of memory: the keys are lost.
  }
}

// The place of the selected session in the listing order: the first one
// when none is selected or the selected one has gone.
std::size_t ScreenOutput::SelectedIndex(const std::vector<const Session*>& order) const {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i]->file == selectedFile_ && !order[i]->remote) return i;
  }
  return 0;
}

void ScreenOutput::Draw(const StoreSnapshot& snapshot, platform::Ticks now) {
  ViewOptions view = view_;
  view.now = now;
  std::size_t rows = kDefaultRows;
  if (const auto size = reader_.TerminalSizeNow()) {
    // The last column stays free: a line that fills it leaves some
    // terminals waiting to wrap, where clearing the rest of the row
    // erases its last character.
    view.width = size->columns > 1 ? static_cast<std::size_t>(size->columns - 1) : 1;
    // A terminal that reports no rows still gets a screen.
    if (size->rows > 0) rows = static_cast<std::size_t>(size->rows);
  }
  const std::vector<const Session*> order = Ordered(snapshot);
  if (!order.empty()) view.highlight = SelectedIndex(order);
  std::vector<std::string> lines = ScreenLines(snapshot, view, rows);
  for (const std::string* message : {&status_, &problem_}) {
    if (message->empty() || rows <= 1) continue;
    if (lines.size() >= rows) lines.pop_back();
    lines.push_back(FitEnd(*message, view.width == 0 ? message->size() : view.width));
  }
  // One write per frame: home, each line with the rest of its row
  // cleared, then the rest of the screen cleared. No line end after the
  // last row, so the screen never scrolls.
  std::string frame = "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    frame += lines[i];
    frame += "\x1b[K";
    if (i + 1 < lines.size()) frame += "\r\n";
  }
  frame += "\x1b[J";
  reader_.WriteOutput(frame);
}

}  // namespace sessions
