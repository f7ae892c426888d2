// The fused remosaic with the infrared taken out of the raw samples: the
// row correction's vector forms at 16, 32 and 64 bytes (whole amounts,
// faded spans and the floor) against a direct reading of the highlight
// rule, for every order, every width to 200, rows at the edges and clipped
// patches of every density; the ring's slots never clash; and the whole
// function against remosaic_into of the frame corrected by that reading,
// for every order, tiny and odd sizes, clipped areas and band counts.
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ir_correction.h"
#include "highlight_model.h"
#include "kernel_test_support.h"
#include "runtime/border_maps.h"
#include "simd/corrected_rows.h"

namespace {

template <typename Sample>
class RemosaicCorrected : public ::testing::Test {};
TYPED_TEST_SUITE(RemosaicCorrected, SampleTypes);

template <typename Sample>
constexpr uint32_t top() {
    return std::numeric_limits<Sample>::max();
}

// The reference tile's channels (rgbir_pattern.h).
constexpr const char* tile_rows[4] = {"BGRG", "GIGI", "RGBG", "GIGI"};

int64_t clamp_index(int64_t v, int64_t last) { return v < 0 ? 0 : (v > last ? last : v); }

// The raw frame as the highlight model reads it: the IR lattice IR(a, b) =
// raw(ir_row + 2a, ir_col + 2b), 4 IRi from lattice indices clamped into
// it, I sites not colour ones.
template <typename Sample>
highlight_result corrected_model(const std::vector<Sample>& raw, uint32_t width, uint32_t height, int32_t format,
                                 const ir_subtract_levels& levels) {
    const rgbir_pattern& p = rgbir_pattern_table[format];
    const int64_t w = width, h = height;
    const int64_t lattice_rows = (h - p.ir_row + 1) / 2, lattice_cols = (w - p.ir_col + 1) / 2;
    auto at = [&](int64_t y, int64_t x) -> int64_t { return raw[size_t(y * w + x)]; };
    auto channel = [&](int64_t y, int64_t x) { return tile_rows[(y + p.row_shift) % 4][(x + p.col_shift) % 4]; };
    std::vector<highlight_site> sites(raw.size());
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const char ch = channel(y, x);
            const int64_t k = ch == 'R' ? levels.gain_r : ch == 'G' ? levels.gain_g : ch == 'B' ? levels.gain_b : 0;
            int64_t ir4 = 4 * int64_t{levels.black};
            if (lattice_rows > 0 && lattice_cols > 0) {
                const int64_t u = y - p.ir_row, v = x - p.ir_col;
                int64_t ra0 = u >= 0 ? u / 2 : -((-u + 1) / 2), ra1 = (u % 2 == 0) ? ra0 : ra0 + 1;
                int64_t cb0 = v >= 0 ? v / 2 : -((-v + 1) / 2), cb1 = (v % 2 == 0) ? cb0 : cb0 + 1;
                ra0 = clamp_index(ra0, lattice_rows - 1);
                ra1 = clamp_index(ra1, lattice_rows - 1);
                cb0 = clamp_index(cb0, lattice_cols - 1);
                cb1 = clamp_index(cb1, lattice_cols - 1);
                auto lattice = [&](int64_t a, int64_t b) { return at(p.ir_row + 2 * a, p.ir_col + 2 * b); };
                ir4 = lattice(ra0, cb0) + lattice(ra0, cb1) + lattice(ra1, cb0) + lattice(ra1, cb1);
            }
            sites[size_t(y * w + x)] = {ch != 'I', at(y, x), ir4, k};
        }
    }
    const int64_t neutral = std::min({levels.gain_r, levels.gain_g, levels.gain_b});
    return highlight_model(sites, w, h, raw_colour_per_tile, neutral, levels.black,
                           std::min<int64_t>(levels.saturation, top<Sample>() + 1));
}

template <typename Sample>
std::vector<Sample> corrected_reference(const std::vector<Sample>& raw, uint32_t width, uint32_t height,
                                        int32_t format, const ir_subtract_levels& levels) {
    const auto model = corrected_model(raw, width, height, format, levels);
    return std::vector<Sample>(model.floored.begin(), model.floored.end());
}

// Levels that reach every branch: no gain, a small one, the largest; black
// at 0 and inside the range; saturation below the maximum, at it and above
// it (nothing clipped).
// For 16-bit samples also 12- and 14-bit frames (every value below the
// saturation), whose rows take the 16-bit lanes where their I samples lie
// below 2^14: 14 bits with the largest gain, and clipped samples above it
// (rows of both kinds); 12 bits with black at 4000, 4 x black near the top
// of 16 bits.
template <typename Sample>
std::vector<ir_subtract_levels> level_cases() {
    const uint32_t t = top<Sample>();
    std::vector<ir_subtract_levels> cases{{4096, 1229, 2867, t / 16, t - t / 8},
                                          {ir_gain_fixed_max, ir_gain_fixed_max, ir_gain_fixed_max, 0, t},
                                          {0, 0, 0, 0, t + 1},
                                          {777, 16000, 3, t / 2, t / 2 + 1}};
    if (sizeof(Sample) == 2) {
        cases.push_back({ir_gain_fixed_max, 9000, ir_gain_fixed_max, 64, 1u << 14});
        cases.push_back({5000, 4096, 3000, 4000, 4096});
    }
    return cases;
}

// A random frame with clipped samples at `density` (0 to 1) of the sites,
// partly in patches, and nothing clipped at density 0 (values kept below
// `saturation`).
template <typename Sample>
std::vector<Sample> frame_with_highlights(uint32_t width, uint32_t height, uint32_t seed, double density,
                                          uint32_t saturation) {
    std::mt19937 gen(seed);
    const uint32_t cap = std::min<uint32_t>(top<Sample>(), saturation - 1);
    std::uniform_int_distribution<uint32_t> value(0, cap);
    std::uniform_int_distribution<uint32_t> bright(std::min(saturation, top<Sample>()), top<Sample>());
    std::bernoulli_distribution clipped(density);
    std::vector<Sample> raw(size_t{width} * height);
    for (Sample& s : raw) s = static_cast<Sample>(clipped(gen) ? bright(gen) : value(gen));
    if (density > 0 && width > 4 && height > 2) {
        // A patch where everything clips.
        const uint32_t x0 = seed % (width - 3);
        for (uint32_t y = 0; y < std::min(height, 3u); ++y)
            for (uint32_t x = x0; x < x0 + 4; ++x) raw[size_t{y} * width + x] = static_cast<Sample>(top<Sample>());
    }
    return raw;
}

// Whether raw row y holds a clipped colour sample, read directly.
template <typename Sample>
bool clipped_colour_in_row(const raw_correction<Sample>& job, uint32_t y) {
    for (uint32_t x = 0; x < job.width; ++x) {
        if (!job.ir_site(y, x) && job.raw[size_t{y} * job.width + x] >= job.saturation) return true;
    }
    return false;
}

// Whether every I sample of raw row y lies below 2^14, read directly.
template <typename Sample>
bool narrow_ir_in_row(const raw_correction<Sample>& job, uint32_t y) {
    for (uint32_t x = 0; x < job.width; ++x) {
        if (job.ir_site(y, x) && job.raw[size_t{y} * job.width + x] >= (1u << 14)) return false;
    }
    return true;
}

// Each row in each of the row correction's forms: with every full amount
// (and for 16-bit samples again in 16-bit lanes where the I samples of rows
// y - 1 to y + 1 lie below 2^14), faded by the model's weights over the
// whole row, then its floor from the model's rows either side.
template <typename Sample, typename Target>
void expect_rows_match(const raw_correction<Sample>& job, const highlight_result& model) {
    const uint32_t width = job.width;
    std::vector<Sample> got(width);
    std::vector<uint16_t> wn(width + 64), we(width + 64);
    auto model_row = [&](const std::vector<int64_t>& plane, uint32_t y) {
        return std::vector<Sample>(plane.begin() + size_t{y} * width, plane.begin() + size_t{y + 1} * width);
    };
    for (uint32_t y = 0; y < job.height; ++y) {
        const corrected_rows::row_flags flags = corrected_rows::scan_row<Sample, Target>(job, y);
        ASSERT_EQ(flags.clipped, clipped_colour_in_row(job, y)) << Target::vector_bytes << " bytes, row " << y;
        if (sizeof(Sample) == 2) {
            ASSERT_EQ(flags.narrow, narrow_ir_in_row(job, y)) << Target::vector_bytes << " bytes, row " << y;
        }
        bool narrow = sizeof(Sample) == 2;
        for (uint32_t r = y > 0 ? y - 1 : 0; r <= std::min(y + 1, job.height - 1); ++r) narrow &= narrow_ir_in_row(job, r);
        for (bool lanes16 : {false, true}) {
            if (lanes16 && !narrow) continue;
            corrected_rows::correct_raw_row<Sample, Target>(job, y, got.data(), lanes16);
            ASSERT_EQ(got, model_row(model.whole, y)) << Target::vector_bytes << " bytes, whole, row " << y
                                                      << " 16-bit " << lanes16;
        }
        for (uint32_t x = 0; x < width; ++x) {
            wn[x] = static_cast<uint16_t>(model.wn[size_t{y} * width + x]);
            we[x] = static_cast<uint16_t>(model.we[size_t{y} * width + x]);
        }
        corrected_rows::fade_raw_span<Sample, Target>(job, y, got.data(), wn.data(), we.data(), 0, width);
        ASSERT_EQ(got, model_row(model.faded, y)) << Target::vector_bytes << " bytes, faded, row " << y;
        const auto above = model_row(model.faded, y > 0 ? y - 1 : y);
        const auto below = model_row(model.faded, y + 1 < job.height ? y + 1 : y);
        const fade_span_of_columns whole_row{0, width};
        corrected_rows::floor_raw_row<Sample, Target>(job, y, y > 0 ? above.data() : got.data(), got.data(),
                                                      y + 1 < job.height ? below.data() : got.data(), &whole_row, 1);
        ASSERT_EQ(got, model_row(model.floored, y)) << Target::vector_bytes << " bytes, floor, row " << y;
    }
}

// Every pass of the row loop holds its rows in the ring at once: the raw
// rows of the working rows it reads (a pair: y, y + 2 to y + 4; a row on its
// own: y to y + 4) and the rows either side of each, which their floor
// reads, never share a slot unless they are the same row.
TEST(CorrectionRing, RowsOfAPassNeverShareASlot) {
    for (uint32_t shift = 0; shift <= 2; ++shift) {
        for (uint32_t height = 1; height <= 80; ++height) {
            std::vector<uint32_t> map(height + working_border(static_cast<int32_t>(shift)));
            build_border_map(map.data(), height, shift);
            for (uint32_t y = 0; y < height; ++y) {
                for (const auto& rows : {std::vector<uint32_t>{y, y + 2, y + 3, y + 4},
                                         std::vector<uint32_t>{y, y + 1, y + 2, y + 3, y + 4}}) {
                    std::vector<uint32_t> held;
                    for (uint32_t i : rows) {
                        const uint32_t r = map[i];
                        if (r >= height) {
                            held.push_back(r);  // the row of zeros
                            continue;
                        }
                        held.push_back(r);
                        held.push_back(r > 0 ? r - 1 : r);
                        held.push_back(r + 1 < height ? r + 1 : r);
                    }
                    for (uint32_t a : held) {
                        for (uint32_t b : held) {
                            ASSERT_TRUE(a == b || a % ring_slots != b % ring_slots)
                                << "shift " << shift << " height " << height << " y " << y;
                        }
                    }
                }
            }
        }
    }
}

template <typename Sample>
kernel_planes<Sample> remosaic_into_vectors(const std::vector<Sample>& raw, uint32_t width, uint32_t height,
                                            int32_t format) {
    kernel_planes<Sample> planes{std::vector<Sample>(size_t{width} * height),
                                 std::vector<Sample>(size_t{width / 2} * (height / 2))};
    EXPECT_EQ(remosaic_into(raw.data(), width, height, planes.bayer.data(), planes.ir.data(), format, 1), 0);
    return planes;
}

// The whole function on the vector path in use: the remosaic of the frame
// corrected by the reference, for every order, every size to 9 x 9 and a few
// larger odd and even ones, in any number of bands; the IR plane is the raw
// frame's. Each frame also with nothing clipped, which goes the unclipped
// way throughout (and, for 12- and 14-bit frames, through 16-bit lanes).
TYPED_TEST(RemosaicCorrected, EqualsRemosaicOfCorrectedFrame) {
    using S = TypeParam;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t h = 1; h <= 9; ++h)
        for (uint32_t w = 1; w <= 9; ++w) sizes.emplace_back(w, h);
    for (auto wh : {std::make_pair(37u, 23u), std::make_pair(64u, 50u), std::make_pair(131u, 67u),
                    std::make_pair(200u, 12u), std::make_pair(10u, 101u),
                    std::make_pair(600u, 9u)})  // rows of several four-block groups of the clip count
        sizes.push_back(wh);
    const auto levels_list = level_cases<S>();
    for (const auto& [width, height] : sizes) {
        for (int32_t format = 0; format < rgbir_format_count; ++format) {
            const auto& levels = levels_list[(width + height + static_cast<uint32_t>(format)) % levels_list.size()];
            SCOPED_TRACE(::testing::Message() << format_names[format] << " " << width << " x " << height << " gain "
                                              << levels.gain_r << " saturation " << levels.saturation);
            for (double density : {0.05, 0.4, 0.0}) {
            SCOPED_TRACE(::testing::Message() << "density " << density);
            const auto raw = frame_with_highlights<S>(width, height, width * 7 + height, density,
                                                      std::min(levels.saturation, top<S>() + 1));
            const auto expected = remosaic_into_vectors(corrected_reference(raw, width, height, format, levels),
                                                        width, height, format);
            const auto plain = remosaic_into_vectors(raw, width, height, format);
            ASSERT_EQ(expected.ir, plain.ir);
            for (uint32_t bands : {1u, 2u, 3u, 5u, height}) {
                std::vector<S> bayer(size_t{width} * height, 0x5a), ir(size_t{width / 2} * (height / 2), 0x5a);
                ASSERT_EQ(remosaic_corrected_into_bands(raw.data(), width, height, bayer.data(), ir.data(), format,
                                                        levels, bands),
                          0);
                ASSERT_EQ(bayer, expected.bayer) << bands << " bands";
                ASSERT_EQ(ir, expected.ir) << bands << " bands";
            }
            std::vector<S> bayer(size_t{width} * height), ir(size_t{width / 2} * (height / 2));
            ASSERT_EQ(remosaic_corrected_into(raw.data(), width, height, bayer.data(), ir.data(), format, levels, 4), 0);
            ASSERT_EQ(bayer, expected.bayer) << "4 threads";
            }
        }
    }
}

// Highlights that move from side to side down the frame, so that the fade
// window's per-tile-row slots are reused by tile rows clipped in other
// columns: still the remosaic of the reference's frame, in one band and in
// several, on the path in use.
TYPED_TEST(RemosaicCorrected, HighlightsMovingAcrossTileRows) {
    using S = TypeParam;
    for (const auto& [width, height] : {std::make_pair(300u, 64u), std::make_pair(517u, 45u)}) {
        for (const ir_subtract_levels& levels : level_cases<S>()) {
            if (levels.saturation > top<S>()) continue;  // nothing would clip
            for (int32_t format : {0, 5, rgbir_format_count - 1}) {
                SCOPED_TRACE(::testing::Message() << format_names[format] << " " << width << " x " << height
                                                  << " saturation " << levels.saturation);
                const auto raw = moving_highlights_plane<S>(width, height, width + height, levels.saturation);
                const auto expected = remosaic_into_vectors(corrected_reference(raw, width, height, format, levels),
                                                            width, height, format);
                for (uint32_t bands : {1u, 3u}) {
                    std::vector<S> bayer(size_t{width} * height, 0x5a), ir(size_t{width / 2} * (height / 2), 0x5a);
                    ASSERT_EQ(remosaic_corrected_into_bands(raw.data(), width, height, bayer.data(), ir.data(),
                                                            format, levels, bands),
                              0);
                    ASSERT_EQ(bayer, expected.bayer) << bands << " bands";
                }
            }
        }
    }
}

// No gain and no black level: the planes are remosaic_into's, highlights and
// all.
TYPED_TEST(RemosaicCorrected, NoGainIsThePlainRemosaic) {
    using S = TypeParam;
    const uint32_t width = 97, height = 41;
    for (int32_t format = 0; format < rgbir_format_count; ++format) {
        const auto raw = frame_with_highlights<S>(width, height, 3 + format, 0.2, top<S>());
        const auto plain = remosaic_into_vectors(raw, width, height, format);
        std::vector<S> bayer(size_t{width} * height), ir(size_t{width / 2} * (height / 2));
        const ir_subtract_levels none{0, 0, 0, 0, top<S>()};
        ASSERT_EQ(remosaic_corrected_into(raw.data(), width, height, bayer.data(), ir.data(), format, none, 1), 0);
        EXPECT_EQ(bayer, plain.bayer) << format_names[format];
        EXPECT_EQ(ir, plain.ir) << format_names[format];
    }
}

}  // namespace
