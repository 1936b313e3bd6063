// An owned run of bytes that is not zero-filled when made: a tile read from
// disk goes straight into it, and from there to the web view without a copy.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace bz {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // `n` bytes holding whatever the caller then writes into them.
  static ByteBuffer uninitialized(std::size_t n) {
    ByteBuffer b;
    if (n) b.buf_.reset(new char[n]);
    b.size_ = b.capacity_ = n;
    return b;
  }
  static ByteBuffer copy_of(std::string_view s) {
    ByteBuffer b = uninitialized(s.size());
    if (!s.empty()) std::memcpy(b.buf_.get(), s.data(), s.size());
    return b;
  }

  char* data() { return buf_.get(); }
  const char* data() const { return buf_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {buf_.get(), size_}; }

  // To `n` bytes: the first ones are kept, any new ones are not filled.
  void resize(std::size_t n) {
    if (n > capacity_) {
      ByteBuffer more = uninitialized(n);
      if (size_) std::memcpy(more.buf_.get(), buf_.get(), size_);
      *this = std::move(more);
    }
    size_ = n;
  }

  // Hands the storage over (free it with delete[]); the buffer is left empty.
  char* release() {
    size_ = capacity_ = 0;
    return buf_.release();
  }

  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return a.view() == b.view(); }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace bz
