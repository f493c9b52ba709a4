// A fast 64-bit hash of bytes (XXH64, seed 0), for telling whether a file's content changed: not
// for anything an attacker chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Feeds bytes in pieces of any size; digest() gives the same value as hashing them at once.
class ContentHash {
  public:
    ContentHash();
    void add(const void* data, std::size_t size);
    [[nodiscard]] std::uint64_t digest() const;

  private:
    std::uint64_t m_lanes[4];
    unsigned char m_pending[32];
    std::size_t m_pendingSize = 0;
    std::uint64_t m_total = 0;
};

[[nodiscard]] std::uint64_t hashBytes(std::string_view bytes);

// The hash of the whole file at `path`, read from start to end; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> hashFile(const std::string& path) noexcept;

// 16 lower-case hexadecimal digits.
[[nodiscard]] std::string hexDigits(std::uint64_t value);

} // namespace platform
