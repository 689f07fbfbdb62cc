// A move-only block of bytes whose owner knows how to release it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A move-only block of bytes, such as the whole of standard input. The
// platform layer may back it by memory that it can grow without copying, so
// it carries its own release function.
class ByteBuffer {
 public:
  using Release = void (*)(char* data, std::size_t capacity) noexcept;

  ByteBuffer() = default;
  // Takes the text over without copying its bytes.
  explicit ByteBuffer(std::string bytes);
  ByteBuffer(char* data, std::size_t size, std::size_t capacity, Release release) noexcept
      : data_(data), size_(size), capacity_(capacity), release_(release) {}
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  std::string_view View() const noexcept { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Release release_ = nullptr;
  // The text whose bytes data_ points at, when the buffer was made from one.
  // It lives on the heap, so moving the buffer leaves data_ valid.
  std::unique_ptr<std::string> text_;
};

}  // namespace platform
