/*
 * Moves and releases a block of bytes held in one of three ways: by a release function, by a heap
 * string in text_, or as the shared empty padding. A null release_ means there is nothing to call.
 */
#include "platform/byte_buffer.h"

#include <utility>

namespace platform {

namespace {

// What an empty buffer points at: its padding. Never written.
char noBytes[kPadding] = {};

}  // namespace

ByteBuffer::ByteBuffer() noexcept : data_(noBytes) {}

// size_ is declared before text_, so the length is read before the move empties `bytes`. "abc"
// gives size_ 3 and capacity_ 67.
ByteBuffer::ByteBuffer(std::string bytes)
    : size_(bytes.size()), text_(std::make_unique<std::string>(std::move(bytes))) {
  text_->resize(size_ + kPadding, '\0');
  data_ = text_->data();
  capacity_ = text_->size();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, noBytes)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      release_(std::exchange(other.release_, nullptr)),
      text_(std::move(other.text_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    // Must come before data_ and capacity_ are overwritten, or the old block would be lost.
    if (release_ != nullptr) release_(data_, capacity_);
    data_ = std::exchange(other.data_, noBytes);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    release_ = std::exchange(other.release_, nullptr);
    text_ = std::move(other.text_);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (release_ != nullptr) release_(data_, capacity_);
}

}  // namespace platform
