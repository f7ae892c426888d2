// What one call of the row loop works on; the same for every vector path.
#pragma once

#include <cstddef>
#include <cstdint>

// Where Bayer rows read their samples: `plane`, seen through the working
// plane's index maps, so that working cell (r, c) is plane cell
// (row_map[r], col_map[c]). On working columns [interior_begin, interior_end)
// col_map[c] is c - interior_begin, and those are read from the plane rows in
// place; only the few columns at the edges go through col_map.
template <typename Sample>
struct row_source {
    const Sample* plane;
    size_t stride;
    const uint32_t* row_map;
    const uint32_t* col_map;
    uint32_t interior_begin;
    uint32_t interior_end;
};

// A band of the row loop covers at least this many rows.
constexpr uint32_t remosaic_rows_per_band = 4;

template <typename Sample>
struct plane_job {
    row_source<Sample> source;
    uint32_t width;
    uint32_t height;
    Sample* bayer;
    Sample* ir;
    const Sample* ir_source;  // raw sample of IR(0, 0); IR row a is 2a raw rows further
};
