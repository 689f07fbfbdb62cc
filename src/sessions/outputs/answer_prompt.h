// The live view's answer to a pending permission request: y or n, then
// the same key again (or Enter) to confirm what the line repeats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sessions/model/snapshot.h"
#include "sessions/sources/requests.h"

namespace sessions {

// A key as the prompt reads it.
enum class PromptKey {
  Allow,    // y
  Deny,     // n
  Confirm,  // Enter (CR or LF)
  Other,    // anything else, an arrow key too
};

// The key in the bytes a terminal sent for one key press: by its first
// byte, so that an escape sequence is one Other.
PromptKey PromptKeyOf(std::string_view keys);

// What one key press came to.
struct PromptStep {
  enum class What {
    Ignored,         // no answer is being asked or confirmed: the key is the view's
    Asking,          // the confirmation is asked: `line`
    Answer,          // confirmed: answer `request` of `session` with `answer`
    Cancelled,       // the confirmation was refused: nothing is answered
    NothingPending,  // y or n on a row without a request
  };
  What what = What::Ignored;
  std::string line;  // what the status line says now (neutralised)
  Answer answer = Answer::Deny;
  std::string target;  // with Answer: SESSION:REQUEST, the request the line named
};

// The confirmation as a state machine: idle, or asking to confirm one
// answer to the request that the selected row showed when y or n was
// pressed. It answers only that request id, whatever the row shows later,
// so that a newer request is never answered by a confirmation of an
// older one.
class AnswerPrompt {
 public:
  // Takes a key pressed while `selected` is the selected row (null: none).
  // Idle, y or n on a row with a request asks for the confirmation, on any
  // other row says nothing is pending, and any other key is Ignored. While
  // asking, the same key or Enter confirms and any other key cancels; the
  // prompt is idle again after either. Never fails.
  PromptStep Press(PromptKey key, const Session* selected);
  bool Asking() const { return asked_.has_value(); }

 private:
  struct Asked {
    Answer answer;
    std::string target;
  };
  std::optional<Asked> asked_;
};

}  // namespace sessions
