#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "unpack_samples.h"

namespace {

std::vector<uint16_t> unpack(const std::vector<uint8_t>& packed, size_t stride, size_t width,
                             size_t height, sample_packing packing, unsigned shift = 0) {
    std::vector<uint16_t> samples(width * height, 0xDEAD);
    unpack_samples(packed.data(), stride, width, height, packing, shift, samples.data());
    return samples;
}

// Writes bits least significant first, the order every packing here uses
// for its shared bytes.
struct bit_writer {
    std::vector<uint8_t>& bytes;
    size_t bit = 0;
    void put(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | ((value >> i) & 1) << (bit % 8));
        }
    }
};

// One row as the packing stores it, from the packing's definition rather
// than from the unpacker's code.
std::vector<uint8_t> pack_row(const std::vector<uint16_t>& row, sample_packing packing) {
    std::vector<uint8_t> out;
    if (packing == sample_packing::u16le || packing == sample_packing::u16be) {
        for (uint16_t s : row) {
            const auto high = static_cast<uint8_t>(s >> 8), low = static_cast<uint8_t>(s);
            out.push_back(packing == sample_packing::u16le ? low : high);
            out.push_back(packing == sample_packing::u16le ? high : low);
        }
    } else if (packing == sample_packing::ipu3_10) {
        for (size_t start = 0; start < row.size(); start += 25) {
            bit_writer bits{out};
            for (size_t k = 0; k < 25; ++k) bits.put(start + k < row.size() ? row[start + k] : 0, 10);
            bits.put(0, 6);
        }
    } else {
        // MIPI CSI-2: each pixel's 8 high bits, then the group's low bits.
        const unsigned depth = packing == sample_packing::raw10 ? 10 : packing == sample_packing::raw12 ? 12 : 14;
        const size_t pixels = group_of(packing).pixels;
        for (size_t start = 0; start < row.size(); start += pixels) {
            for (size_t k = 0; k < pixels; ++k) out.push_back(static_cast<uint8_t>(row[start + k] >> (depth - 8)));
            bit_writer bits{out};
            for (size_t k = 0; k < pixels; ++k) bits.put(row[start + k], depth - 8);
        }
    }
    return out;
}

struct packing_case {
    sample_packing packing;
    unsigned depth;
    size_t width;  // pixels per row, a whole number of groups (IPU3: partly used last block)
};

class PackedRoundTrip : public ::testing::TestWithParam<packing_case> {};

TEST_P(PackedRoundTrip, UnpacksWhatThePackerStoredThroughPaddedRows) {
    const packing_case c = GetParam();
    const size_t height = 5, padding = 13;
    std::mt19937 gen(static_cast<uint32_t>(c.width * 31 + c.depth));
    std::uniform_int_distribution<unsigned> dist(0, (1u << c.depth) - 1);
    std::vector<uint16_t> want(c.width * height);
    for (uint16_t& s : want) s = static_cast<uint16_t>(dist(gen));
    const size_t row_bytes = packed_row_bytes(c.packing, c.width);
    const size_t stride = row_bytes + padding;
    std::vector<uint8_t> packed;
    for (size_t r = 0; r < height; ++r) {
        std::vector<uint8_t> row = pack_row({want.begin() + r * c.width, want.begin() + (r + 1) * c.width}, c.packing);
        ASSERT_EQ(row.size(), row_bytes);
        row.resize(stride, 0xA5);  // padding the unpacker must skip
        packed.insert(packed.end(), row.begin(), row.end());
    }
    EXPECT_EQ(unpack(packed, stride, c.width, height, c.packing), want);
}

INSTANTIATE_TEST_SUITE_P(
    Packings, PackedRoundTrip,
    ::testing::Values(packing_case{sample_packing::u16le, 16, 7}, packing_case{sample_packing::u16be, 16, 7},
                      packing_case{sample_packing::raw10, 10, 4}, packing_case{sample_packing::raw10, 10, 36},
                      packing_case{sample_packing::raw12, 12, 2}, packing_case{sample_packing::raw12, 12, 34},
                      packing_case{sample_packing::raw14, 14, 4}, packing_case{sample_packing::raw14, 14, 36},
                      packing_case{sample_packing::ipu3_10, 10, 25}, packing_case{sample_packing::ipu3_10, 10, 4},
                      packing_case{sample_packing::ipu3_10, 10, 51}, packing_case{sample_packing::ipu3_10, 10, 100}));

TEST(UnpackSamples, Raw14LiteralGroup) {
    // Bytes 4-6: P0[5:0] | P1[1:0] << 6, P1[5:2] | P2[3:0] << 4, P2[5:4] | P3[5:0] << 2.
    const std::vector<uint8_t> group = {0x48, 0xFF, 0x00, 0xAA, 0xF4, 0x1F, 0xA8};
    EXPECT_EQ(unpack(group, 7, 4, 1, sample_packing::raw14), (std::vector<uint16_t>{0x1234, 0x3FFF, 0x0001, 0x2AAA}));
}

TEST(UnpackSamples, Ipu3LiteralBlockIgnoresItsPaddingBits) {
    std::vector<uint8_t> block(32, 0);
    block[0] = 0xFF, block[1] = 0x03;   // pixel 0 = 0x3FF
    block[2] = 0x50, block[3] = 0x15;   // pixel 2 = 0x155, at bits 20..29
    block[30] = 0xAA, block[31] = 0xFE;  // pixel 24 = 0x2AA, then six padding bits set
    std::vector<uint16_t> want(25, 0);
    want[0] = 0x3FF, want[2] = 0x155, want[24] = 0x2AA;
    EXPECT_EQ(unpack(block, 32, 25, 1, sample_packing::ipu3_10), want);
}

TEST(UnpackSamples, ShiftDropsTheLowBitsOfHighAlignedWords) {
    // 10-bit samples in the high bits of little-endian words: 0x3FF << 6 and 0x201 << 6.
    const std::vector<uint8_t> words = {0xC0, 0xFF, 0x40, 0x80};
    EXPECT_EQ(unpack(words, 4, 2, 1, sample_packing::u16le, 6), (std::vector<uint16_t>{0x3FF, 0x201}));
}

TEST(UnpackSamples, RowBytes) {
    EXPECT_EQ(packed_row_bytes(sample_packing::raw10, 1920), 2400u);
    EXPECT_EQ(packed_row_bytes(sample_packing::raw12, 1920), 2880u);
    EXPECT_EQ(packed_row_bytes(sample_packing::raw14, 1920), 3360u);
    EXPECT_EQ(packed_row_bytes(sample_packing::ipu3_10, 1920), 77u * 32u);  // 76.8 blocks
    EXPECT_EQ(packed_row_bytes(sample_packing::ipu3_10, 25), 32u);
    EXPECT_EQ(packed_row_bytes(sample_packing::u16be, 7), 14u);
}

}  // namespace
