// The search for an update's marker reads the file's chunks on several
// threads; whatever thread finds what, the answer must be the one block
// by block from the start: the first 256-byte block that begins with the
// marker, never a copy off the block grid, and no marker at all in a
// plain file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vexopack/commands/carrier_layout.h"

namespace {

constexpr uint64_t MiB = 1u << 20;

struct SearchCase {
    const char* name;
    uint64_t size;
    std::vector<uint64_t> markers;  // where copies of the marker begin
    uint64_t found;                 // the block taken, 0 for none (0 is never used as one here)
};

class CarrierSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(CarrierSearch, FindsTheFirstBlockThatBeginsWithTheMarker)
{
    const SearchCase& c = GetParam();
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(c.size, 0x5A);
    for (uint64_t at : c.markers) {
        memcpy(bytes.data() + at, CarrierMarker(), CarrierMarkerSize);
        // L = 0 and S = 16: the fields of a found marker are read all the same.
        memset(bytes.data() + at + CarrierMarkerSize, 0, 4);
        const uint8_t s[4] = {16, 0, 0, 0};
        memcpy(bytes.data() + at + CarrierMarkerSize + 4, s, 4);
    }
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fflush(file);
    CarrierPayload image;
    EXPECT_EQ(FindCarrierImage(file, c.size, &image), "");
    EXPECT_EQ(image.found, c.found != 0);
    if (c.found != 0) {
        EXPECT_EQ(image.offset, c.found + CarrierMarkerSize + 8);
    }
    fclose(file);
}

// Chunks are 1 MiB: copies in later chunks, read by other threads, and
// off the grid in earlier ones must lose to the first on the grid.
INSTANTIATE_TEST_SUITE_P(
    Table, CarrierSearch,
    ::testing::Values(SearchCase{"plain", 5 * MiB + 1000, {}, 0},
                      SearchCase{"off_grid_only", 5 * MiB, {100, MiB + 7, 3 * MiB + 128}, 0},
                      SearchCase{"first_of_several_chunks", 9 * MiB, {7 * MiB + 512, 2 * MiB + 256, 5 * MiB}, 2 * MiB + 256},
                      SearchCase{"off_grid_before_on_grid", 6 * MiB, {300, MiB + 100, 4 * MiB + 768}, 4 * MiB + 768},
                      SearchCase{"last_block_of_a_chunk", 4 * MiB, {3 * MiB - 256, 3 * MiB + 256}, 3 * MiB - 256},
                      SearchCase{"last_block_of_the_file", 3 * MiB + 512, {3 * MiB + 256}, 3 * MiB + 256}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
