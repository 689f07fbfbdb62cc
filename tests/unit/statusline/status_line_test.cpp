#include "statusline/status_line.h"

#include <gtest/gtest.h>

#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/helpers.h"

namespace statusline {
namespace {

using testing_support::Crlf;
using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::Op;
using testing_support::Persistence;

const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kUsage = kStore + "/usage.json";
const std::string kRunRecord = kStore + "/statusline-run.json";
const std::string kTemp = kUsage + ".4242.tmp";

FakeSystem WithInput(std::string input) {
  FakeSystem system;
  system.standardInput = std::move(input);
  system.environment[platform::kDebugVariable] = "1";
  return system;
}

TEST(StatusLineTest, WritesRunRecordAndSnapshotWithOneTimestamp) {
  FakeSystem system = WithInput(
      R"({"model":{"id":"m"},"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":12.50}}})");
  EXPECT_EQ(StatusLine::Run(system, system.now), 0);
  const std::string stamp = store::TimestampText(system.now);
  EXPECT_EQ(system.files[kRunRecord], Crlf(R"({
  "updatedUtc": ")" + stamp + R"(",
  "fields": [
    "model",
    "session_id",
    "rate_limits"
  ]
})"));
  EXPECT_EQ(system.files[kUsage], Crlf(R"({
  "updatedUtc": ")" + stamp + R"(",
  "sessionId": "s1",
  "rateLimits": {
    "five_hour": {
      "used_percentage": 12.50
    }
  }
})"));
  EXPECT_EQ(system.standardError, "");
  EXPECT_EQ(system.files.count(kTemp), 0u);
}

struct TableCase {
  const char* name;
  std::string input;
  bool runRecord;
  bool snapshot;
  bool reported;
};

// The outcomes of the status line command's failure table, against a store
// that already holds an old snapshot and an old run record.
TEST(StatusLineTest, FailureTable) {
  const TableCase kCases[] = {
      {"empty input", "", false, false, true},
      {"not JSON", "{", false, false, true},
      {"array root", R"([{"rate_limits":{}}])", true, false, true},
      {"number root", "5", true, false, true},
      {"rate_limits absent", R"({"session_id":"s"})", true, false, false},
      {"rate_limits null", R"({"rate_limits":null})", true, false, false},
      {"rate_limits array", R"({"rate_limits":[]})", true, false, false},
      {"rate_limits string", R"({"rate_limits":"x"})", true, false, false},
      {"rate_limits number", R"({"rate_limits":1})", true, false, false},
      {"object then null", R"({"rate_limits":{},"rate_limits":null})", true, false, false},
      {"null then object", R"({"rate_limits":null,"rate_limits":{}})", true, true, false},
      {"session_id a number", R"({"session_id":1,"rate_limits":{}})", true, true, false},
      {"undecodable session_id", "{\"session_id\":\"\xFF\",\"rate_limits\":{}}", true, false, true},
      {"lone surrogate in rate_limits", R"({"rate_limits":{"a":"\uD800"}})", true, false, true},
      {"lone surrogate in a name", R"({"rate_limits":{"\uDC00":1}})", true, false, true},
      {"ill-formed UTF-8 in rate_limits", "{\"rate_limits\":{\"a\":\"\xFF\"}}", true, true, false},
      {"undecodable root name", "{\"\xFF\":1,\"rate_limits\":{}}", false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system = WithInput(c.input);
    system.MakeFolders(kStore);
    system.files[kUsage] = "old usage";
    system.files[kRunRecord] = "old record";
    EXPECT_EQ(StatusLine::Run(system, system.now), 0);
    EXPECT_EQ(system.files[kRunRecord] != "old record", c.runRecord);
    EXPECT_EQ(system.files[kUsage] != "old usage", c.snapshot);
    EXPECT_EQ(!system.standardError.empty(), c.reported) << system.standardError;
    EXPECT_EQ(system.files.count(kTemp), 0u);
  }
}

TEST(StatusLineTest, SessionIdIsLeftOutUnlessAString) {
  const struct {
    const char* input;
    const char* member;  // nullptr: no sessionId line
  } kCases[] = {
      {R"({"rate_limits":{}})", nullptr},
      {R"({"session_id":null,"rate_limits":{}})", nullptr},
      {R"({"session_id":{},"rate_limits":{}})", nullptr},
      {R"({"session_id":"","rate_limits":{}})", "\"sessionId\": \"\""},
      {R"({"session_id":"a\"b","rate_limits":{}})", "\"sessionId\": \"a\\u0022b\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    FakeSystem system = WithInput(c.input);
    StatusLine::Run(system, system.now);
    const std::string& usage = system.files[kUsage];
    EXPECT_EQ(usage.find("sessionId") != std::string::npos, c.member != nullptr);
    if (c.member != nullptr) {
      EXPECT_NE(usage.find(c.member), std::string::npos);
    }
    EXPECT_NE(usage.find("\"rateLimits\": {}"), std::string::npos);
  }
}

TEST(StatusLineTest, FileFaults) {
  const std::string input = R"({"session_id":"s","rate_limits":{"a":1}})";
  const struct {
    const char* name;
    Fault fault;
    bool runRecord;
    bool snapshot;
    bool temporaryLeft;
    bool reported;
  } kCases[] = {
      {"run record cannot be written", {Op::WriteWhole, 1}, false, true, false, false},
      {"temporary file cannot be written", {Op::CreateWhole, 1}, true, false, false, true},
      {"store folder cannot be created",
       {Op::MakeFolders, 1, Persistence::FromThenOn},
       false,
       false,
       false,
       true},
      {"move fails", {Op::Move, 1}, true, false, false, false},
      {"move and delete fail", {Op::Remove, 1}, true, false, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem disk = WithInput(input);
    disk.MakeFolders(kStore);
    disk.files[kUsage] = "old usage";
    disk.files[kRunRecord] = "old record";
    // Deleting the temporary file only happens after a failed move.
    FaultySystem moveFails(disk, Fault{Op::Move, 1});
    platform::System& base = c.fault.op == Op::Remove ? static_cast<platform::System&>(moveFails)
                                                      : static_cast<platform::System&>(disk);
    FaultySystem faulty(base, c.fault);
    EXPECT_EQ(StatusLine::Run(faulty, disk.now), 0);
    EXPECT_EQ(disk.files[kRunRecord] != "old record", c.runRecord);
    EXPECT_EQ(disk.files[kUsage] != "old usage", c.snapshot);
    EXPECT_EQ(disk.files.count(kTemp) == 1, c.temporaryLeft);
    EXPECT_EQ(!disk.standardError.empty(), c.reported) << disk.standardError;
  }
}

}  // namespace
}  // namespace statusline
