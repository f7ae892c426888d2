// The infrared subtraction: the row loop, for every target the baseline
// compiles and through every path this processor runs, against a direct
// reading of the bilinear estimate and the highlight rule for every width
// (so every tail), both lattice phases, rows on and between lattice rows,
// levels at the ends of their ranges and rows with and without clipped
// samples in their window, in one band and two; the whole plane against the
// same reading for every order, tiny frames, band counts and in place; the gains' fixed point; and the
// measurement of gains on planes made with known ones.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baseline_targets.h"
#include "ir_subtract.h"
#include "highlight_fade.h"
#include "highlight_model.h"
#include "kernel_test_support.h"
#include "simd/ir_subtract_rows.h"
#include "simd/simd_paths.h"

namespace {

template <typename Sample>
class IrSubtract : public ::testing::Test {};
TYPED_TEST_SUITE(IrSubtract, SampleTypes);

template <typename Sample>
constexpr uint32_t top() {
    return std::numeric_limits<Sample>::max();
}

// Levels that reach every branch: no gain, a small one, the largest; black
// at 0 and inside the range; saturation at, below and above the maximum.
template <typename Sample>
std::vector<ir_subtract_levels> level_cases() {
    const uint32_t t = top<Sample>();
    return {{0, 0, 0, 0, t},
            {4096, 1229, 2867, t / 16, t - t / 8},
            {ir_gain_fixed_max, ir_gain_fixed_max, ir_gain_fixed_max, 0, t + 1},
            {777, 16000, 3, t / 2, t / 2 + 1}};
}

// Every sample below saturation but those of row 9 and a few in row 11:
// rows 0-3 take the whole amount, the rest are faded.
template <typename Sample>
std::vector<Sample> sparsely_clipped_plane(uint32_t width, uint32_t height, uint32_t seed, uint32_t saturation) {
    std::vector<Sample> plane = random_plane<Sample>(width, height, seed);
    const uint32_t most = std::min<uint32_t>(saturation, top<Sample>() + 1);
    for (size_t i = 0; i < plane.size(); ++i) {
        const size_t y = i / width, x = i % width;
        if (y == 9 || (y == 11 && x % 11 == 3)) {
            if (saturation <= top<Sample>()) plane[i] = static_cast<Sample>(std::max<uint32_t>(plane[i], saturation));
        } else if (most > 0) {
            plane[i] = static_cast<Sample>(plane[i] % most);
        }
    }
    return plane;
}

template <typename Sample>
std::vector<Sample> direct_subtraction(const std::vector<Sample>& bayer, const std::vector<Sample>& ir,
                                       uint32_t width, uint32_t height, uint32_t row_offset, uint32_t col_offset,
                                       const ir_subtract_levels& levels);

// One band's state, as the driver gives it.
template <typename Sample>
struct band_state {
    fade_window fade;
    std::vector<Sample> spare;
    std::vector<ir_sum<Sample>> sums;
    subtract_band<Sample> band;

    explicit band_state(uint32_t width, uint32_t height) : spare(2 * size_t{width}), sums(width + 64) {
        EXPECT_TRUE(fade.make(width, height, bayer_colour_per_tile, sizeof(Sample)));
        band = {&fade, spare.data(), sums.data()};
    }
};

// A form of the row loop, `subtract(job, band, y0, y1)`, and its name.
template <typename S>
struct subtract_form {
    std::string name;
    std::function<void(const ir_subtract_job<S>&, subtract_band<S>&, uint32_t, uint32_t)> subtract;
};

// Forms of the row loop against the direct reading, for every width to 160
// (so every tail) and some wider ones, both column phases, in one band and
// in two (whose rows either side come from the other band's rows). Of the
// rows, 0 reads a clamped IR row, odd ones lie on lattice rows and even ones
// between two, so both forms of a row run, on planes clipped at random and
// on planes whose first rows hold no clipped sample in their window;
// without a saturation in the sample range also in place.
template <typename S>
void check_against_model(const std::vector<subtract_form<S>>& forms) {
    const uint32_t height = 13;
    for (const auto& levels : level_cases<S>()) {
        for (bool sparse : {false, true}) {
            for (uint32_t col_offset : {1u, 3u}) {
                for (uint32_t width = 1; width <= 300; width += width < 160 ? 1 : 7) {
                    const uint32_t ir_width = width / 2;
                    const uint32_t seed = width * 31 + col_offset;
                    const auto bayer = sparse ? sparsely_clipped_plane<S>(width, height, seed, levels.saturation)
                                              : random_plane<S>(width, height, seed);
                    const auto ir = random_plane<S>(ir_width, height / 2, width * 17 + 1);
                    const auto expected = direct_subtraction(bayer, ir, width, height, 1, col_offset, levels);
                    std::vector<S> got(bayer.size());
                    const uint32_t saturation = std::min<uint32_t>(levels.saturation, top<S>() + 1);
                    const ir_subtract_job<S> job{bayer.data(), ir.data(), got.data(), width, height, ir_width,
                                                 height / 2, 1, col_offset, levels.gain_b, levels.gain_g,
                                                 levels.gain_r, levels.black, saturation};
                    for (const subtract_form<S>& form : forms) {
                        SCOPED_TRACE(::testing::Message() << form.name << " width " << width << " offset "
                                                          << col_offset << " gain " << levels.gain_r << " black "
                                                          << levels.black << (sparse ? " sparse" : ""));
                        band_state<S> state(width, height);
                        form.subtract(job, state.band, 0, height);
                        ASSERT_EQ(got, expected);
                        std::fill(got.begin(), got.end(), S{0x5a});
                        band_state<S> other(width, height);
                        form.subtract(job, state.band, 0, 6);
                        form.subtract(job, other.band, 6, height);
                        ASSERT_EQ(got, expected) << "two bands";
                        if (levels.saturation > top<S>()) {
                            std::vector<S> in_place = bayer;
                            auto in_place_job = job;
                            in_place_job.bayer = in_place_job.out = in_place.data();
                            band_state<S> fresh(width, height);
                            form.subtract(in_place_job, fresh.band, 0, height);
                            ASSERT_EQ(in_place, expected) << "in place";
                        }
                    }
                }
            }
        }
    }
}

// The generic vectors, and SSE2's intrinsics on x86-64: the twins of the
// paths' intrinsic code.
template <typename S>
std::vector<subtract_form<S>> baseline_forms() {
    std::vector<subtract_form<S>> forms;
    test_targets::for_each([&](auto target) {
        using T = decltype(target);
        forms.push_back({test_targets::name<T>(), ir_subtract_rows::subtract_rows<S, T>});
    });
    return forms;
}

// Each path's own code, intrinsics included, on the processors that run it.
template <typename S>
std::vector<subtract_form<S>> path_forms() {
    std::vector<subtract_form<S>> forms;
    for (const simd_path& path : simd_path_list()) {
        if (!path.runs_here()) continue;
        forms.push_back({std::string("path ") + path.name,
                         [&path](const ir_subtract_job<S>& job, subtract_band<S>& band, uint32_t y0, uint32_t y1) {
                             path.loops->subtract_rows(job, band, y0, y1);
                         }});
    }
    return forms;
}

TYPED_TEST(IrSubtract, EveryBaselineTargetMatchesRule) { check_against_model(baseline_forms<TypeParam>()); }

TYPED_TEST(IrSubtract, EveryPathThisProcessorRunsMatchesRule) { check_against_model(path_forms<TypeParam>()); }

// Highlights that move from side to side down the plane, so that the fade
// window's per-tile-row slots are reused by tile rows clipped in other
// columns, on every baseline target and every path this processor runs, in
// one band and in two.
TYPED_TEST(IrSubtract, HighlightsMovingAcrossTileRowsMatchRule) {
    using S = TypeParam;
    std::vector<subtract_form<S>> forms = baseline_forms<S>();
    for (subtract_form<S>& form : path_forms<S>()) forms.push_back(std::move(form));
    const ir_subtract_levels levels = level_cases<S>()[1];
    for (const auto& [width, height] : {std::make_pair(300u, 64u), std::make_pair(517u, 45u)}) {
        const uint32_t ir_width = width / 2;
        const auto bayer = moving_highlights_plane<S>(width, height, width + height, levels.saturation);
        const auto ir = random_plane<S>(ir_width, height / 2, width);
        const auto expected = direct_subtraction(bayer, ir, width, height, 1, 1, levels);
        const ir_subtract_job<S> job{bayer.data(), ir.data(), nullptr, width, height, ir_width, height / 2, 1, 1,
                                     levels.gain_b, levels.gain_g, levels.gain_r, levels.black, levels.saturation};
        for (const subtract_form<S>& form : forms) {
            SCOPED_TRACE(::testing::Message() << form.name << " " << width << " x " << height);
            std::vector<S> got(bayer.size(), S{0x5a});
            auto own_job = job;
            own_job.out = got.data();
            band_state<S> state(width, height);
            form.subtract(own_job, state.band, 0, height);
            ASSERT_EQ(got, expected);
            std::fill(got.begin(), got.end(), S{0x5a});
            band_state<S> first(width, height), second(width, height);
            form.subtract(own_job, first.band, 0, height / 2);
            form.subtract(own_job, second.band, height / 2, height);
            ASSERT_EQ(got, expected) << "two bands";
        }
    }
}

// The estimate read straight from its definition: Bayer (y, x) at raw (y -
// row_shift, x - col_shift), lattice position ((raw - ir phase) / 2), the
// four samples around it with the lattice's edges clamped, weights of a
// quarter, a half or one.
template <typename Sample>
std::vector<Sample> direct_subtraction(const std::vector<Sample>& bayer, const std::vector<Sample>& ir,
                                       uint32_t width, uint32_t height, uint32_t row_offset, uint32_t col_offset,
                                       const ir_subtract_levels& levels) {
    const int iw = int(width / 2), ih = int(height / 2);
    std::vector<highlight_site> sites(bayer.size());
    for (int y = 0; y < int(height); ++y) {
        for (int x = 0; x < int(width); ++x) {
            const uint32_t gain = (y & 1) ? ((x & 1) ? levels.gain_r : levels.gain_g)
                                          : ((x & 1) ? levels.gain_g : levels.gain_b);
            int64_t ir4 = 4 * int64_t{levels.black};
            if (iw > 0 && ih > 0) {
                const double u = (y - int(row_offset)) / 2.0;
                const double v = (x - int(col_offset)) / 2.0;
                ir4 = 0;
                for (int du = 0; du < 2; ++du) {
                    for (int dv = 0; dv < 2; ++dv) {
                        const int a = std::clamp(int(std::floor(u)) + du, 0, ih - 1);
                        const int b = std::clamp(int(std::floor(v)) + dv, 0, iw - 1);
                        const double wu = du ? u - std::floor(u) : 1 - (u - std::floor(u));
                        const double wv = dv ? v - std::floor(v) : 1 - (v - std::floor(v));
                        ir4 += std::llround(4 * wu * wv * ir[size_t(a) * iw + b]);
                    }
                }
            }
            sites[size_t(y) * width + x] = {true, bayer[size_t(y) * width + x], ir4, gain};
        }
    }
    const int64_t neutral = std::min({levels.gain_r, levels.gain_g, levels.gain_b});
    const auto model = highlight_model(sites, width, height, bayer_colour_per_tile, neutral, levels.black,
                                       std::min<int64_t>(levels.saturation, top<Sample>() + 1));
    return std::vector<Sample>(model.floored.begin(), model.floored.end());
}

template <typename Sample>
std::vector<Sample> direct_subtraction(const std::vector<Sample>& bayer, const std::vector<Sample>& ir,
                                       uint32_t width, uint32_t height, int32_t format,
                                       const ir_subtract_levels& levels) {
    const rgbir_pattern& p = rgbir_pattern_table[format];
    return direct_subtraction(bayer, ir, width, height, uint32_t(p.row_shift + p.ir_row),
                              uint32_t(p.col_shift + p.ir_col), levels);
}

TYPED_TEST(IrSubtract, PlaneMatchesDirectEstimate) {
    using S = TypeParam;
    const uint32_t sizes[][2] = {{1, 1}, {1, 5}, {2, 2}, {3, 2}, {2, 7}, {5, 5}, {4, 9}, {37, 23}, {130, 11},
                                 {200, 40}};
    for (int32_t format = 0; format < rgbir_format_count; ++format) {
        for (const auto& size : sizes) {
            const uint32_t width = size[0], height = size[1];
            const auto ir = random_plane<S>(width / 2, height / 2, format * 103 + height);
            for (const auto& levels : level_cases<S>()) {
              for (bool sparse : {false, true}) {
                const uint32_t seed = format * 101 + width;
                const auto bayer = sparse ? sparsely_clipped_plane<S>(width, height, seed, levels.saturation)
                                          : random_plane<S>(width, height, seed);
                SCOPED_TRACE(::testing::Message() << format_names[format] << " " << width << "x" << height
                                                  << " black " << levels.black << (sparse ? " sparse" : ""));
                const auto expected = direct_subtraction(bayer, ir, width, height, format, levels);
                for (uint32_t bands : {0u, 1u, 2u, 3u, 7u, 64u}) {
                    std::vector<S> out(bayer.size());
                    ASSERT_EQ(subtract_ir_into_bands(bayer.data(), ir.data(), width, height, out.data(), format,
                                                     levels, bands),
                              0);
                    ASSERT_EQ(out, expected) << bands << " bands";
                }
                std::vector<S> in_place = bayer;
                ASSERT_EQ(subtract_ir_into(in_place.data(), ir.data(), width, height, in_place.data(), format,
                                           levels, 4),
                          0);
                ASSERT_EQ(in_place, expected) << "in place";
                // In place with nothing clipped the bands read the plane as they correct it.
                std::vector<S> unclipped = bayer;
                const uint32_t below = std::min<uint32_t>(levels.saturation, top<S>() + 1);
                for (S& s : unclipped) s = static_cast<S>(s % below);
                const auto unclipped_expected = direct_subtraction(unclipped, ir, width, height, format, levels);
                ASSERT_EQ(subtract_ir_into_bands(unclipped.data(), ir.data(), width, height, unclipped.data(),
                                                 format, levels, 7),
                          0);
                ASSERT_EQ(unclipped, unclipped_expected) << "in place in 7 bands, nothing clipped";
              }
            }
        }
    }
}

TEST(IrGainFixedPoint, RoundsToNearestAndRefusesWhatDoesNotFit) {
    struct gain_case {
        double gain;
        bool fits;
        uint32_t fixed;
    };
    const gain_case cases[] = {{0.0, true, 0},
                               {1.0, true, 4096},
                               {0.3, true, 1229},  // 1228.8
                               {0.5 / 4096, true, 1},
                               {0.49 / 4096, true, 0},
                               {16383.49 / 4096, true, 16383},
                               {16383.5 / 4096, false, 0},
                               {-0.0, true, 0},
                               {-1e-9, false, 0},
                               {std::numeric_limits<double>::infinity(), false, 0},
                               {std::numeric_limits<double>::quiet_NaN(), false, 0}};
    for (const auto& c : cases) {
        uint32_t fixed = 12345;
        EXPECT_EQ(ir_gain_fixed_point(c.gain, &fixed), c.fits) << c.gain;
        if (c.fits) EXPECT_EQ(fixed, c.fixed) << c.gain;
    }
}

// An infrared-only scene: every colour site holds black + k_c (IRi - black)
// of its own estimate, so each channel's ratios are all k_c but for rounding.
TYPED_TEST(IrSubtract, MeasuredGainsAreThoseTheScenesWereMadeWith) {
    using S = TypeParam;
    const uint32_t width = 64, height = 48, frames = 2;
    const double gains[3] = {0.8, 0.45, 1.1};  // B, G, R
    const uint32_t black = top<S>() / 16;
    for (int32_t format = 0; format < rgbir_format_count; ++format) {
        std::vector<S> ir(size_t{frames} * (width / 2) * (height / 2));
        std::mt19937 gen(format);
        std::uniform_int_distribution<uint32_t> level(black + top<S>() / 8, top<S>() / 2);
        for (S& s : ir) s = static_cast<S>(level(gen));
        std::vector<S> bayer(size_t{frames} * width * height);
        const rgbir_pattern& p = rgbir_pattern_table[format];
        for (uint32_t f = 0; f < frames; ++f) {
            const S* frame_ir = ir.data() + size_t{f} * (width / 2) * (height / 2);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    auto r = ir_subtract_rows::lattice_around(y, p.row_shift + p.ir_row, height / 2);
                    auto c = ir_subtract_rows::lattice_around(x, p.col_shift + p.ir_col, width / 2);
                    const S* up = frame_ir + size_t{r.first} * (width / 2);
                    const S* down = frame_ir + size_t{r.second} * (width / 2);
                    const double iri = (double(up[c.first]) + up[c.second] + down[c.first] + down[c.second]) / 4;
                    const int channel = int(y & 1) + int(x & 1);
                    bayer[(size_t{f} * height + y) * width + x] =
                        static_cast<S>(std::lround(black + gains[channel] * (iri - black)));
                }
            }
        }
        ir_gain_measure measured{};
        ASSERT_EQ(measure_ir_gains(bayer.data(), ir.data(), width, height, frames, format, black, top<S>(),
                                   &measured),
                  0);
        const double tolerance = sizeof(S) == 1 ? 0.02 : 0.001;
        EXPECT_NEAR(measured.b, gains[0], tolerance) << format_names[format];
        EXPECT_NEAR(measured.g, gains[1], tolerance) << format_names[format];
        EXPECT_NEAR(measured.r, gains[2], tolerance) << format_names[format];
        EXPECT_EQ(measured.sites_b, uint64_t{frames} * width * height / 4);
        EXPECT_EQ(measured.sites_g, uint64_t{frames} * width * height / 2);
        EXPECT_EQ(measured.sites_r, uint64_t{frames} * width * height / 4);
    }
}

// Sites at saturation, or whose infrared is near black, do not count.
TYPED_TEST(IrSubtract, MeasurementSkipsSaturatedAndDarkSites) {
    using S = TypeParam;
    const uint32_t width = 8, height = 8, black = 10;
    const uint32_t saturation = top<S>() - 5;
    std::vector<S> bayer(size_t{width} * height, static_cast<S>(black + 20));
    std::vector<S> ir(size_t{width / 2} * (height / 2), static_cast<S>(saturation - 1));
    ir_gain_measure measured{};
    // Every estimate reads IR below saturation but bayer (0, 0) is saturated.
    bayer[0] = static_cast<S>(saturation);
    ASSERT_EQ(measure_ir_gains(bayer.data(), ir.data(), width, height, 1, 0, black, saturation, &measured), 0);
    EXPECT_EQ(measured.sites_b, 15u);
    EXPECT_EQ(measured.sites_g, 32u);
    // One IR sample at saturation spoils every estimate that reads it.
    ir[0] = static_cast<S>(saturation);
    ASSERT_EQ(measure_ir_gains(bayer.data(), ir.data(), width, height, 1, 0, black, saturation, &measured), 0);
    EXPECT_LT(measured.sites_r, 16u);
    // Infrared within 1/32 of the range of black: nothing qualifies.
    const uint32_t dim = black + ir_gain_min_excess(black, saturation) - 1;
    std::fill(ir.begin(), ir.end(), static_cast<S>(dim));
    ASSERT_EQ(measure_ir_gains(bayer.data(), ir.data(), width, height, 1, 0, black, saturation, &measured), 0);
    EXPECT_EQ(measured.sites_b + measured.sites_g + measured.sites_r, 0u);
    EXPECT_EQ(measured.r, 0.0);
}

// Frames added one at a time to one histogram give what one call over all
// of them gives; and the median is that of the ratios at a step of 1/4096.
TYPED_TEST(IrSubtract, FramesAddedOneByOneMeasureWhatTheStackMeasures) {
    using S = TypeParam;
    const uint32_t width = 16, height = 12, frames = 3;
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> level(top<S>() / 4, top<S>() / 2);
    std::vector<S> bayer(size_t{frames} * width * height), ir(size_t{frames} * (width / 2) * (height / 2));
    for (S& s : bayer) s = static_cast<S>(level(gen));
    for (S& s : ir) s = static_cast<S>(level(gen));
    ir_gain_measure whole{};
    ASSERT_EQ(measure_ir_gains(bayer.data(), ir.data(), width, height, frames, 3, 0, top<S>(), &whole), 0);
    auto histogram = std::make_unique<ir_gain_histogram>();
    for (uint32_t f = 0; f < frames; ++f) {
        accumulate_ir_gains(bayer.data() + size_t{f} * width * height, ir.data() + size_t{f} * (width / 2) * (height / 2),
                            width, height, 1, 3, 0, top<S>(), histogram.get());
    }
    const ir_gain_measure added = ir_gains_of(*histogram);
    EXPECT_EQ(added.r, whole.r);
    EXPECT_EQ(added.g, whole.g);
    EXPECT_EQ(added.b, whole.b);
    EXPECT_EQ(added.sites_g, whole.sites_g);
    EXPECT_EQ(whole.sites_r + whole.sites_g + whole.sites_b, uint64_t{frames} * width * height);
    EXPECT_TRUE(ir_gains_trusted(whole));
}

TEST(IrGainHistogram, MedianIsTheMiddleStepOrTheMeanOfTheTwoMiddleSteps) {
    auto histogram = std::make_unique<ir_gain_histogram>();
    ir_gain_histogram& h = *histogram;
    h.counts[2][4096] = 2;  // R: 1.0 twice and 2.0 once
    h.counts[2][8192] = 1;
    h.counts[1][1024] = 1;  // G: 0.25 and 0.75
    h.counts[1][3072] = 1;
    h.counts[0][ir_gain_histogram_steps - 1] = ir_gain_min_sites;  // B: above the largest gain
    const ir_gain_measure m = ir_gains_of(h);
    EXPECT_EQ(m.r, 1.0);
    EXPECT_EQ(m.g, 0.5);
    EXPECT_EQ(m.b, double(ir_gain_fixed_max + 1) / 4096);
    EXPECT_EQ(m.sites_r, 3u);
    EXPECT_EQ(m.sites_b, ir_gain_min_sites);
    EXPECT_FALSE(ir_gains_trusted(m));
}

// A ratio is rounded to the nearest step, in exact integers; one below 0
// (a colour sample under black) counts as 0.
TEST(IrGainHistogram, RatiosAreRoundedToTheNearestStep) {
    const uint32_t width = 4, height = 4, black = 100;
    // Format BGGI; every IR sample 100 + 4096 above black, so IRi - black = 4096
    // and each ratio is (c - black) / 4096: c - black in steps of 1/4096^2.
    std::vector<uint16_t> ir(4, black + 4096);
    std::vector<uint16_t> bayer(16, black + 2048);  // 0.5 exactly
    bayer[1] = black + 2049;                         // G 0.500244..: step 2049/4096 * 4096 = 2049
    bayer[0] = black - 50;                           // B below black: step 0
    auto histogram = std::make_unique<ir_gain_histogram>();
    accumulate_ir_gains(bayer.data(), ir.data(), width, height, 1, 0, black, 65535, histogram.get());
    EXPECT_EQ(histogram->counts[0][0], 1u);
    EXPECT_EQ(histogram->counts[1][2049 * 4096 / 4096], 1u);
    EXPECT_EQ(histogram->counts[1][2048 * 4096 / 4096], 7u);
}

}  // namespace
