// Throughput of the reader and the writer on inputs of typical shapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "input/json_reader.h"
#include "input/lookup.h"
#include "store/json_writer.h"

namespace {

// Builds a PostToolUse event whose one large string is just over 8 MiB, so time goes into scanning
// and unescaping rather than structure.
std::string StringHeavy() {
  std::string content;
  while (content.size() < (8u << 20)) {
    content +=
        "    let greeting = \\\"Gr\xC3\xBC\xC3\x9F"
        "e, caf\xC3\xA9\\\"; // \\u00e9 and \\t tabs\\n";
  }
  return R"({"session_id":"s","hook_event_name":"PostToolUse","tool_response":{"content":")" +
         content + R"("}})";
}

std::string NumberHeavy() {
  std::string out = R"({"values":[)";
  // The counter is 64 bits wide because i * 7919 passes the range of a 32-bit int from i = 271182,
  // which the loop reaches. For i = 1 it appends "7919.25e-3,-1,".
  for (std::int64_t i = 0; out.size() < (8u << 20); ++i) {
    out += std::to_string(i * 7919 % 100003) + ".25e-3,-" + std::to_string(i) + ",";
  }
  // Each round leaves a trailing comma, so a last 0 is needed to keep the array valid.
  out += "0]}";
  return out;
}

std::string DeeplyNested() {
  std::string inner = R"({"a":[1,"x",{"b":null}]})";
  std::string out;
  while (out.size() < (8u << 20)) {
    std::string level = "[";
    // With the bracket before this loop each element opens 59 arrays. The outer object and array
    // add two levels and the inner text three, so the text is 64 levels deep; changing 58 changes
    // that depth.
    for (int i = 0; i < 58; ++i) level += "[";
    level += inner;
    for (int i = 0; i < 58; ++i) level += "]";
    out += (out.empty() ? "" : ",") + level + "]";
  }
  return "{\"deep\":[" + out + "]}";
}

std::string ManyMembers() {
  std::string out = "{";
  for (int i = 0; out.size() < (8u << 20); ++i) {
    out += "\"member_" + std::to_string(i) + "\":\"value " + std::to_string(i) + "\",";
  }
  // Ends the list without a trailing comma and puts the member that Parse looks up behind all the
  // others.
  out += "\"session_id\":\"last\"}";
  return out;
}

void Parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The copy into a fresh buffer stands for reading standard input and
    // is not timed.
    state.PauseTiming();
    platform::ByteBuffer bytes(text);
    state.ResumeTiming();
    const input::Document doc = input::Document::Parse(std::move(bytes));
    // The lookup is timed too, and its result is kept so that the work cannot be optimised away.
    // The number and nesting texts have no session_id, so there it measures a miss.
    benchmark::DoNotOptimize(input::LookupText(doc, "session_id"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ReadStringHeavy(benchmark::State& state) { Parse(state, StringHeavy()); }
void BM_ReadNumberHeavy(benchmark::State& state) { Parse(state, NumberHeavy()); }
void BM_ReadDeeplyNested(benchmark::State& state) { Parse(state, DeeplyNested()); }
void BM_ReadManyMembers(benchmark::State& state) { Parse(state, ManyMembers()); }

void BM_WriteCopy(benchmark::State& state) {
  const std::string text = R"({"rate_limits":)" + NumberHeavy() + "}";
  const input::Document doc = input::Document::Parse(platform::ByteBuffer(text));
  // rate_limits is the only root member, so front() is the number array. The document is parsed
  // once, outside the timed loop, and stays alive while the value is copied from it.
  const input::ValueRef value{doc.RootMembers().front().value};
  for (auto _ : state) {
    store::JsonWriter writer;
    writer.MemberCopy("rateLimits", doc, value);
    benchmark::DoNotOptimize(writer.Finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_WriteEscapedText(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20))
    text += "C:\\Users\\dev\\caf\xC3\xA9 <b>&</b> \"quoted\" plain text ";
  for (auto _ : state) {
    store::JsonWriter writer;
    writer.MemberText("detail", text);
    benchmark::DoNotOptimize(writer.Finish());
  }
  // Counts the bytes of the unescaped input, not the longer escaped output.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ReadStringHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNumberHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDeeplyNested)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManyMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEscapedText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
