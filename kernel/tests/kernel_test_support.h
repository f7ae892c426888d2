// Helpers shared by the kernel tests: test frames and a call of the kernel
// that copies its planes into vectors and frees them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "entry_points_in_bands.h"  // the band-split entry points
#include "remosaic_kernel.h"

inline const char* const* const format_names = rgbir_format_names;

using SampleTypes = ::testing::Types<uint8_t, uint16_t>;

// raw(r, c) = 10 r + c: every value names its own row and column.
template <typename Sample>
std::vector<Sample> ramp_plane(uint32_t width, uint32_t height) {
    std::vector<Sample> raw(size_t{width} * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) raw[size_t{r} * width + c] = static_cast<Sample>(10 * r + c);
    return raw;
}

template <typename Sample>
std::vector<Sample> random_plane(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<uint32_t> dist(0, Sample(~Sample{0}));
    std::vector<Sample> raw(size_t{width} * height);
    for (Sample& s : raw) s = static_cast<Sample>(dist(gen));
    return raw;
}

// Random samples below `saturation`, and blocks at the sample maximum that
// move from side to side every few tile rows: the left of tile rows 0-1,
// the right of 4-5, the left of 6-7, the middle of 10-11 (as far as the
// plane reaches). The fade window's per-tile-row slots are then reused by
// tile rows whose clipped tiles lie elsewhere.
template <typename Sample>
std::vector<Sample> moving_highlights_plane(uint32_t width, uint32_t height, uint32_t seed, uint32_t saturation) {
    std::vector<Sample> plane = random_plane<Sample>(width, height, seed);
    const uint32_t most = std::min<uint32_t>(saturation, uint32_t{Sample(~Sample{0})} + 1);
    for (Sample& s : plane) s = static_cast<Sample>(most > 0 ? s % most : 0);
    struct block {
        uint32_t tile_row, from_eighth, to_eighth;  // tile rows [tile_row, tile_row + 2), columns in eighths of the width
    };
    for (const block b : {block{0, 0, 2}, block{4, 5, 8}, block{6, 0, 3}, block{10, 3, 5}}) {
        for (uint32_t y = 4 * b.tile_row; y < std::min(height, 4 * b.tile_row + 8); ++y) {
            for (uint32_t x = width * b.from_eighth / 8; x < width * b.to_eighth / 8; ++x) {
                plane[size_t{y} * width + x] = Sample(~Sample{0});
            }
        }
    }
    return plane;
}

template <typename Sample>
struct kernel_planes {
    std::vector<Sample> bayer;
    std::vector<Sample> ir;
};

template <typename Sample>
kernel_planes<Sample> run_kernel(const std::vector<Sample>& raw, uint32_t width, uint32_t height,
                                 int32_t format) {
    Sample* bayer = nullptr;
    Sample* ir = nullptr;
    const int result = remosaic_plane(raw.data(), width, height, &bayer, &ir, format);
    EXPECT_EQ(result, 0);
    kernel_planes<Sample> out;
    if (result == 0) {
        const size_t ir_count = size_t{width / 2} * (height / 2);
        out.bayer.assign(bayer, bayer + size_t{width} * height);
        out.ir.assign(ir, ir + ir_count);
    }
    std::free(bayer);
    std::free(ir);
    return out;
}

template <typename Sample>
std::vector<Sample> row_of(const std::vector<Sample>& plane, uint32_t width, uint32_t r) {
    return std::vector<Sample>(plane.begin() + size_t{r} * width,
                               plane.begin() + size_t{r + 1} * width);
}

template <typename Sample>
std::vector<Sample> as_samples(std::initializer_list<int> values) {
    std::vector<Sample> out;
    for (int v : values) out.push_back(static_cast<Sample>(v));
    return out;
}
