// order_from_tile and estimate_order: naming and finding the filter order.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "array_checks.h"
#include "tile_statistics.h"

namespace rgbir_binding {
namespace {

// The tile a frame shows at its rows 0-3, columns 0-3 when its pixel (0, 0)
// lies at reference-tile position (row_shift, col_shift), row by row.
std::string frame_tile(int row_shift, int col_shift) {
    static const char* const reference_tile[4] = {"BGRG", "GIGI", "RGBG", "GIGI"};
    std::string tile;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) tile += reference_tile[(row_shift + r) % 4][(col_shift + c) % 4];
    return tile;
}

// The order whose frames start at reference position (row_shift, col_shift)
// (taken modulo 4; a move by two rows and two columns gives the same tile),
// or -1 for the I G / G R corner, which no member names.
int format_at(int row_shift, int col_shift) {
    for (int f = 0; f < rgbir_format_count; ++f) {
        const int dr = (row_shift - rgbir_pattern_table[f].row_shift + 4) % 4;
        const int dc = (col_shift - rgbir_pattern_table[f].col_shift + 4) % 4;
        if (dr == dc && dr % 2 == 0) return f;
    }
    return -1;
}

std::string tile_text(const std::string& tile) {
    return tile.substr(0, 4) + "_" + tile.substr(4, 4) + "_" + tile.substr(8, 4) + "_" + tile.substr(12, 4);
}

// What turns a frame at reference position (row_shift, col_shift), in the
// I G / G R phase, into a supported order: one row or one column fewer.
std::string crop_advice(int row_shift, int col_shift) {
    return std::string("drop the frame's first column (image[:, 1:]) to make it ") +
           format_name(format_at(row_shift, col_shift + 1)) +
           ", or its first row (image[1:]) to make it " + format_name(format_at(row_shift + 1, col_shift));
}

py::object order_from_tile(const py::object& argument) {
    if (!py::isinstance<py::str>(argument)) {
        throw py::type_error("text must be a str, got " + type_name(argument));
    }
    const auto text = argument.cast<std::string>();
    const std::string quoted = "tile '" + text + "'";
    std::string letters;
    std::vector<size_t> groups{0};
    for (const char ch : text) {
        if (ch == '_' || ch == '/' || std::isspace(static_cast<unsigned char>(ch))) {
            if (groups.back() != 0) groups.push_back(0);
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (letter != 'B' && letter != 'G' && letter != 'R' && letter != 'I') {
            throw py::value_error(quoted + " has '" + std::string(1, ch) +
                                  "': filters are B, G, R and I (with _, / or spaces between rows)");
        }
        letters += letter;
        ++groups.back();
    }
    if (groups.back() == 0) groups.pop_back();
    const size_t side = letters.size() == 16 ? 4 : letters.size() == 4 ? 2 : 0;
    const bool rows_even = groups.size() == 1 || (groups.size() == side &&
                                                 std::all_of(groups.begin(), groups.end(),
                                                             [side](size_t n) { return n == side; }));
    if (side == 0 || !rows_even) {
        throw py::value_error(quoted +
                              " is not an RGB-IR tile: expected 4 rows of 4 filters (such as "
                              "GIGI_RGBG_GIGI_BGRG) or a 2x2 corner (such as GIRG), got " +
                              std::to_string(letters.size()) + " letters" +
                              (rows_even ? std::string() : " in rows of unequal length"));
    }
    for (int row_shift = 0; row_shift < 4; ++row_shift) {
        for (int col_shift = 0; col_shift < 4; ++col_shift) {
            const std::string tile = frame_tile(row_shift, col_shift);
            const bool match = side == 4 ? tile == letters
                                         : tile.substr(0, 2) + tile.substr(4, 2) == letters;
            if (!match) continue;
            const int format = format_at(row_shift, col_shift);
            if (format >= 0) return format_member(format);
            const std::string spelled = tile_text(tile) == text ? "" : " (" + tile_text(tile) + ")";
            throw py::value_error(quoted + spelled + " starts I G / G R, the one corner of the RGB-IR tile that no "
                                  "RGBIR_FORMAT member names: " + crop_advice(row_shift, col_shift));
        }
    }
    if (side == 2) {
        throw py::value_error(quoted + " is not a corner of the RGB-IR tile: a corner holds G on one "
                                       "diagonal and I with R or B on the other");
    }
    const auto count = [&letters](char letter) {
        return std::to_string(std::count(letters.begin(), letters.end(), letter));
    };
    const std::string counts = count('G') + " G, " + count('I') + " I, " + count('R') + " R and " + count('B') + " B";
    throw py::value_error(quoted + " is not an RGB-IR tile: " +
                          (counts == "8 G, 4 I, 2 R and 2 B"
                               ? std::string("its filters are not placed as in one (I on every other row and "
                                             "column, G between them, R and B on the rest)")
                               : "an RGB-IR tile holds 8 G, 4 I, 2 R and 2 B, this one " + counts));
}


// Sums over every frame of a frame or a stack. Rows whose samples are
// contiguous and aligned are read in place; any other layout goes through a
// dense copy of one frame at a time.
template <typename Sample>
tile_statistics stack_statistics(const py::array& image, Sample black, Sample saturation) {
    const bool stack = image.ndim() == 3;
    const int axis = stack ? 1 : 0;
    const py::ssize_t frames = stack ? image.shape(0) : 1;
    const auto height = static_cast<uint32_t>(image.shape(axis));
    const auto width = static_cast<uint32_t>(image.shape(axis + 1));
    const auto size = static_cast<py::ssize_t>(sizeof(Sample));
    const py::ssize_t frame_stride = stack ? image.strides(0) : 0;
    const py::ssize_t row_stride = image.strides(axis);
    const bool in_place = reinterpret_cast<uintptr_t>(image.data()) % alignof(Sample) == 0 &&
                          image.strides(axis + 1) == size && row_stride % size == 0 &&
                          frame_stride % size == 0;
    tile_statistics stats{};
    if (in_place) {
        const auto* base = static_cast<const Sample*>(image.data());
        py::gil_scoped_release release;
        for (py::ssize_t f = 0; f < frames; ++f) {
            accumulate_tile_statistics(base + f * (frame_stride / size), width, height, row_stride / size,
                                       black, saturation, &stats);
        }
        return stats;
    }
    const py::object copyto = py::module_::import("numpy").attr("copyto");
    py::array_t<Sample> frame({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    for (py::ssize_t f = 0; f < frames; ++f) {
        copyto(frame, stack ? image[py::int_(f)] : image);
        const auto* plane = frame.data();
        py::gil_scoped_release release;
        accumulate_tile_statistics(plane, width, height, static_cast<ptrdiff_t>(width), black, saturation,
                                   &stats);
    }
    return stats;
}

// A frame decides at this clarity and above.
constexpr double decisive_clarity = 5.0;
constexpr uint32_t smallest_side = 8;

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The I site from the statistics. Of the tile's four 2x2 phases, two hold
// G alone and one I alone; in the fourth the two diagonals hold different
// filters (B on one, R on the other), and the I phase is diagonal to it. So
// the frame's answer is the phase whose diagonals differ, and how clearly
// they differ against every other difference between positions of one phase
// (which the scene and the noise alone make) and against their own
// standard error.
py::object decide_order(const py::object& estimate_type, const tile_statistics& stats, uint64_t saturation) {
    double mean[16], variance[16], error2[16];
    for (int p = 0; p < 16; ++p) {
        const auto n = static_cast<double>(stats.samples[p]);
        mean[p] = static_cast<double>(stats.sum[p]) / n;
        variance[p] = std::max(0.0, static_cast<double>(stats.sum_squares[p]) / n - mean[p] * mean[p]);
        error2[p] = variance[p] / n;
        if (stats.saturated[p] * 2 > stats.samples[p]) {
            throw py::value_error(
                "image is saturated: " + fixed(100.0 * static_cast<double>(stats.saturated[p]) / n, 0) +
                "% of the samples at tile position (" + std::to_string(p / 4) + ", " + std::to_string(p % 4) +
                ") are at or above the saturation level " + std::to_string(saturation) +
                "; use a frame taken with less exposure");
        }
    }
    int phase = 0;
    double contrast = 0, other = 0, error = 0;
    for (int p = 0; p < 4; ++p) {
        const int a = 4 * (p / 2) + p % 2, b = a + 2, c = a + 8, d = a + 10;
        const double diagonal = std::abs(mean[a] + mean[d] - mean[b] - mean[c]) / 2;
        const double rows = std::abs(mean[a] + mean[b] - mean[c] - mean[d]) / 2;
        const double columns = std::abs(mean[a] + mean[c] - mean[b] - mean[d]) / 2;
        if (diagonal > contrast) {
            other = std::max(other, contrast);
            contrast = diagonal;
            phase = p;
            error = std::sqrt(error2[a] + error2[b] + error2[c] + error2[d]) / 2;
        } else {
            other = std::max(other, diagonal);
        }
        other = std::max({other, rows, columns});
    }
    const double clarity = contrast > 0 ? contrast / std::max(other, error) : 0.0;
    if (clarity < decisive_clarity) {
        const double level = std::accumulate(mean, mean + 16, 0.0) / 16;
        bool flat = true;
        for (int p = 0; p < 16; ++p) {
            flat = flat && std::abs(mean[p] - level) <= decisive_clarity * std::sqrt(error2[p]);
        }
        if (flat) {
            throw py::value_error("image is flat: its 16 tile positions have the same mean (" + fixed(level, 1) +
                                  " above black) within the noise, so nothing tells its filters apart; "
                                  "use a frame of a lit, coloured scene");
        }
        throw py::value_error("image does not decide the filter order: in no 2x2 phase of the tile do the two "
                              "diagonals (the R and the B sites) differ clearly (clarity " + fixed(clarity, 2) +
                              ", at least " + fixed(decisive_clarity, 0) +
                              " needed); use a larger frame, a stack of frames or a scene with more colour");
    }
    const int ir_row = 1 - phase / 2;
    const int ir_col = 1 - phase % 2;
    py::list candidates;
    std::string names;
    for (int f = 0; f < rgbir_format_count; ++f) {
        if (rgbir_pattern_table[f].ir_row != ir_row || rgbir_pattern_table[f].ir_col != ir_col) continue;
        candidates.append(format_member(f));
        names += (names.empty() ? "" : " or ") + std::string(format_name(f));
    }
    const bool unsupported_corner = ir_row == 0 && ir_col == 0;
    const std::string site = "The infrared sites are at row " + std::to_string(ir_row) + ", column " +
                             std::to_string(ir_col) + " of the top-left 2x2";
    const std::string same = "; red and blue sites cannot be told apart from statistics: ";
    std::string note =
        unsupported_corner
            ? site + ", so the order is " + names + " or I G / G R, which no RGBIR_FORMAT member names" + same +
                  "demosaic with " + names + ", and if red things come out blue, " + crop_advice(1, 3) + "."
            : site + ", so the order is " + names + same +
                  "demosaic with each and keep the one that shows red things red.";
    py::array_t<double> means({4, 4});
    py::array_t<double> spreads({4, 4});
    for (int p = 0; p < 16; ++p) {
        means.mutable_data()[p] = mean[p];
        spreads.mutable_data()[p] = std::sqrt(variance[p]);
    }
    return estimate_type(ir_row, ir_col, py::tuple(candidates), unsupported_corner, note, means, spreads,
                         clarity);
}

template <typename Sample>
py::object estimate_checked(const py::object& estimate_type, const py::array& image, int64_t black,
                            int64_t saturation) {
    const tile_statistics stats =
        stack_statistics<Sample>(image, static_cast<Sample>(black), static_cast<Sample>(saturation));
    return decide_order(estimate_type, stats, static_cast<uint64_t>(saturation));
}

py::object estimate_order(const py::object& estimate_type, const py::object& image_argument,
                          const py::object& black_level, const py::object& saturation_level) {
    if (!py::isinstance<py::array>(image_argument)) {
        throw py::type_error("image must be a numpy.ndarray, got " + type_name(image_argument));
    }
    const auto image = py::reinterpret_borrow<py::array>(image_argument);
    const sample_kind kind = kind_of(image.dtype());
    if (kind == sample_kind::none) {
        throw py::value_error("image must be uint8 or uint16 in native byte order, got " +
                              py::str(image.dtype()).cast<std::string>());
    }
    const py::ssize_t rank = image.ndim();
    if (rank != 2 && rank != 3) {
        throw py::value_error("image must be 2-D (a frame) or 3-D (a stack of frames), got " +
                              std::to_string(rank) + "-D");
    }
    const py::ssize_t frames = rank == 3 ? image.shape(0) : 1;
    const py::ssize_t height = image.shape(rank - 2);
    const py::ssize_t width = image.shape(rank - 1);
    if (frames == 0 || height < smallest_side || width < smallest_side) {
        throw py::value_error("image is too small to decide the filter order: it needs at least one frame of "
                              "at least 8 x 8 samples, got " + std::to_string(frames) + " frame(s) of " +
                              std::to_string(height) + " x " + std::to_string(width));
    }
    const double per_position = static_cast<double>(frames) * std::ceil(static_cast<double>(height) / 4) *
                                std::ceil(static_cast<double>(width) / 4);
    if (height > std::numeric_limits<uint32_t>::max() || width > std::numeric_limits<uint32_t>::max() ||
        per_position >= static_cast<double>(tile_statistics_max_samples_per_position)) {
        throw py::value_error("image holds too many samples: at most 2^32 per tile position (2^36 in all)");
    }
    const int64_t top = kind == sample_kind::u8 ? 255 : 65535;
    const std::string dtype_name = kind == sample_kind::u8 ? "uint8" : "uint16";
    const int64_t saturation = saturation_level.is_none() ? top : checked_int(saturation_level, "saturation");
    if (saturation < 1 || saturation > top) {
        throw py::value_error("saturation must be 1 to " + std::to_string(top) + " for " + dtype_name +
                              " samples, got " + std::to_string(saturation));
    }
    const int64_t black = checked_int(black_level, "black_level");
    if (black < 0 || black >= saturation) {
        throw py::value_error("black_level must be at least 0 and below the saturation level " +
                              std::to_string(saturation) + ", got " + std::to_string(black));
    }
    return kind == sample_kind::u8 ? estimate_checked<uint8_t>(estimate_type, image, black, saturation)
                                   : estimate_checked<uint16_t>(estimate_type, image, black, saturation);
}

const char* const order_from_tile_doc = R"doc(The RGBIR_FORMAT member of a tile written row by row.

`text` is the 4x4 filter tile at the frame's rows 0-3, columns 0-3
("GIGI_RGBG_GIGI_BGRG"; rows may also be separated by spaces or slashes, or
not at all; any case) or its top-left 2x2 corner ("GIRG"). ValueError says
why anything else is not one of the seven orders; for the I G / G R corner,
which has no member, it names the one-row or one-column crop that gives a
supported order.)doc";

const char* const order_estimate_type_doc = R"doc(What a raw frame's own statistics say about its filter order.

ir_row, ir_col: the I site in the frame's top-left 2x2. candidates: the
RGBIR_FORMAT members with that I site (red and blue sites cannot be told
apart from statistics). unsupported_corner: the frame may also be in the
I G / G R phase, which has no member (then note names the crop that fixes
it). note: a sentence for the person. means, spreads: 4x4 arrays of the mean
above black and the standard deviation at each tile position (frame row % 4,
column % 4). clarity: how clearly the frame decides (5 and above).)doc";

const char* const estimate_order_doc = R"doc(Find where a raw frame's infrared sites are, from its own statistics.

`image`: one raw frame (2-D) or a stack of frames of one camera (3-D),
uint8 or uint16. Samples count above `black_level`; `saturation` (default
the dtype's maximum) is the level from which samples are saturated. Returns
an OrderEstimate; ValueError when the frame cannot decide (too small, flat,
saturated, or red and blue sites alike). The interpreter lock is released
while the frames are read.)doc";

}  // namespace

void init_order_finding(py::module_& m) {
    m.def("order_from_tile", &order_from_tile, py::arg("text"), order_from_tile_doc);

    py::object estimate_type = py::module_::import("collections").attr("namedtuple")(
        "OrderEstimate",
        py::make_tuple("ir_row", "ir_col", "candidates", "unsupported_corner", "note", "means", "spreads",
                       "clarity"),
        py::arg("module") = m.attr("__name__"));
    estimate_type.attr("__doc__") = order_estimate_type_doc;
    m.attr("OrderEstimate") = estimate_type;
    m.def(
        "estimate_order",
        [estimate_type](const py::object& image, const py::object& black_level, const py::object& saturation) {
            return estimate_order(estimate_type, image, black_level, saturation);
        },
        py::arg("image"), py::arg("black_level") = 0, py::arg("saturation") = py::none(), estimate_order_doc);
}

}  // namespace rgbir_binding
