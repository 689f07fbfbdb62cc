#include "platform/byte_buffer.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {

// What an empty buffer points at: its padding. Never written.
char noBytes[kPadding] = {};

void ReleaseArray(char* data, std::size_t /*capacity*/) noexcept { delete[] data; }

}  // namespace

ByteBuffer::ByteBuffer() noexcept : data_(noBytes) {}

ByteBuffer::ByteBuffer(std::string bytes) {
  data_ = new char[bytes.size() + kPadding];
  std::memcpy(data_, bytes.data(), bytes.size());
  std::memset(data_ + bytes.size(), 0, kPadding);
  size_ = bytes.size();
  capacity_ = bytes.size() + kPadding;
  release_ = &ReleaseArray;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, noBytes)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      release_(std::exchange(other.release_, nullptr)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (release_ != nullptr) release_(data_, capacity_);
    data_ = std::exchange(other.data_, noBytes);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (release_ != nullptr) release_(data_, capacity_);
}

}  // namespace platform
