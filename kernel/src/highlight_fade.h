// The highlight rule's weights (ir_correction.h) as a band's rows need them,
// in O(width) memory: per tile row, the clipped colour samples of each tile
// (n) and the tiles' weights from their neighbourhoods' counts (N), each
// kept in a small cache keyed by tile row, so that rows taken in any order
// (the border mirrors some) find what the rows before them worked out; then
// per plane row the spans of columns the fade or a clipped sample touches,
// and the weights of their columns. Work is done only near clipped tiles:
// a tile row keeps a bit for each of its tiles that counted some, and the
// tiles whose weights are not whole as a list of spans. Both corrections use it,
// with their own reading of a row's clipped samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "correction_rule.h"
#include "ir_correction.h"
#include "runtime/band_plan.h"

// A range of columns (or tile columns), [from, to).
struct fade_span_of_columns {
    uint32_t from, to;
};

// The weights of one plane row: the tile weights of its own tile row and of
// the one toward its side by column (a tile's weight in each of its
// columns, the edge tiles' repeated over fade_tile columns beyond either
// end), the own one's share in eighths,
// and the column spans to fade (ascending, disjoint).
struct row_fade {
    const uint8_t* own_neutral;
    const uint8_t* own_excess;
    const uint8_t* next_neutral;
    const uint8_t* next_excess;
    uint32_t own_eighths;
    const fade_span_of_columns* spans;
    uint32_t span_count;
};

// The fewest columns a row's span to fade takes: the widest vector's
// 8-bit samples.
constexpr uint32_t fade_span_least = 64;

class fade_window {
public:
    // False when the memory cannot be had.
    bool make(uint32_t plane_width, uint32_t plane_height, uint32_t colour_per_tile, uint32_t bytes_per_sample) {
        width = plane_width;
        height = plane_height;
        sample_bytes = bytes_per_sample;
        tiles_x = (width + fade_tile - 1) / fade_tile;
        tiles_y = (height + fade_tile - 1) / fade_tile;
        const correction_rule::fade_counts neutral_counts = correction_rule::fade_counts_of(colour_per_tile, neutral_fade);
        const correction_rule::fade_counts excess_counts = correction_rule::fade_counts_of(colour_per_tile, excess_fade);
        for (uint32_t n = 0; n <= fade_count_most; ++n) {
            neutral_table[n] = static_cast<uint8_t>(correction_rule::tile_weight(n, neutral_counts));
            excess_table[n] = static_cast<uint8_t>(correction_rule::tile_weight(n, excess_counts));
        }
        const size_t tiles = tiles_x + 2;  // a clamped column either side
        words = (tiles_x + 63) / 64;
        memory = scratch_of<uint8_t>(tiles * (count_slots + 1), true);
        // By column: a clamped tile either side and room for a vector's
        // reads past the last.
        const size_t columns = size_t{tiles_x} * fade_tile + 2 * fade_tile + 64;
        weight_memory = scratch_of<uint8_t>(columns * 2 * weight_slots);
        bit_memory = scratch_of<uint64_t>(size_t{count_slots + 2} * words, true);
        span_memory = scratch_of<fade_span_of_columns>((weight_slots + 2) * (size_t{tiles_x} + 1));
        column_weights = scratch_of<uint16_t>(2 * (size_t{width} + 64));
        // A counter per column as wide as a sample, and room for a vector
        // past the last.
        clip_columns = scratch_of<uint8_t>((size_t{tiles_x} * fade_tile + 64) * sample_bytes, true);
        if (!memory || !weight_memory || !span_memory || !column_weights || !bit_memory || !clip_columns) return false;
        weight_columns = columns;
        for (uint32_t s = 0; s < count_slots; ++s) {
            counts[s] = {no_tile_row, false, memory.get() + s * tiles + 1, bit_memory.get() + size_t{s} * words};
        }
        no_counts = memory.get() + count_slots * tiles + 1;
        around_bits = bit_memory.get() + size_t{count_slots} * words;
        touched = around_bits + words;
        for (uint32_t s = 0; s < weight_slots; ++s) {
            uint8_t* const base = weight_memory.get() + 2 * s * columns;
            weights[s] = {no_tile_row, base + fade_tile, base + columns + fade_tile,
                          span_memory.get() + s * (size_t{tiles_x} + 1), 0};
        }
        for (uint32_t m = 0; m < 2; ++m) {
            merged[m] = {no_tile_row, no_tile_row, 0, span_memory.get() + (weight_slots + m) * (size_t{tiles_x} + 1)};
        }
        merged_older = 0;
        return true;
    }

    // Whether no tile row whose counts row y's weights read holds a clipped
    // colour sample: the row then takes every sample's full amount.
    template <typename Rows>
    bool row_is_whole(uint32_t y, Rows& rows) {
        // A row in the upper half of tile row a weighs tiles a - 1 and a,
        // whose counts reach a - 2 to a + 1; one in the lower half a and a + 1,
        // a - 1 to a + 2.
        const uint32_t half = y / (fade_tile / 2);
        if (half == whole_half) return half_is_whole;  // the other row of its half
        const uint32_t a = y / fade_tile;
        const bool upper = y % fade_tile < fade_tile / 2;
        const uint32_t first = upper ? (a >= 2 ? a - 2 : 0) : (a >= 1 ? a - 1 : 0);
        const uint32_t last = std::min(upper ? a + 1 : a + 2, tiles_y - 1);
        bool whole = true;
        for (uint32_t t = first; t <= last && whole; ++t) whole = !counts_of(t, rows).any;
        whole_half = half;
        half_is_whole = whole;
        return whole;
    }

    // The weights of plane row y.
    template <typename Rows>
    row_fade row_weights(uint32_t y, Rows& rows) {
        const uint32_t a = y / fade_tile, p = y % fade_tile;
        const uint32_t other = neighbour_tile(a, p, tiles_y);
        const tile_weights& own = weights_of(a, rows);
        const tile_weights& next = weights_of(other, rows);
        // The spans are those of both tile rows, whichever is the row's own:
        // the two rows of a tile row's half share them, and so do the half
        // of the next tile row toward it. The last two pairs are kept.
        const uint32_t low = std::min(a, other), high = std::max(a, other);
        for (uint32_t i = 0; i < 2; ++i) {
            const merged_spans& m = merged[i];
            if (m.low == low && m.high == high) {
                merged_older = 1 - i;
                return {own.neutral, own.excess, next.neutral, next.excess, fade_own_eighths[p], m.spans, m.count};
            }
        }
        merged_spans& kept = merged[merged_older];
        merged_older = 1 - merged_older;
        fade_span_of_columns* const row_spans = kept.spans;
        // The dirty tiles of both rows, merged in order; a dirty tile's
        // weights reach columns 2 and 3 of the tile before and 0 and 1 of
        // the one after. Spans are made at least fade_span_least columns
        // wide and joined across gaps narrower than that, so that scattered
        // clipped samples (hot pixels) are done in vector blocks rather than
        // column by column: the rule's value of a column is the same
        // whichever pass gives it.
        uint32_t span_count = 0, i = 0, j = 0;
        while (i < own.span_count || j < next.span_count) {
            const bool take_own = j >= next.span_count || (i < own.span_count && own.spans[i].from <= next.spans[j].from);
            const fade_span_of_columns tiles = take_own ? own.spans[i++] : next.spans[j++];
            uint32_t from = tiles.from * fade_tile >= 2 ? tiles.from * fade_tile - 2 : 0;
            uint32_t to = std::min(tiles.to * fade_tile + 2, width);
            if (to - from < fade_span_least) {
                to = std::min(from + fade_span_least, width);
                from = to > fade_span_least ? std::min(from, to - fade_span_least) : 0;
            }
            if (span_count > 0 && row_spans[span_count - 1].to + fade_span_least >= from) {
                row_spans[span_count - 1].to = std::max(row_spans[span_count - 1].to, to);
            } else {
                row_spans[span_count++] = {from, to};
            }
        }
        kept = {low, high, span_count, row_spans};
        return {own.neutral, own.excess, next.neutral, next.excess, fade_own_eighths[p], row_spans, span_count};
    }

    // Wn and We by column (highlight_rows.h: column_weights), with room for
    // a vector's reads and writes past a span's end.
    uint16_t* neutral_weights() const { return column_weights.get(); }
    uint16_t* excess_weights() const { return column_weights.get() + width + 64; }

private:
    static constexpr uint32_t no_tile_row = ~uint32_t{0};
    // The counts of 5 tile rows serve a row (tile rows a - 2 to a + 2) and
    // the weights of 2 (a and a - 1 or a + 1); more slots keep a band's
    // order of rows from evicting what the next rows read.
    static constexpr uint32_t count_slots = 8;
    static constexpr uint32_t weight_slots = 4;

    struct tile_counts {
        uint32_t tile_row;
        bool any;          // whether n is anything but zeros
        uint8_t* n;        // per tile column, with n[-1] and n[tiles_x] for the clamped columns
        uint64_t* counting;  // with any: a bit per tile column whose n is not 0
    };
    struct tile_weights {
        uint32_t tile_row;
        uint8_t* neutral;  // by column, as row_fade takes them
        uint8_t* excess;
        fade_span_of_columns* spans;  // tile columns whose weights are not whole or whose n is not 0
        uint32_t span_count;
    };

    // The tile toward position p's side on an axis of `tiles` tiles.
    static uint32_t neighbour_tile(uint32_t t, uint32_t p, uint32_t tiles) {
        if (p < fade_tile / 2) return t > 0 ? t - 1 : 0;
        return t + 1 < tiles ? t + 1 : t;
    }

    // `rows.clipped(y)` says whether plane row y holds a clipped colour
    // sample, `rows.count(y, columns, touched)` adds its clipped colour
    // samples to sample-sized counters by column and marks the tiles it
    // added to (highlight_rows.h: count_clipped). The counters of the
    // touched tiles are summed into n, and cleared, once the tile row's
    // rows are in.
    template <typename Rows>
    const tile_counts& counts_of(uint32_t t, Rows& rows) {
        tile_counts& c = counts[t % count_slots];
        if (c.tile_row == t) return c;
        c.tile_row = t;
        c.any = false;
        const uint32_t y_end = std::min((t + 1) * fade_tile, height);
        for (uint32_t y = t * fade_tile; y < y_end; ++y) {
            if (!rows.clipped(y)) continue;
            if (!c.any) std::memset(c.n - 1, 0, tiles_x + 2);
            c.any = true;
            rows.count(y, clip_columns.get(), touched);
        }
        if (!c.any) return c;
        for (uint32_t i = 0; i < words; ++i) {
            uint64_t bits = touched[i], counting = 0;
            touched[i] = 0;
            while (bits != 0) {
                const uint32_t k = i * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
                bits &= bits - 1;
                const uint32_t n = take_tile_count(k);
                c.n[k] = static_cast<uint8_t>(n);
                if (n != 0) counting |= uint64_t{1} << (k % 64);
            }
            c.counting[i] = counting;
        }
        c.n[-1] = c.n[0];
        c.n[tiles_x] = c.n[tiles_x - 1];
        return c;
    }

    // The sum of tile column k's four column counters, which it clears.
    uint32_t take_tile_count(uint32_t k) {
        uint8_t* const at = clip_columns.get() + size_t{k} * fade_tile * sample_bytes;
        if (sample_bytes == 1) {
            uint32_t quad;
            std::memcpy(&quad, at, sizeof quad);
            const uint32_t zero = 0;
            std::memcpy(at, &zero, sizeof zero);
            return (quad * 0x01010101u) >> 24;  // the four bytes' sum in the top one (at most 16)
        }
        uint64_t quad;
        std::memcpy(&quad, at, sizeof quad);
        const uint64_t zero = 0;
        std::memcpy(at, &zero, sizeof zero);
        return static_cast<uint32_t>((quad * 0x0001000100010001ull) >> 48);
    }

    // N and the weights of tile column k of a tile row, from `n`, the counts
    // of the tile rows above, of and below it (zeros for one that counted
    // none); k joins w's spans if its weights are not whole or it counts some.
    void weigh_tile(tile_weights& w, const uint8_t* const n[3], uint32_t k) const {
        const int64_t before = int64_t{k} - 1;
        const uint32_t sum = uint32_t{n[0][before]} + n[0][k] + n[0][k + 1] + n[1][before] + n[1][k] + n[1][k + 1] +
                             n[2][before] + n[2][k] + n[2][k + 1];
        const uint8_t neutral = neutral_table[sum], excess = excess_table[sum];
        const bool dirty = neutral != fade_tile_weight || excess != fade_tile_weight || n[1][k] != 0;
        if (!dirty) return;
        std::memset(w.neutral + size_t{k} * fade_tile, neutral, fade_tile);
        std::memset(w.excess + size_t{k} * fade_tile, excess, fade_tile);
        // Joined across gaps a row's spans would join anyway (row_weights),
        // whose tiles are whole: fewer spans where clipped samples scatter.
        if (w.span_count > 0 && w.spans[w.span_count - 1].to + fade_span_least / fade_tile >= k) {
            w.spans[w.span_count - 1].to = k + 1;
        } else {
            w.spans[w.span_count++] = {k, k + 1};
        }
    }

    template <typename Rows>
    const tile_weights& weights_of(uint32_t t, Rows& rows) {
        tile_weights& w = weights[t % weight_slots];
        if (w.tile_row == t) return w;
        const tile_counts* const around[3] = {&counts_of(t > 0 ? t - 1 : 0, rows), &counts_of(t, rows),
                                              &counts_of(t + 1 < tiles_y ? t + 1 : t, rows)};
        // The counts of up to three rows live in the cache at once (it
        // holds more), so the pointers stay valid.
        // A slot's first use fills it with whole weights (a frame with
        // nothing clipped never gets here); after that only the tiles that
        // were dirty hold other weights.
        if (w.tile_row == no_tile_row) {
            std::memset(w.neutral - fade_tile, fade_tile_weight, weight_columns);
            std::memset(w.excess - fade_tile, fade_tile_weight, weight_columns);
            w.span_count = 0;
        }
        w.tile_row = t;
        for (uint32_t i = 0; i < w.span_count; ++i) {
            const size_t from = size_t{w.spans[i].from} * fade_tile, count = size_t{w.spans[i].to - w.spans[i].from} * fade_tile;
            std::memset(w.neutral + from, fade_tile_weight, count);
            std::memset(w.excess + from, fade_tile_weight, count);
        }
        for (uint8_t* column : {w.neutral, w.excess}) {
            std::memset(column - fade_tile, fade_tile_weight, fade_tile);
            std::memset(column + size_t{tiles_x} * fade_tile, fade_tile_weight, fade_tile);
        }
        w.span_count = 0;
        if (!around[0]->any && !around[1]->any && !around[2]->any) return w;
        const uint8_t* const counted[3] = {around[0]->any ? around[0]->n : no_counts,
                                           around[1]->any ? around[1]->n : no_counts,
                                           around[2]->any ? around[2]->n : no_counts};
        // N is 0 but next to a tile that counts some: the tiles counting, in
        // any of the three rows, widened by one on each side.
        std::memset(around_bits, 0, words * sizeof(uint64_t));
        for (const tile_counts* c : around) {
            if (!c->any) continue;
            for (uint32_t i = 0; i < words; ++i) around_bits[i] |= c->counting[i];
        }
        uint64_t carry = 0;  // the last bit of the word before
        for (uint32_t i = 0; i < words; ++i) {
            const uint64_t here = around_bits[i];
            const uint64_t next = i + 1 < words ? around_bits[i + 1] : 0;
            uint64_t wide = here | (here << 1) | (here >> 1) | carry | (next << 63);
            carry = here >> 63;
            if (i + 1 == words && tiles_x % 64 != 0) wide &= (uint64_t{1} << (tiles_x % 64)) - 1;
            while (wide != 0) {
                const uint32_t k = i * 64 + static_cast<uint32_t>(__builtin_ctzll(wide));
                wide &= wide - 1;
                weigh_tile(w, counted, k);
            }
        }
        // The clamped tiles either side.
        for (uint8_t* column : {w.neutral, w.excess}) {
            std::memset(column - fade_tile, column[0], fade_tile);
            std::memset(column + size_t{tiles_x} * fade_tile, column[size_t{tiles_x} * fade_tile - 1], fade_tile);
        }
        return w;
    }

    uint32_t width = 0, height = 0, tiles_x = 0, tiles_y = 0, sample_bytes = 1;
    size_t weight_columns = 0;  // of one of a slot's weight arrays, its clamped tiles and room included
    uint8_t neutral_table[fade_count_most + 1] = {};
    uint8_t excess_table[fade_count_most + 1] = {};
    tile_counts counts[count_slots] = {};
    tile_weights weights[weight_slots] = {};
    // A row's spans, merged from those of two tile rows (low <= high; a
    // tile row's weights, and so its spans, are the same whenever they are
    // worked out).
    struct merged_spans {
        uint32_t low, high, count;
        fade_span_of_columns* spans;
    };
    merged_spans merged[2] = {};
    uint32_t merged_older = 0;  // the one to replace next
    // row_is_whole's last half tile row and its answer.
    uint32_t whole_half = no_tile_row;
    bool half_is_whole = false;
    uint32_t words = 0;              // of a bit row: a bit per tile column
    uint64_t* around_bits = nullptr;  // the tile columns that count some in any of three rows
    const uint8_t* no_counts = nullptr;  // a tile row's counts with nothing clipped, n[-1] to n[tiles_x]
    uint64_t* touched = nullptr;      // the tile columns whose clip_columns may be other than 0
    scratch_array<uint8_t> memory;
    scratch_array<uint8_t> weight_memory;
    scratch_array<uint8_t> clip_columns;
    scratch_array<uint64_t> bit_memory;
    scratch_array<fade_span_of_columns> span_memory;
    scratch_array<uint16_t> column_weights;
};
