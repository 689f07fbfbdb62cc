#include "platform/byte_buffer.h"

#include <utility>

namespace platform {

ByteBuffer::ByteBuffer(std::string bytes) : text_(std::make_unique<std::string>(std::move(bytes))) {
  data_ = text_->data();
  size_ = text_->size();
  capacity_ = text_->capacity();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      release_(std::exchange(other.release_, nullptr)),
      text_(std::move(other.text_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (release_ != nullptr) release_(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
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
