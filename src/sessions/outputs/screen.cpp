#include "sessions/outputs/screen.h"

#include "sessions/model/text.h"
#include "sessions/terminals/focus.h"
#include "sessions/views/listing.h"

namespace sessions {

namespace {

// The rows of a screen whose terminal does not say.
constexpr std::size_t kDefaultRows = 24;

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
  if (!tick_) return std::nullopt;
  const TimePoint now = reader_.SteadyNow();
  if (*tick_ <= now) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(*tick_ - now);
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
      if (step.what != PromptStep::What::Ignored) {
        status_ =
            step.what == PromptStep::What::Answer ? answer_(step.target, step.answer) : step.line;
        return;
      }
    }
    const auto focus = [&](const FocusResult& result) {
      status_ = result.focused ? std::string() : "cannot focus: " + result.reason;
    };
    for (const ViewKey key : ReadViewKeys(keys)) {
      switch (key) {
        case ViewKey::Up:
          if (selected > 0) --selected;
          break;
        case ViewKey::Down:
          if (selected + 1 < order.size()) ++selected;
          break;
        case ViewKey::Focus:
          if (selected < order.size()) {
            focus(FocusSession(system_, reader_, *order[selected]));
          }
          break;
        case ViewKey::FocusAttention:
          focus(FocusNamed(system_, reader_, snapshot, "attention"));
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
