// The JSON view for scripts.
#include "sessions/views/json_view.h"

#include <gtest/gtest.h>

#include "sessions/sources/local_store.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

TEST(SessionsJsonViewTest, JsonHasTheMembersInOrderAndEscapesByJsonRules) {
  StoreSnapshot snapshot;
  snapshot.store = "/s\\\"";
  snapshot.storeExists = true;
  auto odd = ReadSession(
      "o.json",
      R"({"state":"done","cwd":7,"pid":12,"detail":"tab\t\u001b\u00e9","event":null,)"
      R"("tags":["a",{"b\u00e9":1.50}],"pid":13,"transcriptPath":{"x":[]},"updatedUtc":"x"})");
  ASSERT_TRUE(odd);
  Session live = Make("w.json", "working", "2026-12-20T09:00:01.5Z");
  live.host = "box";
  live.alive = true;
  live.title = "Fix \"it\"\x1b";
  live.tmuxPane = "%12";
  snapshot.sessions = {*odd, live};
  snapshot.unreadable = {"bad\xFF.json"};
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

}  // namespace
}  // namespace sessions
