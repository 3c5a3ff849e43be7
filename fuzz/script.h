// The input of a fuzz target read as a script, one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// The script's bytes, read one at a time; 0 once it has run out.
class Script {
  public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool done() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
