// The block paths' common logic: from the masks of one 64-byte block, the
// bytes inside strings, the escapes and the tokens, carried from block to
// block, and the grammar checked on the tokens alone. Each block type (one
// per instruction set) gives the masks that BlockMasks names.
//
// The block paths work in two steps. The first looks at 64 bytes at a time
// and turns them into bit masks (bit i for byte i): which bytes are
// quotation marks, backslashes, control characters, structural characters
// and whitespace. From those it works out, without looking at the bytes one
// by one, which bytes lie inside strings, checks that no string holds a
// control character, and finds the tokens: structural characters outside
// strings, opening quotes, and the first byte of every run of other bytes
// outside strings (a number or literal, or an error); those tokens, one
// bit per byte, are the block's structural index. Every run outside
// strings must be a value, so the runs are checked there, before any
// grammar: all the numbers that begin in the block at once, on its masks
// of digits and number characters (RunsHold); only literals and a
// number that goes on into the next block are read byte by byte. The
// second step, Grammar below, walks the index in order and checks where
// each token may come, on the tokens alone.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "input/json_chars.h"
#include "input/json_reader.h"
#include "input/json_scan.h"

namespace input {

// What a block type gives for the 64 bytes it was made from: bit i of each
// mask is byte i. Every mask is exact: no byte is flagged that is not in
// its class, none is missed.
template <typename Block>
concept BlockMasks = requires(const Block& block, char c, std::uint64_t at) {
  // The bytes equal to c.
  { block.Equal(c) } -> std::same_as<std::uint64_t>;
  // The bytes below 0x20.
  { block.Control() } -> std::same_as<std::uint64_t>;
  // '{', '}', '[', ']', ':' and ','.
  { block.Structural() } -> std::same_as<std::uint64_t>;
  // Space, tab, line feed and carriage return.
  { block.Space() } -> std::same_as<std::uint64_t>;
  // '0' to '9'.
  { block.Digits() } -> std::same_as<std::uint64_t>;
  // The bits of `at` whose bytes may follow a backslash.
  { block.EscapeLetters(at) } -> std::same_as<std::uint64_t>;
  // The bits of `at` whose bytes are hexadecimal digits.
  { block.HexDigits(at) } -> std::same_as<std::uint64_t>;
};

// A block type may also give, where its instruction set does them cheaper,
// `Exponents()`, the bytes 'e' and 'E', and a static `PrefixXor(x)` that
// gives what PrefixXor below does; without them the block step asks
// Equal twice and shifts.
template <typename Block>
concept FoldsExponents = requires(const Block& block) {
  { block.Exponents() } -> std::same_as<std::uint64_t>;
};
// A block type may also check the bytes of its numbers itself, where its
// instruction set looks at every byte and its neighbours at once:
// `NumberFaults(firsts, live)` gives, among the bytes in `live`, those
// that may not stand where they do in a number: a '-' that neither opens
// it before a digit nor follows an exponent letter before a digit, a '+'
// other than the latter, a '.' not between digits, an exponent letter not
// after a digit and before a digit or sign, a first digit '0' before a
// digit, and any byte other than these and digits. `firsts` holds the '-'
// that open a number and the '0' that are its first digit. The first and
// the last byte of the block count as having no neighbour outside it.
template <typename Block>
concept ChecksNumbers = requires(const Block& block, std::uint64_t mask) {
  { block.NumberFaults(mask, mask) } -> std::same_as<std::uint64_t>;
};
template <typename Block>
concept MultipliesPrefixes = requires(std::uint64_t x) {
  { Block::PrefixXor(x) } -> std::same_as<std::uint64_t>;
};

// Bit i set when an odd number of bits at or below i are set: with the
// quotes of a block, the bytes from an opening quote up to (not including)
// its closing quote.
constexpr std::uint64_t PrefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes that may follow a number or literal.
inline constexpr auto kEndsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', '"', ',', ':', '[', ']', '{', '}'}) {
    ends[static_cast<unsigned char>(c)] = true;
  }
  return ends;
}();

// What a token begins where a value may come. Every token is a
// structural character, an opening quote or the first byte of a run
// outside strings, and the block step has checked each run to be a number
// or literal, so any byte other than a bracket or separator begins a
// scalar.
enum class ValueStart : std::uint8_t { Scalar, Container, None };
inline constexpr auto kValueStarts = [] {
  std::array<ValueStart, 256> starts{};
  starts.fill(ValueStart::Scalar);
  starts[static_cast<unsigned char>('{')] = ValueStart::Container;
  starts[static_cast<unsigned char>('[')] = ValueStart::Container;
  for (const char c : {'}', ']', ',', ':'})
    starts[static_cast<unsigned char>(c)] = ValueStart::None;
  return starts;
}();

// Checks the grammar on the tokens that the block step finds, in order.
class Grammar {
 public:
  Grammar(std::string_view text, Structure& out) noexcept : text_(text), out_(out) {}

  // Walks the block at `base` by its structural index: bit i of `tokens`
  // set for a token at byte i (a structural character, an opening quote or
  // the first byte of a run outside strings), taken in order. False when
  // the tokens break the rules. The state lives in locals for the walk, so
  // that it stays in registers from token to token.
  bool Walk(std::uint64_t tokens, std::size_t base) {
    Expect expect = expect_;
    int depth = depth_;
    std::uint64_t objects = objects_;
    const auto inObject = [&] { return (objects & 1) != 0; };
    const auto close = [&] {
      --depth;
      objects >>= 1;
      expect = depth == 0 ? Expect::Done : Expect::AfterValue;
    };
    const auto value = [&](char c) {
      // Most values are strings and numbers: one lookup tells them from
      // an opening bracket and from a token that begins no value.
      const ValueStart start = kValueStarts[static_cast<unsigned char>(c)];
      if (start != ValueStart::Scalar) {
        if (start == ValueStart::None || depth == kMaxDepth) return false;
        const bool object = c == '{';
        objects = (objects << 1) | (object ? 1 : 0);
        ++depth;
        expect = object ? Expect::NameOrEnd : Expect::ValueOrEnd;
        return true;
      }
      // Only the root comes at depth 0, and the root's case sees to that.
      expect = Expect::AfterValue;
      return true;
    };
    // A token out of place ends the walk at once: the text is refused, so
    // the state left behind no longer matters.
    for (; tokens != 0; tokens &= tokens - 1) {
      const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(tokens));
      const char c = text_[pos];
      switch (expect) {
        case Expect::Root:
          out_.root = pos;
          if (!value(c)) return false;
          if (depth == 0) expect = Expect::Done;
          break;
        case Expect::ValueOrEnd:
          if (c == ']') {
            close();
          } else if (!value(c)) {
            return false;
          }
          break;
        case Expect::Value:
          if (!value(c)) return false;
          break;
        case Expect::MemberValue:
          out_.members.push_back({name_, pos});
          if (!value(c)) return false;
          break;
        case Expect::NameOrEnd:
          if (c == '}') {
            close();
            break;
          }
          [[fallthrough]];
        case Expect::Name:
          if (c != '"') return false;
          name_ = pos;
          expect = Expect::Colon;
          break;
        case Expect::Colon:
          if (c != ':') return false;
          // A name at depth 1 is one of the root object's members.
          expect = depth == 1 ? Expect::MemberValue : Expect::Value;
          break;
        case Expect::AfterValue:
          if (c == ',') {
            expect = inObject() ? Expect::Name : Expect::Value;
          } else if (c == (inObject() ? '}' : ']')) {
            close();
          } else {
            return false;
          }
          break;
        case Expect::Done:
          return false;
      }
    }
    expect_ = expect;
    depth_ = depth;
    objects_ = objects;
    return true;
  }

  // True when the tokens so far make exactly one whole value.
  bool Complete() const noexcept { return expect_ == Expect::Done; }

  // True when text[pos..] is "true", "false" or "null", ending where a
  // token may end.
  bool LiteralAt(std::size_t pos) const noexcept {
    // Each word's length is a constant, so the comparison is a load or
    // two, with no call that would spill the block's vector registers.
    const auto is = [&](std::string_view word) {
      return text_.size() - pos >= word.size() &&
             std::memcmp(text_.data() + pos, word.data(), word.size()) == 0 &&
             EndsAt(pos + word.size());
    };
    switch (text_[pos]) {
      case 't':
        return is("true");
      case 'f':
        return is("false");
      case 'n':
        return is("null");
      default:
        return false;
    }
  }

  // Reads the number at text[pos..] byte by byte: true when it is one
  // whole valid number that ends where a token may end.
  bool NumberBytewise(std::size_t pos) const noexcept {
    const std::size_t size = text_.size();
    auto digits = [&] {
      const std::size_t from = pos;
      while (pos != size && IsDigit(text_[pos])) ++pos;
      return pos != from;
    };
    if (text_[pos] == '-') ++pos;
    if (pos == size || !IsDigit(text_[pos])) return false;
    if (text_[pos] == '0') {
      ++pos;
    } else {
      digits();
    }
    if (pos != size && text_[pos] == '.') {
      ++pos;
      if (!digits()) return false;
    }
    if (pos != size && (text_[pos] == 'e' || text_[pos] == 'E')) {
      ++pos;
      if (pos != size && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
      if (!digits()) return false;
    }
    return EndsAt(pos);
  }

 private:
  enum class Expect {
    Root,
    Value,
    MemberValue,
    ValueOrEnd,
    Name,
    NameOrEnd,
    Colon,
    AfterValue,
    Done
  };

  // A number or literal must end where whitespace, a structural character,
  // a quotation mark or the text begins; anything else would be a byte the
  // token steps over unchecked.
  bool EndsAt(std::size_t pos) const noexcept {
    return pos == text_.size() || kEndsToken[static_cast<unsigned char>(text_[pos])];
  }

  std::string_view text_;
  Structure& out_;
  Expect expect_ = Expect::Root;
  int depth_ = 0;
  std::uint64_t objects_ = 0;  // the open levels, the innermost in bit 0; set for an object
  std::size_t name_ = 0;
};

// What the block step carries from one block to the next.
struct Carry {
  bool escape = false;       // the next block's first byte is escaped
  std::uint64_t inside = 0;  // all ones when the next block begins inside a string
  bool run = false;          // the last byte was part of a run outside strings
  std::uint64_t hex = 0;     // bytes of the next block that must be hexadecimal digits
};

inline constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;

// The bytes escaped by a backslash among `backslashes`, without a branch.
// In a run of backslashes every other one, from the first, escapes the
// byte after it, so which bytes are escaped depends on whether the run
// starts at an even or an odd position. Adding a run's first bit to the
// mask carries through the run and leaves the bits from its start to the
// byte after it flipped, which marks the run; the escaped bytes are then
// those that follow a backslash, at the parity opposite to the run's
// start. `carry` says whether the block's first byte is escaped, and on
// return whether the next block's is.
inline std::uint64_t Escaped(std::uint64_t backslashes, bool& carry) noexcept {
  const std::uint64_t carried = carry ? 1 : 0;
  backslashes &= ~carried;  // an escaped backslash escapes nothing
  const std::uint64_t starts = backslashes & ~(backslashes << 1);
  const std::uint64_t evenStarts = starts & kEvenBits;
  const std::uint64_t oddStarts = starts & ~kEvenBits;
  const std::uint64_t evenRuns = (backslashes + evenStarts) ^ backslashes;
  std::uint64_t oddSum;
  carry = __builtin_add_overflow(backslashes, oddStarts, &oddSum);
  const std::uint64_t oddRuns = oddSum ^ backslashes;
  const std::uint64_t follows = backslashes << 1;
  return carried | (follows & ((evenRuns & ~kEvenBits) | (oddRuns & kEvenBits)));
}

// Checks every run outside strings that begins in the block: each must be
// a literal, read byte by byte, or a number, all of which are checked at
// once on the block's masks: the bytes of each run that begins with a
// digit or '-' must make one number. Locally, each byte must be a digit, a '-' that opens
// the run, a '.' between digits, an exponent letter after a digit and
// before a digit or sign, or a sign between an exponent letter and a digit,
// and a first digit '0' takes no digit after it. What is left is the order
// of the marks: adding the first byte after each '.' to the digits carries
// through the fraction's digits and lands on the byte after them, which
// must be no second '.'; the same after an exponent letter, through its
// sign and digits, finds any later '.' or exponent letter. A number that
// reaches the block's last byte may go on in the next block, so that one
// is read byte by byte. `run` holds the run bytes, `starts` the first byte
// of each run that begins in this block. False when a number is invalid:
// every run outside strings must be a value, so the text is then invalid
// whatever the grammar says.
template <BlockMasks Block>
inline bool RunsHold(const Block& block, std::size_t base, std::uint64_t run, std::uint64_t starts,
                     std::uint64_t live, const Grammar& grammar) noexcept {
  const std::uint64_t digits = block.Digits() & live;
  const std::uint64_t minus = block.Equal('-');
  const std::uint64_t numberStarts = starts & (digits | minus);
  // Any other run must be a literal, which few blocks hold.
  for (std::uint64_t others = starts & ~numberStarts; others != 0; others &= others - 1) {
    if (!grammar.LiteralAt(base + static_cast<std::size_t>(std::countr_zero(others)))) return false;
  }
  if (numberStarts == 0) return true;
  // Adding a run's first bit carries through the run: what it clears is
  // the run.
  std::uint64_t numbers = run & ~(run + numberStarts);
  if ((numbers >> 63) != 0) {
    const int last = 63 - std::countl_zero(numberStarts);
    if (!grammar.NumberBytewise(base + static_cast<std::size_t>(last))) return false;
    numbers &= (std::uint64_t{1} << last) - 1;
  }
  const std::uint64_t digitAfter = digits >> 1;
  const std::uint64_t digitBefore = digits << 1;
  // Past the text's end, bytes must not count as marks that a number
  // runs into.
  const std::uint64_t dots = block.Equal('.') & live;
  std::uint64_t exponents = 0;
  if constexpr (FoldsExponents<Block>) {
    exponents = block.Exponents() & live;
  } else {
    exponents = (block.Equal('e') | block.Equal('E')) & live;
  }
  if constexpr (ChecksNumbers<Block>) {
    const std::uint64_t leadingMinus = numberStarts & minus;
    const std::uint64_t firsts =
        leadingMinus | (block.Equal('0') & (numberStarts | (leadingMinus << 1)));
    // With the local rules kept, the byte after each mark is a digit or a
    // sign: adding it to the numbers' other bytes carries up to the next
    // mark or past the number's end. After a '.' only an exponent letter
    // may come, after an exponent letter no mark.
    const std::uint64_t marks = (dots | exponents) & numbers;
    const std::uint64_t filler = numbers & ~marks;
    const std::uint64_t afterDots = (filler + ((dots & numbers) << 1)) & ~filler;
    const std::uint64_t afterExponents = (filler + ((exponents & numbers) << 1)) & ~filler;
    return ((block.NumberFaults(firsts, live) & numbers) | (afterDots & dots) |
            (afterExponents & marks)) == 0;
  }
  const std::uint64_t leadingMinus = minus & numberStarts & digitAfter;
  const std::uint64_t sign = (minus | block.Equal('+')) & (exponents << 1) & digitAfter;
  const std::uint64_t goodDots = dots & digitBefore & digitAfter;
  const std::uint64_t goodExponents = exponents & digitBefore & (digitAfter | (sign >> 1));
  const std::uint64_t firstDigits = (numberStarts & digits) | (leadingMinus << 1);
  const std::uint64_t leadingZeros = firstDigits & block.Equal('0') & digitAfter;
  const std::uint64_t powerDigits = digits | sign;
  const std::uint64_t afterFraction = (digits + ((goodDots & numbers) << 1)) & ~digits;
  const std::uint64_t afterPower = (powerDigits + ((goodExponents & numbers) << 1)) & ~powerDigits;
  const std::uint64_t bad = (numbers & ~(digits | leadingMinus | goodDots | goodExponents | sign)) |
                            (numbers & leadingZeros) | (afterFraction & dots) |
                            (afterPower & (dots | exponents));
  return bad == 0;
}

// One block at text[base..base + 64) whose bytes `block` holds, of which
// those in `live` belong to the text (the rest lie past its end, and their
// values must not matter): updates the carry, finds the block's tokens and
// walks them with the grammar. False when the text is invalid.
template <BlockMasks Block>
inline bool ScanBlock(const Block& block, std::size_t base, std::uint64_t live, Carry& carry,
                      Grammar& grammar) {
  const std::uint64_t backslashes = block.Equal('\\') & live;
  std::uint64_t quotes = block.Equal('"') & live;
  if (backslashes != 0 || carry.escape || carry.hex != 0) {
    // Escapes outside strings are checked too: a backslash outside a
    // string makes the text invalid anyway, so this refuses no valid text.
    // An escape that the text's end cuts short may look at bytes past the
    // end; the text is refused whatever they hold, since it ends inside a
    // string or with a backslash outside one.
    const std::uint64_t escaped = Escaped(backslashes, carry.escape);
    if (block.EscapeLetters(escaped) != escaped) return false;
    // The four bytes after a 'u' must be hexadecimal digits, some of them
    // perhaps in the next block.
    const std::uint64_t u = escaped & block.Equal('u');
    if ((u | carry.hex) != 0) {
      const std::uint64_t hex = carry.hex | (u << 1) | (u << 2) | (u << 3) | (u << 4);
      if (block.HexDigits(hex) != hex) return false;
      carry.hex = (u >> 60) | (u >> 61) | (u >> 62) | (u >> 63);
    }
    quotes &= ~escaped;
  }
  std::uint64_t inside = carry.inside;
  if (quotes != 0) {
    if constexpr (MultipliesPrefixes<Block>) {
      inside ^= Block::PrefixXor(quotes);
    } else {
      inside ^= PrefixXor(quotes);
    }
    carry.inside = std::uint64_t{0} - (inside >> 63);
  } else if (inside != 0) {
    // The whole block is string content, so it holds no tokens.
    carry.run = false;
    return (block.Control() & live) == 0;
  }
  if ((block.Control() & inside & live) != 0) return false;
  const std::uint64_t structural = block.Structural() & ~inside & live;
  const std::uint64_t run = ~(structural | block.Space() | quotes | inside) & live;
  const std::uint64_t runStarts = run & ~((run << 1) | std::uint64_t{carry.run});
  carry.run = (run >> 63) != 0;
  if (runStarts != 0 && !RunsHold(block, base, run, runStarts, live, grammar)) return false;
  // The block's structural index. Written out as a list of positions first
  // it cost more than it saved: the walk takes the positions straight from
  // the mask.
  return grammar.Walk(structural | (quotes & inside) | runStarts, base);
}

// Checks text[start..] with blocks of type Block; see ScanStructure. The
// last block is loaded from the text as it is, reading into the padding
// after it, whose bytes ScanBlock leaves out.
template <BlockMasks Block>
inline std::optional<Structure> ScanBlocks(std::string_view text, std::size_t start) {
  Structure out;
  Grammar grammar(text, out);
  Carry carry;
  std::size_t base = start;
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  for (; text.size() - base >= 64; base += 64) {
    if (!ScanBlock(Block(text.data() + base), base, kAll, carry, grammar)) return std::nullopt;
  }
  if (base < text.size()) {
    const std::uint64_t live = kAll >> (64 - (text.size() - base));
    if (!ScanBlock(Block(text.data() + base), base, live, carry, grammar)) return std::nullopt;
  }
  if (carry.inside != 0 || carry.hex != 0 || !grammar.Complete()) return std::nullopt;
  return out;
}

}  // namespace input
