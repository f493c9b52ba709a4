/*
 * Hashes a byte stream to 64 bits in 32-byte stripes spread over four lanes. add() holds an
 * incomplete stripe in m_pending until 32 bytes are there, and digest() merges the lanes, mixes in
 * the length and the leftover bytes, then scrambles the result. Because digest() leaves the state
 * unchanged, more bytes may be added after calling it.
 */
#include "platform/content_hash.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

constexpr std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// Little-endian reads, whatever the host (the values must agree between machines).
std::uint64_t read64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t read32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input)
{
    acc += input * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane)
{
    acc ^= round(0, lane);
    return acc * kPrime1 + kPrime4;
}

} // namespace

// Lane 2 starts at 0, the seed, and lane 3 at 0 minus kPrime1 through unsigned wrap-around.
ContentHash::ContentHash() : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0ULL - kPrime1}, m_pending{} {}

void ContentHash::add(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    m_total += size;
    // Nothing is hashed until 32 bytes are at hand: after pieces of 10 and 20 bytes, all 30 wait
    // here; 5 more bytes fill 2, hash one stripe and leave 3 pending.
    if (m_pendingSize + size < 32) {
        std::memcpy(m_pending + m_pendingSize, p, size);
        m_pendingSize += size;
        return;
    }
    // The buffered stripe is completed first, so stripes fall on the same offsets however the
    // input was split.
    if (m_pendingSize > 0) {
        const std::size_t fill = 32 - m_pendingSize;
        std::memcpy(m_pending + m_pendingSize, p, fill);
        for (int i = 0; i < 4; ++i)
            m_lanes[i] = round(m_lanes[i], read64(m_pending + 8 * i));
        p += fill;
        size -= fill;
        m_pendingSize = 0;
    }
    for (; size >= 32; p += 32, size -= 32)
        for (int i = 0; i < 4; ++i)
            m_lanes[i] = round(m_lanes[i], read64(p + 8 * i));
    std::memcpy(m_pending, p, size);
    m_pendingSize = size;
}

std::uint64_t ContentHash::digest() const
{
    std::uint64_t h;
    // At least one stripe has gone through the lanes; otherwise they still hold their starting
    // values.
    if (m_total >= 32) {
        h = rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
        for (const std::uint64_t lane : m_lanes)
            h = mergeRound(h, lane);
    } else {
        h = m_lanes[2] + kPrime5; // lane 2 still holds the seed
    }
    h += m_total;
    const unsigned char* p = m_pending;
    std::size_t left = m_pendingSize;
    // The up to 31 leftover bytes go in 8-byte, then 4-byte, then single-byte steps: 13 pending
    // bytes take one step of each kind.
    for (; left >= 8; p += 8, left -= 8) {
        h ^= round(0, read64(p));
        h = rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (left >= 4) {
        h ^= static_cast<std::uint64_t>(read32(p)) * kPrime1;
        h = rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; ++p, --left) {
        h ^= (*p) * kPrime5;
        h = rotl(h, 11) * kPrime1;
    }
    // These shifts and multiplies spread each input bit over the whole result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t hashBytes(std::string_view bytes)
{
    ContentHash hash;
    hash.add(bytes.data(), bytes.size());
    return hash.digest();
}

std::optional<std::uint64_t> hashFile(const std::string& path) noexcept
{
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ContentHash hash;
    try {
        // A failed allocation of this 1 MiB buffer is caught below and, like a read error, closes
        // the descriptor and gives nullopt.
        std::vector<unsigned char> block(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            hash.add(block.data(), static_cast<std::size_t>(n));
        }
    } catch (...) {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return hash.digest();
}

std::string hexDigits(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit, 4 bits per step: 255 gives fourteen zeros and then "ff".
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

} // namespace platform
