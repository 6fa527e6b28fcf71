// A large read-only buffer of zero bytes that costs no memory until written: anonymous pages
// all map to the one zero page while they are only read.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace quorvel::test {

class ZeroBuffer {
 public:
  explicit ZeroBuffer(std::size_t size) : size_(size) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    data_ = static_cast<std::uint8_t*>(memory);
  }
  ~ZeroBuffer() { ::munmap(data_, size_); }
  ZeroBuffer(const ZeroBuffer&) = delete;
  ZeroBuffer& operator=(const ZeroBuffer&) = delete;
  [[nodiscard]] std::uint8_t* data() { return data_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorvel::test
