// The live view's confirmation of an answer to a permission request.
#include "sessions/outputs/answer_prompt.h"

#include <gtest/gtest.h>

#include <vector>

namespace sessions {
namespace {

using What = PromptStep::What;

const std::string kId(32, 'c');

Session WithRequest() {
  Session session;
  session.file = "s.json";
  session.sessionId = "s-1";
  // The command already holds its escape as plain text, a backslash followed by "x1B". The prompt
  // must print it unchanged, while a raw control character in the session id has to be escaped by
  // the prompt itself.
  session.request = SessionRequest{kId, "Bash", "rm -rf build\\x1B[2J", 0};
  return session;
}

// An input counts just when it is a single byte: "yy" and an arrow key's sequence are Other, as is
// empty input. A burst of typed or pasted text therefore cannot ask and confirm in one go. Upper
// case is Other too.
TEST(AnswerPromptTest, KeysReadByTheirFirstByte) {
  const std::pair<std::string_view, PromptKey> kCases[] = {
      {"y", PromptKey::Allow},      {"n", PromptKey::Deny},   {"\r", PromptKey::Confirm},
      {"\n", PromptKey::Confirm},   {"Y", PromptKey::Other},  {"x", PromptKey::Other},
      {"\x1b[A", PromptKey::Other}, {"yy", PromptKey::Other}, {"", PromptKey::Other},
  };
  for (const auto& [keys, expected] : kCases) {
    SCOPED_TRACE(std::string(keys));
    EXPECT_EQ(PromptKeyOf(keys), expected);
  }
}

// Each case presses its keys on the same row; the last step is checked.
struct PromptCase {
  const char* name;
  std::vector<PromptKey> keys;
  What what;
  // Compared just for Asking and Answer; for the other outcomes the default here is not looked at.
  Answer answer = Answer::Deny;
};

// The first y or n asks, and the same key or Enter then answers. Anything else cancels, the
// opposite key included, so "y n" does not turn into a denial. Both an answer and a cancel clear
// the prompt: in "n n n" the second n answers and the third asks anew.
TEST(AnswerPromptTest, OnlyTheSameKeyOrEnterConfirms) {
  using K = PromptKey;
  const PromptCase kCases[] = {
      {"y asks", {K::Allow}, What::Asking, Answer::Allow},
      {"n asks", {K::Deny}, What::Asking, Answer::Deny},
      {"y y allows", {K::Allow, K::Allow}, What::Answer, Answer::Allow},
      {"y Enter allows", {K::Allow, K::Confirm}, What::Answer, Answer::Allow},
      {"n n denies", {K::Deny, K::Deny}, What::Answer, Answer::Deny},
      {"n Enter denies", {K::Deny, K::Confirm}, What::Answer, Answer::Deny},
      {"y n cancels", {K::Allow, K::Deny}, What::Cancelled},
      {"n y cancels", {K::Deny, K::Allow}, What::Cancelled},
      {"y other cancels", {K::Allow, K::Other}, What::Cancelled},
      {"after a cancel y asks anew", {K::Allow, K::Other, K::Allow}, What::Asking, Answer::Allow},
      {"after an answer n asks anew", {K::Deny, K::Deny, K::Deny}, What::Asking, Answer::Deny},
      {"Enter alone is the view's", {K::Confirm}, What::Ignored},
      {"another key alone is the view's", {K::Other}, What::Ignored},
  };
  for (const PromptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    AnswerPrompt prompt;
    const Session row = WithRequest();
    PromptStep step;
    // The same prompt takes all the keys, and each step overwrites the one before, so just the
    // outcome of the last key is checked.
    for (const PromptKey key : c.keys) step = prompt.Press(key, &row);
    EXPECT_EQ(step.what, c.what);
    EXPECT_EQ(prompt.Asking(), c.what == What::Asking);
    if (c.what == What::Answer || c.what == What::Asking) {
      EXPECT_EQ(step.answer, c.answer);
    }
    if (c.what == What::Answer) {
      EXPECT_EQ(step.target, "s-1:" + kId);
    }
  }
}

TEST(AnswerPromptTest, TheLineRepeatsWhatIsConfirmed) {
  AnswerPrompt prompt;
  Session row = WithRequest();
  row.sessionId = "s-1\x1b]0;x\x07";
  EXPECT_EQ(prompt.Press(PromptKey::Allow, &row).line,
            "allow once Bash: rm -rf build\\x1B[2J for session s-1\\x1B]0;x\\x07? y or Enter "
            "confirms, any other key cancels");
  EXPECT_EQ(prompt.Press(PromptKey::Other, &row).line, "cancelled: nothing was answered");
  // The first 24 characters end at the backslash of the escaped command: 11 for "deny Bash: ", 12
  // for "rm -rf build" and one more.
  EXPECT_EQ(prompt.Press(PromptKey::Deny, &row).line.substr(0, 24), "deny Bash: rm -rf build\\");
}

TEST(AnswerPromptTest, TheRequestSeenIsTheOneAnswered) {
  AnswerPrompt prompt;
  Session row = WithRequest();
  ASSERT_EQ(prompt.Press(PromptKey::Allow, &row).what, What::Asking);
  // A newer request came meanwhile: the confirmation still names the old
  // one, which the answer then refuses.
  row.request->id = std::string(32, 'd');
  // The row behind the pointer has changed, yet the target holds the old id, so the prompt must
  // keep what it asked about and not read the row again. Otherwise the second key would allow a
  // command that the user has not seen.
  EXPECT_EQ(prompt.Press(PromptKey::Allow, &row).target, "s-1:" + kId);
}

// No row, no request, no session id and a session of another host each leave nothing to answer.
// The second press gives the same outcome, which shows that the first did not open a question that
// it could confirm.
TEST(AnswerPromptTest, RowsWithoutARequestOfThisMachineAnswerNothing) {
  Session none = WithRequest();
  none.request.reset();
  Session noId = WithRequest();
  noId.sessionId.reset();
  Session remote = WithRequest();
  remote.remote = "box";
  const std::vector<const Session*> rows = {nullptr, &none, &noId, &remote};
  for (const Session* row : rows) {
    AnswerPrompt prompt;
    const PromptStep step = prompt.Press(PromptKey::Deny, row);
    EXPECT_EQ(step.what, What::NothingPending) << step.line;
    EXPECT_FALSE(prompt.Asking());
    EXPECT_EQ(prompt.Press(PromptKey::Deny, row).what, What::NothingPending);
  }
}

}  // namespace
}  // namespace sessions
