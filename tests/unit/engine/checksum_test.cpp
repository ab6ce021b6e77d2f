/*
 * Checks FileChecksum through real files: each case's bytes are written under /tmp and summed, and
 * the result is compared with a value worked out by hand.
 */
#include <gtest/gtest.h>

#include "checksum.h"
#include "game_fixture.h"

struct ChecksumCase {
    const char* name;
    Bytes contents;
    uint32_t expected;
};

TEST(FileChecksum, KnownVectors) {
    // The bytes of "abc" add up to 294, or 0x126, which shows in both halves of 0x01260126.
    const ChecksumCase cases[] = {
        {"empty file", {}, 0},
        {"abc", {'a', 'b', 'c'}, 0x01260126},
        {"sum wraps past 32 bits", Bytes(65536, 0xFF), 0x00FF0000},
        {"larger than one read block", Bytes(70000, 0x01), 70000u * kChecksumMultiplier},
    };
    for (const ChecksumCase& c : cases) {
        const std::string path = std::string("/tmp/tarsenia-checksum-") + std::to_string(getpid());
        WriteBytes(path, c.contents);
        // A nonzero start proves that even the empty file's 0 gets stored.
        uint32_t sum = 0xDEADBEEF;
        EXPECT_TRUE(FileChecksum(path.c_str(), &sum)) << c.name;
        EXPECT_EQ(sum, c.expected) << c.name;
        std::remove(path.c_str());
    }
}

TEST(FileChecksum, MissingOrUnreadableFileIsReported) {
    uint32_t sum = 7;
    EXPECT_FALSE(FileChecksum("/nonexistent/tarsenia.exe", &sum));
    EXPECT_FALSE(FileChecksum("/tmp", &sum));  // a directory opens but cannot be read
    EXPECT_EQ(sum, 7u);
}
