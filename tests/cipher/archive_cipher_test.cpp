#include <gtest/gtest.h>

#include "extractor/archive/archive_cipher.h"

TEST(RoundUp16, WholeBlocksAndWrap)
{
    const struct { uint32_t n, expected; } cases[] = {
        {0, 0}, {1, 16}, {16, 16}, {17, 32}, {703, 704}, {704, 704},
        {4294967280u, 4294967280u}, {4294967281u, 0}, {4294967295u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.expected, RoundUp16(c.n));
    }
}
