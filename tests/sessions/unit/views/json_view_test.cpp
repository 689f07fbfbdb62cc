// The JSON view for scripts.
#include "sessions/views/json_view.h"

#include <gtest/gtest.h>

#include "sessions/sources/local_store.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

// Compares the text of JsonView with literal JSON, so member order, indentation and escapes are
// all fixed by these tests. The first case sends one parsed session and one built by hand through
// the view and compares the whole output. The second looks for two fragments, to show which
// request lands on which session. Ages come from the clock in Options(), so the results do not
// depend on when the tests run.
TEST(SessionsJsonViewTest, JsonHasTheMembersInOrderAndEscapesByJsonRules) {
  StoreSnapshot snapshot;
  snapshot.store = "/s\\\"";
  snapshot.storeExists = true;
  // The odd values each take their own path: the number 7 for cwd becomes the string "7", the
  // object for transcriptPath becomes its compact JSON text, and a missing sessionId shows as
  // null. Members the model does not know go to "extra" in their order, where both pids stay and
  // 1.50 keeps its spelling.
  auto odd = ReadSession(
      "o.json",
      R"({"state":"done","cwd":7,"pid":12,"detail":"tab\t\u001b\u00e9","event":null,)"
      R"("tags":["a",{"b\u00e9":1.50}],"pid":13,"transcriptPath":{"x":[]},"updatedUtc":"x"})");
  ASSERT_TRUE(odd);
  // This time is ahead of the clock, which gives a negative age, rounded down, and not null. A
  // time that cannot be parsed, like the "x" above, gives null, and "stale" is false for both.
  Session live = Make("w.json", "working", "2026-12-20T09:00:01.5Z");
  live.host = "box";
  live.alive = true;
  live.title = "Fix \"it\"\x1b";
  live.tmuxPane = "%12";
  snapshot.sessions = {*odd, live};
  // The byte FF is not valid UTF-8, so it comes out as U+FFFD, the bytes EF BF BD.
  snapshot.unreadable = {"bad\xFF.json"};
  // The sessions come out in the view's order, not the snapshot's: w.json is first although it was
  // added last.
  EXPECT_EQ(JsonView(snapshot, Options()),
            "{\n"
            "  \"store\": \"/s\\\\\\\"\",\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"file\": \"w.json\",\n"
            "      \"sessionId\": \"w\",\n"
            "      \"state\": \"working\",\n"
            "      \"cwd\": \"/home/dev/src/app\",\n"
            "      \"transcriptPath\": null,\n"
            "      \"event\": \"PreToolUse\",\n"
            "      \"detail\": \"Bash\",\n"
            "      \"updatedUtc\": \"2026-12-20T09:00:01.5Z\",\n"
            "      \"ageSeconds\": -2,\n"
            "      \"stale\": false,\n"
            "      \"host\": \"box\",\n"
            "      \"alive\": true,\n"
            "      \"title\": \"Fix \\\"it\\\"\\u001b\",\n"
            "      \"tmuxPane\": \"%12\",\n"
            "      \"remote\": null,\n"
            "      \"extra\": {}\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"o.json\",\n"
            "      \"sessionId\": null,\n"
            "      \"state\": \"done\",\n"
            "      \"cwd\": \"7\",\n"
            "      \"transcriptPath\": \"{\\\"x\\\":[]}\",\n"
            "      \"event\": null,\n"
            "      \"detail\": \"tab\\t\\u001b\xC3\xA9\",\n"
            "      \"updatedUtc\": \"x\",\n"
            "      \"ageSeconds\": null,\n"
            "      \"stale\": false,\n"
            "      \"host\": null,\n"
            "      \"alive\": null,\n"
            "      \"title\": null,\n"
            "      \"tmuxPane\": null,\n"
            "      \"remote\": null,\n"
            "      \"extra\": {\n"
            "        \"pid\": 12,\n"
            "        \"tags\": [\n"
            "          \"a\",\n"
            "          {\n"
            "            \"b\xC3\xA9\": 1.50\n"
            "          }\n"
            "        ],\n"
            "        \"pid\": 13\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"unreadable\": [\n"
            "    \"bad\xEF\xBF\xBD.json\"\n"
            "  ],\n"
            "  \"usage\": null,\n"
            "  \"statusLine\": null,\n"
            "  \"home\": \"/home/dev\"\n"
            "}\n");
}

TEST(SessionsJsonViewTest, EachSessionShowsTheRequestOfItsOwnMachine) {
  const std::string kLocalId(32, 'a');
  const std::string kRemoteId(32, 'b');
  StoreSnapshot snapshot;
  Session here = Make("s.json", "attention", "2026-12-20T09:00:01.5Z");
  // The copy keeps the session id "s", so just the remote name tells the two sessions apart.
  Session there = here;
  there.remote = "box";
  there.request = SessionRequest{kRemoteId, "Edit", "/srv/a.txt", Options().now};
  snapshot.sessions = {here, there};
  PendingRequest pending;
  pending.requestId = kLocalId;
  pending.sessionId = "s";
  pending.tool = "Bash";
  pending.summary = "make";
  // Ticks are 100 ns long, so 7 * 10000000 of them are the 7 seconds expected as "ageSeconds".
  pending.created = Options().now - 7 * 10000000;
  // The local request is no request of the other machine's session of the
  // same id, and the other machine's is shown as it listed it.
  const std::string json = JsonView(snapshot, Options(), {pending});
  // The closing "}," ties this request to the first of the two sessions; the "]," in the next
  // check ties the other to the last.
  EXPECT_NE(json.find("\"request\": {\n        \"id\": \"" + kLocalId +
                      "\",\n        \"tool\": \"Bash\",\n        \"summary\": \"make\",\n"
                      "        \"ageSeconds\": 7\n      }\n    },\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"id\": \"" + kRemoteId +
                      "\",\n        \"tool\": \"Edit\",\n        \"summary\": \"/srv/a.txt\",\n"
                      "        \"ageSeconds\": 0\n      }\n    }\n  ],"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace sessions
