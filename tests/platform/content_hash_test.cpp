/*
 * Checks the streaming 64-bit content hash. The one-shot form is compared with fixed digests and
 * their lowercase hex text. A ContentHash fed in pieces must give the whole input's digest,
 * whatever the piece size.
 */
#include "platform/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ContentHash, GivesTheXxh64ReferenceValues)
{
    EXPECT_EQ(platform::hashBytes(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(platform::hashBytes("abc"), 0x44BC2CF5AD770999ULL);
    EXPECT_EQ(platform::hexDigits(0xEF46DB3751D8E999ULL), "ef46db3751d8e999");
}

TEST(ContentHash, PiecesOfAnySizeGiveTheWholeHash)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7 + 3);
    const std::uint64_t whole = platform::hashBytes(bytes);
    for (const std::size_t piece : {1u, 5u, 31u, 32u, 33u, 100u}) {
        SCOPED_TRACE(piece);
        platform::ContentHash hash;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            hash.add(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(hash.digest(), whole);
    }
    // One flipped bit in the middle must change the digest.
    bytes[500] ^= 1;
    EXPECT_NE(platform::hashBytes(bytes), whole);
}

} // namespace
