// Raw sample packings as capture units store them, unpacked into one
// native 16-bit sample per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// The packings, one line each: the one list of them. Each line is
// X(identifier, name as callers give it, sample bits, pixels per group,
// bytes per group, whether a row's last group may be partly used (the
// width then need not be a multiple of the group's pixels)). The enum, the
// count and the table below, with the unpacking function of each
// (unpack_samples.cpp), come from it; the module's docstrings and the
// command's choices read the table.
#define REMOSAIC_SAMPLE_PACKINGS(X)                                                                \
    X(u16le, "u16le", 16, 1, 2, false)     /* two bytes per pixel, little-endian */                \
    X(u16be, "u16be", 16, 1, 2, false)     /* two bytes per pixel, big-endian */                   \
    X(raw10, "raw10", 10, 4, 5, false)     /* MIPI CSI-2 RAW10: 4 pixels in 5 bytes */             \
    X(raw12, "raw12", 12, 2, 3, false)     /* MIPI CSI-2 RAW12: 2 pixels in 3 bytes */             \
    X(raw14, "raw14", 14, 4, 7, false)     /* MIPI CSI-2 RAW14: 4 pixels in 7 bytes */             \
    X(ipu3_10, "ipu3-10", 10, 25, 32, true) /* Intel IPU3: 25 10-bit pixels in a 32-byte block */

#define REMOSAIC_PACKING_ENUM(id, name, bits, pixels, bytes, partial) id,
enum class sample_packing : int { REMOSAIC_SAMPLE_PACKINGS(REMOSAIC_PACKING_ENUM) };
#undef REMOSAIC_PACKING_ENUM

// Pixels per group and bytes per group of a packing.
struct packing_group {
    uint32_t pixels;
    uint32_t bytes;
};
packing_group group_of(sample_packing packing);

// Unpacks one row of `width` pixels, each sample shifted right by `shift`.
using row_unpacker = void (*)(const uint8_t* row, size_t width, unsigned shift, uint16_t* out);

// Every packing as callers name it: a line of the list, with its row
// unpacker.
struct packing_description {
    const char* name;
    sample_packing packing;
    uint32_t bits;
    packing_group group;
    bool partial_groups;
    row_unpacker unpack;
};
#define REMOSAIC_PACKING_ONE(id, name, bits, pixels, bytes, partial) +1
constexpr int sample_packing_count = 0 REMOSAIC_SAMPLE_PACKINGS(REMOSAIC_PACKING_ONE);
#undef REMOSAIC_PACKING_ONE
// Indexed by sample_packing value.
extern const packing_description sample_packing_table[sample_packing_count];

// The packing of that name (exactly, `length` bytes), or nullptr.
const packing_description* packing_named(const char* name, size_t length);

// Bytes that a row of `width` pixels takes. The groups of RAW10, RAW12 and
// RAW14 are whole (width a multiple of their pixels); an IPU3 row ends with a
// partly used block.
size_t packed_row_bytes(sample_packing packing, size_t width);

// Unpacks `height` rows of `width` pixels. Row r is read from
// packed + r * packed_stride (at least packed_row_bytes bytes) and written to
// samples + r * width; every sample is shifted right by `shift` (0..15), for
// words that hold their sample in the high bits.
// Contract: width a multiple of group_of(packing).pixels for the MIPI
// packings; the rows and the samples do not overlap.
void unpack_samples(const uint8_t* packed, size_t packed_stride, size_t width, size_t height,
                    sample_packing packing, unsigned shift, uint16_t* samples);
