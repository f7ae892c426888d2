/*
 * Converts between the ways of naming a tile order (shifts into the reference tile, a format
 * number, typed letters) and finds the infrared position from measured statistics. The typed path
 * splits the text into rows, checks their shape, then compares the letters with the reference tile
 * at all 16 shifts and looks up the format of the first match. The measured path works on the
 * means of the 16 tile positions and needs no letters. Both report failure as an outcome in the
 * returned struct, with the details that explain it.
 */
#include "order_finding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

void rgbir_tile_at(int32_t row_shift, int32_t col_shift, char tile[16]) {
    // The remainder of a negative number is negative in C++, so 4 is added before the second one:
    // -1 becomes 3.
    const auto wrap = [](int32_t value) { return ((value % 4) + 4) % 4; };
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) tile[4 * r + c] = rgbir_reference_tile[wrap(row_shift + r)][wrap(col_shift + c)];
    }
}

int32_t rgbir_format_at(int32_t row_shift, int32_t col_shift) {
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const int32_t dr = (((row_shift - rgbir_pattern_table[f].row_shift) % 4) + 4) % 4;
        const int32_t dc = (((col_shift - rgbir_pattern_table[f].col_shift) % 4) + 4) % 4;
        // Shifts that differ by two rows and two columns together count as the same order. For a
        // format at (1, 1), (3, 3) matches, but (3, 1) does not.
        if (dr == dc && dr % 2 == 0) return f;
    }
    return -1;
}

namespace {

bool is_separator(char ch) {
    return ch == '_' || ch == '/' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' ||
           ch == '\f';
}

char filter_of(char ch) {
    const char upper = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return upper == 'B' || upper == 'G' || upper == 'R' || upper == 'I' ? upper : '\0';
}

}  // namespace

tile_reading read_tile(const char* text, size_t length) {
    tile_reading reading{};
    char letters[16];
    size_t count = 0;
    size_t rows = 0, row_length = 0, current = 0;
    bool rows_even = true;
    // Empty runs are skipped, so leading, trailing or repeated separators add no rows. The first
    // row sets the length that the others must have.
    const auto end_row = [&] {
        if (current == 0) return;
        if (rows == 0) row_length = current;
        rows_even = rows_even && current == row_length;
        ++rows;
        current = 0;
    };
    for (size_t i = 0; i < length; ++i) {
        if (is_separator(text[i])) {
            end_row();
            continue;
        }
        const char filter = filter_of(text[i]);
        if (filter == '\0') {
            reading.outcome = tile_reading::bad_character;
            reading.offset = i;
            return reading;
        }
        // Counting goes on past 16 without storing, so that the reported number of letters is the
        // real one.
        if (count < 16) letters[count] = filter;
        ++count;
        ++current;
    }
    end_row();
    const size_t side = count == 16 ? 4 : count == 4 ? 2 : 0;
    // One run of letters, or `side` rows of `side`.
    rows_even = rows <= 1 || (rows == side && rows_even && row_length == side);
    // By now rows_even also covers the number of rows: 16 letters in two rows of eight are
    // reported as uneven.
    if (side == 0 || !rows_even) {
        reading.outcome = tile_reading::bad_shape;
        reading.letters = count;
        reading.rows_even = rows_even;
        return reading;
    }
    for (int32_t row_shift = 0; row_shift < 4; ++row_shift) {
        for (int32_t col_shift = 0; col_shift < 4; ++col_shift) {
            char tile[16];
            rgbir_tile_at(row_shift, col_shift, tile);
            // Four letters are the tile's top left corner, cells 0, 1, 4 and 5 of its row-major
            // 16.
            const bool match = side == 4 ? std::memcmp(tile, letters, 16) == 0
                                         : tile[0] == letters[0] && tile[1] == letters[1] && tile[4] == letters[2] &&
                                               tile[5] == letters[3];
            if (!match) continue;
            reading.format = rgbir_format_at(row_shift, col_shift);
            // A shift can match the letters and still belong to no format; that case keeps its
            // shifts and tile too.
            reading.outcome = reading.format >= 0 ? tile_reading::named : tile_reading::ir_corner;
            reading.row_shift = row_shift;
            reading.col_shift = col_shift;
            std::memcpy(reading.tile, tile, 16);
            return reading;
        }
    }
    if (side == 2) {
        reading.outcome = tile_reading::not_a_corner;
        return reading;
    }
    const char filters[4] = {'G', 'I', 'R', 'B'};
    for (int k = 0; k < 4; ++k) {
        reading.counts[k] = static_cast<uint32_t>(std::count(letters, letters + 16, filters[k]));
    }
    const bool right_counts = reading.counts[0] == 8 && reading.counts[1] == 4 && reading.counts[2] == 2 &&
                              reading.counts[3] == 2;
    reading.outcome = right_counts ? tile_reading::misplaced : tile_reading::wrong_counts;
    return reading;
}

// Needs at least one sample at each of the 16 positions, since every mean divides by its count.
order_decision decide_order(const tile_statistics& stats) {
    order_decision decision{};
    double error2[16];
    for (int p = 0; p < 16; ++p) {
        const auto n = static_cast<double>(stats.samples[p]);
        const double mean = static_cast<double>(stats.sum[p]) / n;
        // Rounding can push the difference slightly below zero, which the square root must not
        // see.
        const double variance = std::max(0.0, static_cast<double>(stats.sum_squares[p]) / n - mean * mean);
        decision.means[p] = mean;
        decision.spreads[p] = std::sqrt(variance);
        error2[p] = variance / n;
    }
    for (int p = 0; p < 16; ++p) {
        // Exactly half saturated still passes. The means and spreads are already complete for the
        // caller.
        if (stats.saturated[p] * 2 > stats.samples[p]) {
            decision.outcome = order_decision::saturated;
            decision.position = p;
            decision.saturated_share =
                static_cast<double>(stats.saturated[p]) / static_cast<double>(stats.samples[p]);
            return decision;
        }
    }
    const double* mean = decision.means;
    int phase = 0;
    double contrast = 0, other = 0, error = 0;
    for (int p = 0; p < 4; ++p) {
        // The four positions of one 2 x 2 phase, two rows or columns apart: phase 3 has 5, 7, 13
        // and 15. Red and blue alternate like a checkerboard there, so their phase shows a
        // diagonal difference, while row and column differences point to something else.
        const int a = 4 * (p / 2) + p % 2, b = a + 2, c = a + 8, d = a + 10;
        const double diagonal = std::abs(mean[a] + mean[d] - mean[b] - mean[c]) / 2;
        const double rows = std::abs(mean[a] + mean[b] - mean[c] - mean[d]) / 2;
        const double columns = std::abs(mean[a] + mean[c] - mean[b] - mean[d]) / 2;
        if (diagonal > contrast) {
            // The beaten leader becomes a rival, so other ends as the largest of everything but
            // the winner.
            other = std::max(other, contrast);
            contrast = diagonal;
            phase = p;
            // The standard error of the winning diagonal, which is half a sum of four independent
            // means.
            error = std::sqrt(error2[a] + error2[b] + error2[c] + error2[d]) / 2;
        } else {
            other = std::max(other, diagonal);
        }
        other = std::max({other, rows, columns});
    }
    // The winner must stand out from both the rivals and the noise; without any contrast the
    // clarity is 0.
    decision.clarity = contrast > 0 ? contrast / std::max(other, error) : 0.0;
    if (decision.clarity < order_decisive_clarity) {
        const double level = std::accumulate(mean, mean + 16, 0.0) / 16;
        bool flat = true;
        for (int p = 0; p < 16; ++p) {
            // Flat means that each position agrees with the overall level within its own noise;
            // otherwise there is structure, but no clear winner.
            flat = flat && std::abs(mean[p] - level) <= order_decisive_clarity * std::sqrt(error2[p]);
        }
        decision.outcome = flat ? order_decision::flat : order_decision::unclear;
        decision.level = level;
        return decision;
    }
    decision.outcome = order_decision::decided;
    // Infrared sits diagonally opposite the red and blue phase: phase 1 (row 0, column 1) puts it
    // at row 1, column 0.
    decision.ir_row = 1 - phase / 2;
    decision.ir_col = 1 - phase % 2;
    return decision;
}
