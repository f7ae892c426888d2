// The vector forms of the line functions, 16, 32 and 64 bytes wide, give the
// same samples as the scalar ones, for every width (so every tail length)
// and phase, on random rows and on rows at the top of the range.
#include <vector>

#include "bayer_lines.h"
#include "kernel_test_support.h"

namespace {

template <typename Sample>
class BayerLines : public ::testing::Test {};
TYPED_TEST_SUITE(BayerLines, SampleTypes);

// Five working-plane rows with two border cells on each side.
template <typename Sample>
struct five_rows {
    uint32_t stride;
    std::vector<Sample> cells;
    const Sample* row(int k) const { return cells.data() + size_t(k) * stride + 2; }
};

template <typename Sample>
five_rows<Sample> make_rows(uint32_t width, uint32_t seed, bool saturated) {
    five_rows<Sample> rows{width + 4, random_plane<Sample>(width + 4, 5, seed)};
    if (saturated) {
        for (Sample& s : rows.cells) s = static_cast<Sample>(~Sample{0} - (s & 1));
    }
    return rows;
}

TYPED_TEST(BayerLines, VectorFormsMatchScalar) {
    using S = TypeParam;
    for (bool saturated : {false, true}) {
        for (uint32_t width = 1; width <= 140; ++width) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " saturated " << saturated);
            const auto rows = make_rows<S>(width, width * 7 + saturated, saturated);
            const S* mid = rows.row(2);
            std::vector<S> expected(width), got16(width), got32(width), got64(width);
            for (uint32_t phase : {0u, 2u}) {
                bayer_lines::blue_line_scalar(expected.data(), mid, rows.row(0), rows.row(4), 0, width, phase);
                bayer_lines::blue_line<S, 16>(got16.data(), mid, rows.row(0), rows.row(4), width, phase);
                bayer_lines::blue_line<S, 32>(got32.data(), mid, rows.row(0), rows.row(4), width, phase);
                bayer_lines::blue_line<S, 64>(got64.data(), mid, rows.row(0), rows.row(4), width, phase);
                ASSERT_EQ(got64, expected) << "blue, phase " << phase;
                ASSERT_EQ(got16, expected) << "blue, phase " << phase;
                ASSERT_EQ(got32, expected) << "blue, phase " << phase;
            }
            for (bool falling_first : {false, true}) {
                const S* a = rows.row(falling_first ? 3 : 1);
                const S* b = rows.row(falling_first ? 1 : 3);
                bayer_lines::red_line_scalar(expected.data(), mid, a, b, 0, width);
                bayer_lines::red_line<S, 16>(got16.data(), mid, a, b, width);
                bayer_lines::red_line<S, 32>(got32.data(), mid, a, b, width);
                bayer_lines::red_line<S, 64>(got64.data(), mid, a, b, width);
                ASSERT_EQ(got64, expected) << "red";
                ASSERT_EQ(got16, expected) << "red";
                ASSERT_EQ(got32, expected) << "red";
            }
        }
    }
}

TYPED_TEST(BayerLines, EveryOtherSampleMatchesScalar) {
    using S = TypeParam;
    for (uint32_t count = 0; count <= 140; ++count) {
        // One sample to spare on each side: the reads must stay inside
        // the 2 * count - 1 samples from src.
        const auto row = random_plane<S>(2 * count + 1, 1, count + 5);
        std::vector<S> expected(count), got16(count), got32(count), got64(count);
        const S* src = row.data() + 1;
        bayer_lines::take_every_other_scalar(expected.data(), src, 0, count);
        bayer_lines::take_every_other<S, 16>(got16.data(), src, count);
        bayer_lines::take_every_other<S, 32>(got32.data(), src, count);
        ASSERT_EQ(got16, expected) << count;
        ASSERT_EQ(got32, expected) << count;
        bayer_lines::take_every_other<S, 64>(got64.data(), src, count);
        ASSERT_EQ(got64, expected) << count;
    }
}

TEST(BayerLines, MeansRoundDownWithoutOverflow) {
    struct c { int a, b, c, d, mean4; };
    const c cases[] = {{255, 255, 255, 254, 254}, {255, 255, 255, 255, 255}, {0, 0, 0, 3, 0},
                       {1, 1, 1, 1, 1},           {3, 2, 1, 1, 1},           {0, 1, 1, 1, 0}};
    for (const c& k : cases) {
        EXPECT_EQ(bayer_lines::mean4<uint8_t>(uint8_t(k.a), uint8_t(k.b), uint8_t(k.c), uint8_t(k.d)), k.mean4);
    }
    EXPECT_EQ(bayer_lines::mean2<uint16_t>(65535, 65534), 65534);
    EXPECT_EQ(bayer_lines::mean2<uint8_t>(255, 255), 255);
}

}  // namespace
