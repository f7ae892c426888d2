// Raw sample packings as capture units store them, unpacked into one
// native 16-bit sample per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

enum class sample_packing : int {
    u16le = 0,    // two bytes per pixel, little-endian
    u16be = 1,    // two bytes per pixel, big-endian
    raw10 = 2,    // MIPI CSI-2 RAW10: 4 pixels in 5 bytes
    raw12 = 3,    // MIPI CSI-2 RAW12: 2 pixels in 3 bytes
    raw14 = 4,    // MIPI CSI-2 RAW14: 4 pixels in 7 bytes
    ipu3_10 = 5,  // Intel IPU3: 25 10-bit pixels in a 32-byte little-endian block
};

// Pixels per group and bytes per group of a packing.
struct packing_group {
    uint32_t pixels;
    uint32_t bytes;
};
packing_group group_of(sample_packing packing);

// Every packing as callers name it: its name, its sample bits, its group,
// and whether a row's last group may be partly used (the width then need
// not be a multiple of the group's pixels).
struct packing_description {
    const char* name;
    sample_packing packing;
    uint32_t bits;
    packing_group group;
    bool partial_groups;
};
constexpr int sample_packing_count = 6;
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
