/*
 * Checks which bytes a ByteBuffer shows and, through blocks whose releaser adds to a shared
 * counter, that moving buffers about neither leaks a block nor releases it twice.
 */
#include "platform/byte_buffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform {
namespace {

// Counts the releases of buffers made with CountedBuffer.
int releases = 0;
void CountRelease(char* data, std::size_t /*capacity*/) noexcept {
  ++releases;
  delete[] data;
}

ByteBuffer CountedBuffer(std::string_view text) {
  char* data = new char[text.size() + 1];
  text.copy(data, text.size());
  return ByteBuffer(data, text.size(), text.size() + 1, &CountRelease);
}

TEST(ByteBufferTest, HoldsTheBytesOfAString) {
  // The explicit length carries the NUL and the byte 0xFF into the text; without it the string
  // would end at the NUL.
  const std::string text("a\0b\xFF", 4);
  EXPECT_EQ(ByteBuffer(text).View(), text);
  EXPECT_EQ(ByteBuffer(std::string()).View(), "");
  EXPECT_EQ(ByteBuffer().View(), "");
}

TEST(ByteBufferTest, EachBlockIsReleasedOnceByItsLastOwner) {
  releases = 0;
  {
    ByteBuffer first = CountedBuffer("first");
    ByteBuffer moved(std::move(first));
    EXPECT_EQ(moved.View(), "first");
    EXPECT_EQ(first.View(), "");  // the moved-from buffer is empty
    ByteBuffer second = CountedBuffer("second");
    moved = std::move(second);  // releases "first"
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(moved.View(), "second");
    ByteBuffer& same = moved;
    moved = std::move(same);  // self-assignment keeps the block
    EXPECT_EQ(moved.View(), "second");
    EXPECT_EQ(releases, 1);
  }
  // One release for "first" and one for "second" at the end of the block; the moved-from buffers
  // add none.
  EXPECT_EQ(releases, 2);
}

}  // namespace
}  // namespace platform
