// The highlight rule's weights (ir_correction.h) as a band's rows need them,
// in O(width) memory: per tile row, the clipped colour samples of each tile
// (n) and the tiles' weights from their neighbourhoods' counts (N), each
// kept in a small cache keyed by tile row, so that rows taken in any order
// (the border mirrors some) find what the rows before them worked out; then
// per plane row the weights of every column where they are not whole, and
// the spans of columns the fade or a clipped sample touches. Both
// corrections use it, with their own reading of a row's clipped samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "correction_rule.h"
#include "ir_correction.h"
#include "runtime/band_plan.h"

// The weights of one plane row: per tile column the two tile rows' weights
// mixed by the row's eighths (0 to 512), and the column spans to fade.
struct row_fade {
    struct span {
        uint32_t from, to;
    };
    const uint16_t* neutral;  // per tile column
    const uint16_t* excess;
    const span* spans;        // ascending, disjoint
    uint32_t span_count;
};

class fade_window {
public:
    // The rows' reading of clipped colour samples: `clipped(y)` says whether
    // plane row y holds one, `count(y, n)` adds row y's to n per tile column.
    // False when the memory cannot be had.
    bool make(uint32_t plane_width, uint32_t plane_height, uint32_t colour_per_tile) {
        width = plane_width;
        height = plane_height;
        tiles_x = (width + fade_tile - 1) / fade_tile;
        tiles_y = (height + fade_tile - 1) / fade_tile;
        const correction_rule::fade_counts neutral_counts = correction_rule::fade_counts_of(colour_per_tile, neutral_fade);
        const correction_rule::fade_counts excess_counts = correction_rule::fade_counts_of(colour_per_tile, excess_fade);
        for (uint32_t n = 0; n <= fade_count_most; ++n) {
            neutral_table[n] = static_cast<uint8_t>(correction_rule::tile_weight(n, neutral_counts));
            excess_table[n] = static_cast<uint8_t>(correction_rule::tile_weight(n, excess_counts));
        }
        const size_t tiles = tiles_x + 2;  // a clamped column either side
        memory = scratch_of<uint8_t>(tiles * (count_slots + 2 * weight_slots));
        mixed = scratch_of<uint16_t>(2 * size_t{tiles_x});
        column_spans = scratch_of<row_fade::span>(tiles_x + 1);
        column_weights = scratch_of<uint16_t>(2 * (size_t{width} + 64));
        if (!memory || !mixed || !column_spans || !column_weights) return false;
        for (uint32_t s = 0; s < count_slots; ++s) {
            counts[s] = {no_tile_row, false, memory.get() + s * tiles + 1};
        }
        for (uint32_t s = 0; s < weight_slots; ++s) {
            uint8_t* const base = memory.get() + (count_slots + 2 * s) * tiles;
            weights[s] = {no_tile_row, true, base + 1, base + tiles + 1};
        }
        return true;
    }

    // Whether no tile row whose counts row y's weights read holds a clipped
    // colour sample: the row then takes every sample's full amount.
    template <typename Rows>
    bool row_is_whole(uint32_t y, Rows& rows) {
        const uint32_t a = y / fade_tile;
        const uint32_t first = a >= 2 ? a - 2 : 0, last = std::min(a + 2, tiles_y - 1);
        for (uint32_t t = first; t <= last; ++t) {
            if (counts_of(t, rows).any) return false;
        }
        return true;
    }

    // The weights of plane row y (row_is_whole false).
    template <typename Rows>
    row_fade row_weights(uint32_t y, Rows& rows) {
        const uint32_t a = y / fade_tile, p = y % fade_tile;
        const uint32_t other = neighbour_tile(a, p, tiles_y);
        const uint32_t own_eighths = fade_own_eighths[p], other_eighths = 8 - own_eighths;
        const tile_weights& own = weights_of(a, rows);
        const tile_weights& next = weights_of(other, rows);
        const tile_counts& own_counts = counts_of(a, rows);
        uint16_t* const neutral = mixed.get();
        uint16_t* const excess = neutral + tiles_x;
        row_fade::span* const spans = column_spans.get();
        uint32_t span_count = 0;
        const uint32_t whole = 8 * fade_tile_weight;
        for (uint32_t t = 0; t < tiles_x; ++t) {
            neutral[t] = static_cast<uint16_t>(own_eighths * own.neutral[t] + other_eighths * next.neutral[t]);
            excess[t] = static_cast<uint16_t>(own_eighths * own.excess[t] + other_eighths * next.excess[t]);
            if (neutral[t] == whole && excess[t] == whole && (!own_counts.any || own_counts.n[t] == 0)) continue;
            // Columns 2 and 3 of the tile before and 0 and 1 of the one after
            // take this tile's weights too.
            const uint32_t from = t * fade_tile >= 2 ? t * fade_tile - 2 : 0;
            const uint32_t to = std::min(t * fade_tile + fade_tile + 2, width);
            if (span_count > 0 && spans[span_count - 1].to >= from) {
                spans[span_count - 1].to = to;
            } else {
                spans[span_count++] = {from, to};
            }
        }
        return {neutral, excess, spans, span_count};
    }

    // The sample weights of columns [from, to) of a row into wn and we
    // (indexed by column): Wn, and We at most Wn.
    void column_weights_of(const row_fade& fade, uint32_t from, uint32_t to) {
        uint16_t* const wn = neutral_weights();
        uint16_t* const we = excess_weights();
        for (uint32_t x = from; x < to; ++x) {
            const uint32_t t = x / fade_tile, p = x % fade_tile;
            const uint32_t other = neighbour_tile(t, p, tiles_x);
            const uint32_t own_eighths = fade_own_eighths[p], other_eighths = 8 - own_eighths;
            const uint32_t n = own_eighths * fade.neutral[t] + other_eighths * fade.neutral[other];
            const uint32_t e = own_eighths * fade.excess[t] + other_eighths * fade.excess[other];
            wn[x] = static_cast<uint16_t>(n);
            we[x] = static_cast<uint16_t>(std::min(n, e));
        }
    }

    // Wn and We by column (written by column_weights_of), with room for a
    // vector's reads past a span's end.
    uint16_t* neutral_weights() const { return column_weights.get(); }
    uint16_t* excess_weights() const { return column_weights.get() + width + 64; }

    // Forgets what the caches hold: the next call reads a new plane.
    void forget() {
        for (tile_counts& c : counts) c.tile_row = no_tile_row;
        for (tile_weights& w : weights) w.tile_row = no_tile_row;
    }

private:
    static constexpr uint32_t no_tile_row = ~uint32_t{0};
    // The counts of 5 tile rows serve a row (tile rows a - 2 to a + 2) and
    // the weights of 2 (a and a - 1 or a + 1); twice that keeps a band's
    // order of rows from evicting what the next rows read.
    static constexpr uint32_t count_slots = 8;
    static constexpr uint32_t weight_slots = 4;

    struct tile_counts {
        uint32_t tile_row;
        bool any;     // whether n is anything but zeros
        uint8_t* n;   // per tile column, with n[-1] and n[tiles_x] for the clamped columns
    };
    struct tile_weights {
        uint32_t tile_row;
        bool whole;   // every weight is 64
        uint8_t* neutral;
        uint8_t* excess;
    };

    // The tile toward position p's side on an axis of `tiles` tiles.
    static uint32_t neighbour_tile(uint32_t t, uint32_t p, uint32_t tiles) {
        if (p < fade_tile / 2) return t > 0 ? t - 1 : 0;
        return t + 1 < tiles ? t + 1 : t;
    }

    template <typename Rows>
    const tile_counts& counts_of(uint32_t t, Rows& rows) {
        tile_counts& c = counts[t % count_slots];
        if (c.tile_row == t) return c;
        c.tile_row = t;
        c.any = false;
        const uint32_t y_end = std::min((t + 1) * fade_tile, height);
        for (uint32_t y = t * fade_tile; y < y_end; ++y) {
            if (!rows.clipped(y)) continue;
            if (!c.any) std::fill(c.n - 1, c.n + tiles_x + 1, uint8_t{0});
            c.any = true;
            rows.count(y, c.n);
        }
        if (c.any) {
            c.n[-1] = c.n[0];
            c.n[tiles_x] = c.n[tiles_x - 1];
        }
        return c;
    }

    template <typename Rows>
    const tile_weights& weights_of(uint32_t t, Rows& rows) {
        tile_weights& w = weights[t % weight_slots];
        if (w.tile_row == t) return w;
        const tile_counts* around[3] = {&counts_of(t > 0 ? t - 1 : 0, rows), &counts_of(t, rows),
                                        &counts_of(t + 1 < tiles_y ? t + 1 : t, rows)};
        // The counts of up to three rows live in the cache at once (it
        // holds more), so the pointers stay valid.
        w.tile_row = t;
        w.whole = true;
        for (uint32_t k = 0; k < tiles_x; ++k) {
            uint32_t sum = 0;
            for (const tile_counts* c : around) {
                if (c->any) sum += uint32_t{c->n[int64_t{k} - 1]} + c->n[k] + c->n[k + 1];
            }
            w.neutral[k] = neutral_table[sum];
            w.excess[k] = excess_table[sum];
            w.whole &= w.neutral[k] == fade_tile_weight && w.excess[k] == fade_tile_weight;
        }
        return w;
    }

    uint32_t width = 0, height = 0, tiles_x = 0, tiles_y = 0;
    uint8_t neutral_table[fade_count_most + 1] = {};
    uint8_t excess_table[fade_count_most + 1] = {};
    tile_counts counts[count_slots] = {};
    tile_weights weights[weight_slots] = {};
    scratch_array<uint8_t> memory;
    scratch_array<uint16_t> mixed;
    scratch_array<row_fade::span> column_spans;
    scratch_array<uint16_t> column_weights;
};
