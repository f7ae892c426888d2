#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tile_statistics.h"

namespace {

template <typename Sample>
class TileStatistics : public ::testing::Test {};
using SampleTypes = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(TileStatistics, SampleTypes);

// Sample by sample, straight from the definition.
template <typename Sample>
tile_statistics reference(const Sample* plane, uint32_t width, uint32_t height, ptrdiff_t row_stride,
                          Sample black, Sample saturation) {
    tile_statistics expected{};
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            const Sample s = plane[static_cast<ptrdiff_t>(r) * row_stride + c];
            const uint64_t v = s > black ? s - black : 0;
            const uint32_t p = 4 * (r % 4) + c % 4;
            expected.samples[p] += 1;
            expected.sum[p] += v;
            expected.sum_squares[p] += v * v;
            expected.saturated[p] += s >= saturation;
        }
    }
    return expected;
}

void expect_equal(const tile_statistics& got, const tile_statistics& want) {
    for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE("position " + std::to_string(p));
        EXPECT_EQ(got.samples[p], want.samples[p]);
        EXPECT_EQ(got.sum[p], want.sum[p]);
        EXPECT_EQ(got.sum_squares[p], want.sum_squares[p]);
        EXPECT_EQ(got.saturated[p], want.saturated[p]);
    }
}

template <typename Sample>
std::vector<Sample> random_samples(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<uint32_t> dist(0, Sample(~Sample{0}));
    std::vector<Sample> samples(count);
    for (Sample& s : samples) s = static_cast<Sample>(dist(gen));
    return samples;
}

TYPED_TEST(TileStatistics, MatchesTheDefinitionForEverySizeAroundTheVectorWidth) {
    using Sample = TypeParam;
    const Sample top = Sample(~Sample{0});
    const Sample black = top / 16;
    const Sample saturation = top - top / 8;
    for (uint32_t height : {1u, 2u, 3u, 5u, 8u}) {
        for (uint32_t width = 1; width <= 70; ++width) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const auto plane = random_samples<Sample>(size_t{width} * height, width * 31 + height);
            tile_statistics got{};
            accumulate_tile_statistics(plane.data(), width, height, width, black, saturation, &got);
            expect_equal(got, reference(plane.data(), width, height, width, black, saturation));
        }
    }
}

// Rows of the largest value, long enough that the narrow lane sums are
// flushed several times within a row: an overflow shows as a wrong sum.
TYPED_TEST(TileStatistics, LongRowsOfTheLargestValueDoNotOverflow) {
    using Sample = TypeParam;
    const Sample top = Sample(~Sample{0});
    const uint32_t width = sizeof(Sample) == 1 ? 16 * 257 * 3 + 7 : 16 * 65535 * 2 + 7;
    const uint32_t height = 2;
    const std::vector<Sample> plane(size_t{width} * height, top);
    tile_statistics got{};
    accumulate_tile_statistics<Sample>(plane.data(), width, height, width, 0, top, &got);
    expect_equal(got, reference<Sample>(plane.data(), width, height, width, 0, top));
}

TYPED_TEST(TileStatistics, SamplesBelowBlackCountAsBlackAndSaturationIsInclusive) {
    using Sample = TypeParam;
    // One row of 4 positions: below black, at black, just below saturation, at it.
    const std::vector<Sample> plane = {3, 10, 99, 100};
    tile_statistics got{};
    accumulate_tile_statistics<Sample>(plane.data(), 4, 1, 4, 10, 100, &got);
    EXPECT_EQ(got.sum[0], 0u);
    EXPECT_EQ(got.sum[1], 0u);
    EXPECT_EQ(got.sum[2], 89u);
    EXPECT_EQ(got.sum_squares[3], 90u * 90u);
    EXPECT_EQ(got.saturated[2], 0u);
    EXPECT_EQ(got.saturated[3], 1u);
    EXPECT_EQ(got.samples[4], 0u);  // no second row
}

TYPED_TEST(TileStatistics, PaddedAndUpwardRowStridesReadOnlyTheirRows) {
    using Sample = TypeParam;
    const uint32_t width = 37, height = 11, stride = 45;
    const auto padded = random_samples<Sample>(size_t{stride} * height, 7);
    tile_statistics got{};
    accumulate_tile_statistics<Sample>(padded.data(), width, height, stride, 5, 200, &got);
    expect_equal(got, reference<Sample>(padded.data(), width, height, stride, 5, 200));

    // Last row first: the frame flipped upside down.
    const Sample* last = padded.data() + size_t{stride} * (height - 1);
    tile_statistics flipped{};
    accumulate_tile_statistics<Sample>(last, width, height, -ptrdiff_t{stride}, 5, 200, &flipped);
    expect_equal(flipped, reference<Sample>(last, width, height, -ptrdiff_t{stride}, 5, 200));
}

TYPED_TEST(TileStatistics, FramesOfAStackAddUp) {
    using Sample = TypeParam;
    const uint32_t width = 50, height = 9;
    const auto first = random_samples<Sample>(size_t{width} * height, 1);
    const auto second = random_samples<Sample>(size_t{width} * height, 2);
    tile_statistics got{};
    accumulate_tile_statistics<Sample>(first.data(), width, height, width, 0, 250, &got);
    accumulate_tile_statistics<Sample>(second.data(), width, height, width, 0, 250, &got);
    const tile_statistics a = reference<Sample>(first.data(), width, height, width, 0, 250);
    const tile_statistics b = reference<Sample>(second.data(), width, height, width, 0, 250);
    tile_statistics want{};
    for (int p = 0; p < 16; ++p) {
        want.samples[p] = a.samples[p] + b.samples[p];
        want.sum[p] = a.sum[p] + b.sum[p];
        want.sum_squares[p] = a.sum_squares[p] + b.sum_squares[p];
        want.saturated[p] = a.saturated[p] + b.saturated[p];
    }
    expect_equal(got, want);
}

}  // namespace
