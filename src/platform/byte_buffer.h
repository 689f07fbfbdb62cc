// A move-only block of bytes whose owner knows how to release it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Every ByteBuffer keeps at least this many readable bytes after the last
// byte of View(), the empty buffer included, so a scan may load whole
// blocks of up to this size at any offset inside the bytes without checking
// the end first. The values of those bytes are unspecified (a file mapped by
// the platform layer shows zeros there unless another process changes the
// file meanwhile): a scan must never let them change its answer.
inline constexpr std::size_t kPadding = 64;

// A move-only block of bytes, such as the whole of standard input. The
// platform layer may back it by memory that it can grow without copying or
// by a read-only mapping of a file, so it carries its own release function.
// The bytes are read-only to everyone but the layer that filled them.
class ByteBuffer {
 public:
  using Release = void (*)(char* data, std::size_t capacity) noexcept;

  // No bytes; the padding after them is still readable.
  ByteBuffer() noexcept;
  // Takes the text over and puts the padding after its bytes, inside the
  // text's own memory: the bytes are copied only when it lacks the room.
  explicit ByteBuffer(std::string bytes);
  // Takes over `data`, of which `size` bytes are the content and which
  // `release` frees with `capacity`. The caller guarantees kPadding
  // readable bytes after the first `size`.
  ByteBuffer(char* data, std::size_t size, std::size_t capacity, Release release) noexcept
      : data_(data), size_(size), capacity_(capacity), release_(release) {}
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  std::string_view View() const noexcept { return {data_, size_}; }

 private:
  char* data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Release release_ = nullptr;
  // The text whose bytes data_ points at, when the buffer was made from one.
  // It lives on the heap, so moving the buffer leaves data_ valid.
  std::unique_ptr<std::string> text_;
};

}  // namespace platform
