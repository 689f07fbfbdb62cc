/*
 * Turns the bytes of a key press into a prompt key and runs it through a two-press confirmation.
 * The first y or n stores the answer and its target in asked_, and the next press takes that pair
 * out and either returns it or cancels. Nothing is sent from here: the caller acts on the returned
 * step.
 */
#include "sessions/outputs/answer_prompt.h"

#include "sessions/model/text.h"

namespace sessions {

PromptKey PromptKeyOf(std::string_view keys) {
  if (keys.empty()) return PromptKey::Other;
  switch (keys.front()) {
    case 'y':
      // Only a lone y counts: "yy" read in one go is Other, so it cannot both ask and confirm.
      return keys.size() == 1 ? PromptKey::Allow : PromptKey::Other;
    case 'n':
      return keys.size() == 1 ? PromptKey::Deny : PromptKey::Other;
    case '\r':
    case '\n':
      return PromptKey::Confirm;
    default:
      return PromptKey::Other;
  }
}

PromptStep AnswerPrompt::Press(PromptKey key, const Session* selected) {
  PromptStep step;
  if (asked_) {
    const Asked asked = *asked_;
    // Cleared before the key is judged, so confirming and cancelling both leave the prompt idle.
    asked_.reset();
    const PromptKey same = asked.answer == Answer::Allow ? PromptKey::Allow : PromptKey::Deny;
    // After n, a y cancels instead of switching the answer. `selected` is not looked at while
    // asking, so null is fine here.
    if (key != same && key != PromptKey::Confirm) {
      step.what = PromptStep::What::Cancelled;
      step.line = "cancelled: nothing was answered";
      return step;
    }
    step.what = PromptStep::What::Answer;
    step.answer = asked.answer;
    step.target = asked.target;
    return step;
  }
  if (key != PromptKey::Allow && key != PromptKey::Deny) return step;
  const Answer answer = key == PromptKey::Allow ? Answer::Allow : Answer::Deny;
  if (selected == nullptr || !selected->request || !selected->sessionId) {
    step.what = PromptStep::What::NothingPending;
    step.line = "no permission request is pending for the selected session";
    return step;
  }
  // The live view answers through this machine's store only.
  if (selected->remote) {
    step.what = PromptStep::What::NothingPending;
    step.line = "session " + ForTerminal(*selected->sessionId) + " runs on " +
                ForTerminal(*selected->remote) + ": answer it with --answer and --host";
    return step;
  }
  const SessionRequest& request = *selected->request;
  // Session "abc" with request "7" gives "abc:7". The ids go in raw; only the shown line passes
  // through ForTerminal.
  asked_ = Asked{answer, *selected->sessionId + ":" + request.id};
  step.what = PromptStep::What::Asking;
  step.answer = answer;
  // The tool and the summary are one line already; the line repeats them
  // whole, so that what is confirmed is what was read.
  step.line = std::string(answer == Answer::Allow ? "allow once " : "deny ") +
              ForTerminal(request.tool) + ": " + ForTerminal(request.summary) + " for session " +
              ForTerminal(*selected->sessionId) + "? " + (answer == Answer::Allow ? "y" : "n") +
              " or Enter confirms, any other key cancels";
  return step;
}

}  // namespace sessions
