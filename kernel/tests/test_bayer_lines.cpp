// The vector forms of the line functions, for every target the baseline
// compiles (generic vectors of 16, 32 and 64 bytes in both styles, and
// SSE2), give the same samples as the scalar ones, for every width (so every
// tail length) and phase, on random rows and on rows at the top of the
// range; the pass of two rows also from every start of its output rows
// against a vector.
#include <algorithm>
#include <vector>

#include "baseline_targets.h"
#include "kernel_test_support.h"
#include "row_pair.h"
#include "simd/bayer_lines.h"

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
            std::vector<S> expected(width), got(width);
            test_targets::for_each([&](auto target) {
                using T = decltype(target);
                for (uint32_t phase : {0u, 2u}) {
                    bayer_lines::blue_line_scalar(expected.data(), mid, rows.row(0), rows.row(4), 0, width, phase);
                    bayer_lines::blue_line<S, T>(got.data(), mid, rows.row(0), rows.row(4), width, phase);
                    ASSERT_EQ(got, expected) << "blue, phase " << phase << ", " << test_targets::name<T>();
                }
                for (bool falling_first : {false, true}) {
                    const S* a = rows.row(falling_first ? 3 : 1);
                    const S* b = rows.row(falling_first ? 1 : 3);
                    bayer_lines::red_line_scalar(expected.data(), mid, a, b, 0, width);
                    bayer_lines::red_line<S, T>(got.data(), mid, a, b, width);
                    ASSERT_EQ(got, expected) << "red, " << test_targets::name<T>();
                }
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// What row_pair writes: both rows, and the IR samples when asked for them.
template <typename S>
struct pair_out {
    std::vector<S> blue, red, ir;
    bool operator==(const pair_out& o) const { return blue == o.blue && red == o.red && ir == o.ir; }
};

template <typename S, typename Target>
pair_out<S> run_pair(const five_rows<S>& rows, uint32_t width, uint32_t phase, uint32_t shift, bool with_ir) {
    // The output rows start `shift` samples into their buffers, so that the
    // first aligned column differs; the cells around them must stay as they were.
    const S guard = static_cast<S>(0x5A);
    std::vector<S> blue(width + 2 * 64, guard), red(width + 2 * 64, guard), ir(width / 2 + 2 * 64, guard);
    bayer_lines::row_pair<S, Target>(blue.data() + shift, red.data() + shift, with_ir ? ir.data() + shift : nullptr,
                                     rows.row(0), rows.row(2), rows.row(3), rows.row(4), width, phase);
    for (const auto* v : {&blue, &red, &ir}) {
        const size_t used = v == &ir ? (with_ir ? width / 2 : 0) : width;
        for (size_t i = 0; i < v->size(); ++i) {
            if (i < shift || i >= shift + used) EXPECT_EQ((*v)[i], guard) << "cell " << i << " written";
        }
    }
    return {std::vector<S>(blue.begin() + shift, blue.begin() + shift + width),
            std::vector<S>(red.begin() + shift, red.begin() + shift + width),
            with_ir ? std::vector<S>(ir.begin() + shift, ir.begin() + shift + width / 2) : std::vector<S>{}};
}

TYPED_TEST(BayerLines, RowPairMatchesScalar) {
    using S = TypeParam;
    for (bool saturated : {false, true}) {
        for (uint32_t width = 1; width <= 200; ++width) {
            const auto rows = make_rows<S>(width, width * 13 + saturated, saturated);
            for (uint32_t phase : {0u, 2u}) {
                pair_out<S> expected{std::vector<S>(width), std::vector<S>(width), {}};
                bayer_lines::row_pair_scalar(expected.blue.data(), expected.red.data(), rows.row(0), rows.row(2),
                                             rows.row(3), rows.row(4), 0, width, phase);
                for (uint32_t j = 0; j < width / 2; ++j) expected.ir.push_back(rows.row(3)[2 * j + 1]);
                pair_out<S> expected_without_ir = expected;
                expected_without_ir.ir.clear();
                for (uint32_t shift : {0u, 1u, 4u, 8u, 12u, 20u, 36u}) {
                    SCOPED_TRACE(::testing::Message() << "width " << width << " saturated " << saturated
                                                      << " phase " << phase << " shift " << shift);
                    test_targets::for_each([&](auto target) {
                        using T = decltype(target);
                        ASSERT_EQ((run_pair<S, T>(rows, width, phase, shift, true)), expected)
                            << test_targets::name<T>();
                        ASSERT_EQ((run_pair<S, T>(rows, width, phase, shift, false)), expected_without_ir)
                            << test_targets::name<T>();
                    });
                    if (::testing::Test::HasFatalFailure()) return;
                }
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
        std::vector<S> expected(count);
        const S* src = row.data() + 1;
        bayer_lines::take_every_other_scalar(expected.data(), src, 0, count);
        test_targets::for_each([&](auto target) {
            using T = decltype(target);
            std::vector<S> got(count);
            bayer_lines::take_every_other<S, T>(got.data(), src, count);
            ASSERT_EQ(got, expected) << count << ", " << test_targets::name<T>();
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The ends of a row whose middle is written already: the vectors at the
// ends may write the middle again, with the same samples, and read nothing
// outside the 2 * count - 1 samples from src.
TYPED_TEST(BayerLines, EveryOtherSampleAtTheEndsMatchesScalar) {
    using S = TypeParam;
    for (uint32_t count = 0; count <= 140; ++count) {
        const auto row = random_plane<S>(2 * count + 1, 1, count + 11);
        const S* src = row.data() + 1;
        std::vector<S> expected(count);
        bayer_lines::take_every_other_scalar(expected.data(), src, 0, count);
        for (uint32_t head = 0; head <= 3 && head <= count; ++head) {
            for (uint32_t left = 0; left <= 6 && head + left <= count; ++left) {
                const uint32_t tail = count - left;
                SCOPED_TRACE(::testing::Message() << "count " << count << " head " << head << " tail " << tail);
                const S blank = static_cast<S>(0x3C);
                test_targets::for_each([&](auto target) {
                    using T = decltype(target);
                    std::vector<S> got(count, blank);
                    std::copy(expected.begin() + head, expected.begin() + tail, got.begin() + head);
                    bayer_lines::take_every_other_ends<S, T>(got.data(), src, head, tail, count);
                    ASSERT_EQ(got, expected) << test_targets::name<T>();
                });
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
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
