// Plain loops over whole groups, free of aliasing (__restrict): GCC
// vectorises the 16-bit ones at -O3 for the baseline target. The packed ones
// stay scalar there, since their groups need byte shuffles that SSE2 lacks;
// with a frame per thread, many threads together come close to the memory's
// speed all the same.
#include "unpack_samples.h"

#include <cstring>

namespace {

// Bytes assembled by shifts, which compilers turn into one load on
// little-endian machines and which mean the same on any other.
inline uint64_t load_le64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{p[i]} << (8 * i);
    return value;
}

void unpack_u16le(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    for (size_t x = 0; x < width; ++x) {
        const unsigned word = row[2 * x] | unsigned{row[2 * x + 1]} << 8;
        out[x] = static_cast<uint16_t>(word >> shift);
    }
}

void unpack_u16be(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    for (size_t x = 0; x < width; ++x) {
        const unsigned word = unsigned{row[2 * x]} << 8 | row[2 * x + 1];
        out[x] = static_cast<uint16_t>(word >> shift);
    }
}

// Bytes 0-3: bits 9..2 of pixels 0-3; byte 4: their bits 1..0, pixel 0 lowest.
void unpack_raw10(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    for (size_t g = 0; g < width / 4; ++g) {
        const uint8_t* b = row + 5 * g;
        const unsigned low = b[4];
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned pixel = unsigned{b[k]} << 2 | ((low >> (2 * k)) & 0x3);
            out[4 * g + k] = static_cast<uint16_t>(pixel >> shift);
        }
    }
}

// Bytes 0-1: bits 11..4 of pixels 0-1; byte 2: their bits 3..0, pixel 0 lowest.
void unpack_raw12(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    for (size_t g = 0; g < width / 2; ++g) {
        const uint8_t* b = row + 3 * g;
        const unsigned low = b[2];
        out[2 * g] = static_cast<uint16_t>((unsigned{b[0]} << 4 | (low & 0xF)) >> shift);
        out[2 * g + 1] = static_cast<uint16_t>((unsigned{b[1]} << 4 | low >> 4) >> shift);
    }
}

// Bytes 0-3: bits 13..6 of pixels 0-3; bytes 4-6, read as one little-endian
// 24-bit number, hold bits 5..0 of pixel k at bits 6k..6k+5.
void unpack_raw14(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    for (size_t g = 0; g < width / 4; ++g) {
        const uint8_t* b = row + 7 * g;
        const unsigned low = b[4] | unsigned{b[5]} << 8 | unsigned{b[6]} << 16;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned pixel = unsigned{b[k]} << 6 | ((low >> (6 * k)) & 0x3F);
            out[4 * g + k] = static_cast<uint16_t>(pixel >> shift);
        }
    }
}

// A 32-byte block read as one little-endian 256-bit number holds pixel k at
// bits 10k..10k+9, k < 25; the top 6 bits are padding.
void unpack_ipu3_block(const uint8_t* __restrict block, unsigned shift, uint16_t* __restrict out) {
    uint64_t words[5];
    for (int i = 0; i < 4; ++i) words[i] = load_le64(block + 8 * i);
    words[4] = 0;
    for (unsigned k = 0; k < 25; ++k) {
        const unsigned bit = 10 * k;
        const unsigned word = bit / 64;
        const unsigned offset = bit % 64;
        uint64_t value = words[word] >> offset;
        if (offset > 54) value |= words[word + 1] << (64 - offset);
        out[k] = static_cast<uint16_t>((value & 0x3FF) >> shift);
    }
}

void unpack_ipu3_10(const uint8_t* __restrict row, size_t width, unsigned shift, uint16_t* __restrict out) {
    const size_t whole = width / 25;
    for (size_t g = 0; g < whole; ++g) unpack_ipu3_block(row + 32 * g, shift, out + 25 * g);
    if (const size_t rest = width % 25) {
        uint16_t last[25];
        unpack_ipu3_block(row + 32 * whole, shift, last);
        std::memcpy(out + 25 * whole, last, rest * sizeof last[0]);
    }
}

}  // namespace

#define REMOSAIC_PACKING_ENTRY(id, name, bits, pixels, bytes, partial) \
    {name, sample_packing::id, bits, {pixels, bytes}, partial, unpack_##id},
const packing_description sample_packing_table[sample_packing_count] = {
    REMOSAIC_SAMPLE_PACKINGS(REMOSAIC_PACKING_ENTRY)};
#undef REMOSAIC_PACKING_ENTRY

packing_group group_of(sample_packing packing) { return sample_packing_table[static_cast<int>(packing)].group; }

const packing_description* packing_named(const char* name, size_t length) {
    for (const packing_description& known : sample_packing_table) {
        if (std::strlen(known.name) == length && std::memcmp(known.name, name, length) == 0) return &known;
    }
    return nullptr;
}

size_t packed_row_bytes(sample_packing packing, size_t width) {
    const packing_group group = group_of(packing);
    return (width + group.pixels - 1) / group.pixels * group.bytes;
}

void unpack_samples(const uint8_t* packed, size_t packed_stride, size_t width, size_t height,
                    sample_packing packing, unsigned shift, uint16_t* samples) {
    const row_unpacker unpack = sample_packing_table[static_cast<int>(packing)].unpack;
    for (size_t r = 0; r < height; ++r) {
        unpack(packed + r * packed_stride, width, shift, samples + r * width);
    }
}
