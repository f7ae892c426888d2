// order_from_tile and estimate_order: naming and finding the filter order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "array_checks.h"
#include "order_finding.h"
#include "tile_statistics.h"

namespace rgbir_binding {
namespace {

// Converts a written filter tile to an enum member and back, and estimates from a raw frame's
// statistics where its infrared sites lie. For text, non-ASCII characters are refused first, then
// read_tile classifies the bytes and each outcome becomes a member or a ValueError. For images,
// estimate_order checks type, shape, size and levels in turn, the sample type selects a template,
// stack_statistics adds all frames into one set of sums, and estimate_of turns the kernel's
// decision into a named tuple or a ValueError. The named tuple type is created once at
// registration and passed down to each call.
std::string tile_text(const char* tile) {
    // The length is given because the 16 letters carry no terminator: order_tile passes a char[16]
    // that they fill.
    const std::string t(tile, 16);
    return t.substr(0, 4) + "_" + t.substr(4, 4) + "_" + t.substr(8, 4) + "_" + t.substr(12, 4);
}

// What turns a frame at reference position (row_shift, col_shift), in the
// I G / G R phase, into a supported order: one row or one column fewer.
std::string crop_advice(int row_shift, int col_shift) {
    // Dropping a column makes the old column 1 the new column 0, which is one more column of
    // shift; a dropped row does the same for rows. The sums are not reduced modulo 4 here:
    // estimate_of passes (1, 3), so rgbir_format_at receives (1, 4) and (2, 3).
    return std::string("drop the frame's first column (image[:, 1:]) to make it ") +
           format_name(rgbir_format_at(row_shift, col_shift + 1)) + ", or its first row (image[1:]) to make it " +
           format_name(rgbir_format_at(row_shift + 1, col_shift));
}

// A character that is no filter, for the message: its repr, and its code
// point where the repr alone may not show which character it is.
std::string character_text(Py_UCS4 ch) {
    // PyUnicode_FromOrdinal returns a new reference, which steal takes over without adding
    // another.
    const py::str one = py::reinterpret_steal<py::str>(PyUnicode_FromOrdinal(static_cast<int>(ch)));
    std::string text = py::repr(one).cast<std::string>();
    // Outside the visible ASCII range the repr can mislead: Cyrillic U+0412 looks just like the
    // filter letter B, so its code point is added. The longest form, " (U+10FFFF)", takes 11
    // characters and a terminator, within the 16 bytes.
    if (ch < 0x21 || ch > 0x7e) {
        char code[16];
        std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(ch));
        text += code;
    }
    return text;
}

// Must not return: the bad_character case in order_from_tile has no break and would otherwise run
// on into the shape message.
[[noreturn]] void bad_character(const std::string& quoted, Py_UCS4 ch) {
    throw py::value_error(quoted + " has " + character_text(ch) +
                          ": filters are B, G, R and I (with _, / or ASCII spaces between rows)");
}

py::object order_from_tile(const py::object& argument) {
    if (!py::isinstance<py::str>(argument)) {
        throw py::type_error("text must be a str, got " + type_name(argument));
    }
    // Quoted by its repr and at most a short prefix: any str can be shown
    // that way, whatever it holds (NUL, lone surrogates, any length).
    const std::string quoted = "tile " + short_repr(argument, 32);
    PyObject* const text = argument.ptr();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 ch = PyUnicode_READ_CHAR(text, i);
        if (ch > 0x7f) bad_character(quoted, ch);
    }
    // ASCII now, so its UTF-8 is one byte per character.
    Py_ssize_t size = 0;
    // The bytes belong to the str object, which caches them, so they are not freed here and stay
    // valid while the argument is held.
    const char* const bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (bytes == nullptr) throw py::error_already_set();
    const tile_reading reading = read_tile(bytes, static_cast<size_t>(size));
    switch (reading.outcome) {
        case tile_reading::named: return format_member(reading.format);
        // The offset counts bytes, which equals the character index now that the text is known to
        // be ASCII.
        case tile_reading::bad_character: bad_character(quoted, static_cast<unsigned char>(bytes[reading.offset]));
        case tile_reading::bad_shape:
            throw py::value_error(quoted +
                                  " is not an RGB-IR tile: expected 4 rows of 4 filters (such as "
                                  "GIGI_RGBG_GIGI_BGRG) or a 2x2 corner (such as GIRG), got " +
                                  std::to_string(reading.letters) + " letters" +
                                  (reading.rows_even ? std::string() : " in rows of unequal length"));
        case tile_reading::ir_corner: {
            const std::string whole = tile_text(reading.tile);
            // The full tile is added only when the text was not already written that way. "IGGR"
            // is followed by " (IGIG_GRGB_IGIG_GBGR)", while that long form itself is not
            // repeated.
            const std::string spelled = whole == std::string(bytes, static_cast<size_t>(size)) ? "" : " (" + whole + ")";
            throw py::value_error(quoted + spelled +
                                  " starts I G / G R, the one corner of the RGB-IR tile that no "
                                  "RGBIR_FORMAT member names: " +
                                  crop_advice(reading.row_shift, reading.col_shift));
        }
        case tile_reading::not_a_corner:
            throw py::value_error(quoted + " is not a corner of the RGB-IR tile: a corner holds G on one "
                                           "diagonal and I with R or B on the other");
        case tile_reading::misplaced:
            throw py::value_error(quoted + " is not an RGB-IR tile: its filters are not placed as in one (I on "
                                           "every other row and column, G between them, R and B on the rest)");
        case tile_reading::wrong_counts: break;
    }
    // The counts are stored in the order G, I, R, B, as the message reads them. This throw stands
    // after the switch, so the function ends in an exception whenever no case returned or threw.
    const auto* n = reading.counts;
    throw py::value_error(quoted + " is not an RGB-IR tile: an RGB-IR tile holds 8 G, 4 I, 2 R and 2 B, this one " +
                          std::to_string(n[0]) + " G, " + std::to_string(n[1]) + " I, " + std::to_string(n[2]) +
                          " R and " + std::to_string(n[3]) + " B");
}

// The order's 4x4 tile as order_from_tile reads it back.
std::string order_tile(RGBIR_FORMAT rgbir_mode) {
    const int format = static_cast<int>(rgbir_mode);
    // A pybind11 enum can be constructed from an arbitrary integer in Python, so the value is
    // checked before it indexes the pattern table.
    check_format(format);
    char tile[16];
    rgbir_tile_at(rgbir_pattern_table[format].row_shift, rgbir_pattern_table[format].col_shift, tile);
    return tile_text(tile);
}

// Sums over every frame of a frame or a stack. Rows whose samples are
// contiguous and aligned are read in place; any other layout goes through a
// dense copy of one frame at a time.
template <typename Sample>
tile_statistics stack_statistics(const py::array& image, Sample black, Sample saturation) {
    // A stack has shape (frames, rows, columns) and a single frame (rows, columns), so the row
    // axis is 1 or 0. A (3, 480, 640) array gives 3 frames of height 480 and width 640.
    const bool stack = image.ndim() == 3;
    const int axis = stack ? 1 : 0;
    const py::ssize_t frames = stack ? image.shape(0) : 1;
    // The casts to 32 bits lose nothing because estimate_order has already refused larger sides.
    const auto height = static_cast<uint32_t>(image.shape(axis));
    const auto width = static_cast<uint32_t>(image.shape(axis + 1));
    const auto size = static_cast<py::ssize_t>(sizeof(Sample));
    const py::ssize_t frame_stride = stack ? image.strides(0) : 0;
    const py::ssize_t row_stride = image.strides(axis);
    // The kernel takes its row stride in samples, not bytes, so each byte stride must be a whole
    // multiple of the sample size: uint16 rows 13 bytes apart leave a remainder of 1 and are
    // copied. A view with its rows reversed has a negative stride, for instance -1280 bytes or
    // -640 samples, and still qualifies. For a single frame the frame stride is 0 and passes.
    const bool in_place = reinterpret_cast<uintptr_t>(image.data()) % alignof(Sample) == 0 &&
                          image.strides(axis + 1) == size && row_stride % size == 0 &&
                          frame_stride % size == 0;
    // Zeroed once and then added to by each frame, so a stack is judged on its combined sums.
    tile_statistics stats{};
    if (in_place) {
        const auto* base = static_cast<const Sample*>(image.data());
        // From here the loop works only with raw pointers and numbers, which is what permits
        // running without the interpreter lock. The caller's reference keeps the array's memory
        // alive.
        py::gil_scoped_release release;
        for (py::ssize_t f = 0; f < frames; ++f) {
            accumulate_tile_statistics(base + f * (frame_stride / size), width, height, row_stride / size,
                                       black, saturation, &stats);
        }
        return stats;
    }
    for (py::ssize_t f = 0; f < frames; ++f) {
        // Indexing and copying are Python operations and need the lock, so it is released for each
        // frame separately and not around the loop. Each copy goes away before the next is made,
        // which limits the extra memory to one frame.
        const py::array frame = as_dense<Sample>(stack ? py::array(image[py::int_(f)]) : image);
        const auto* plane = static_cast<const Sample*>(frame.data());
        // Declared after the frame so that it is destroyed first: the lock is held again before
        // the frame's reference is dropped.
        py::gil_scoped_release release;
        accumulate_tile_statistics(plane, width, height, static_cast<ptrdiff_t>(width), black, saturation,
                                   &stats);
    }
    return stats;
}

// Eight samples a side is two repeats of the 4x4 tile each way, so each of the 16 tile positions
// has at least 2 x 2 = 4 samples in a frame. The error message in estimate_order spells out "8 x
// 8" and has to change with this value.
constexpr uint32_t smallest_side = 8;

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The kernel's decision, as an OrderEstimate or as the ValueError that says
// why the frame does not decide.
py::object estimate_of(const py::object& estimate_type, const tile_statistics& stats, uint64_t saturation) {
    const order_decision decision = decide_order(stats);
    switch (decision.outcome) {
        // Positions number the tile row by row, so position 6 is reported as (6 / 4, 6 % 4) = (1,
        // 2). The share is a fraction and is printed as a percentage.
        case order_decision::saturated:
            throw py::value_error("image is saturated: " + fixed(100.0 * decision.saturated_share, 0) +
                                  "% of the samples at tile position (" + std::to_string(decision.position / 4) +
                                  ", " + std::to_string(decision.position % 4) +
                                  ") are at or above the saturation level " + std::to_string(saturation) +
                                  "; use a frame taken with less exposure");
        case order_decision::flat:
            throw py::value_error("image is flat: its 16 tile positions have the same mean (" +
                                  fixed(decision.level, 1) +
                                  " above black) within the noise, so nothing tells its filters apart; "
                                  "use a frame of a lit, coloured scene");
        case order_decision::unclear:
            throw py::value_error("image does not decide the filter order: in no 2x2 phase of the tile do the two "
                                  "diagonals (the R and the B sites) differ clearly (clarity " +
                                  fixed(decision.clarity, 2) + ", at least " + fixed(order_decisive_clarity, 0) +
                                  " needed); use a larger frame, a stack of frames or a scene with more colour");
        case order_decision::decided: break;
    }
    const int ir_row = decision.ir_row;
    const int ir_col = decision.ir_col;
    py::list candidates;
    std::string names;
    for (int f = 0; f < rgbir_format_count; ++f) {
        // Statistics fix the infrared site but not which diagonal is red, so every table row with
        // this site stays a candidate, in table order.
        if (rgbir_pattern_table[f].ir_row != ir_row || rgbir_pattern_table[f].ir_col != ir_col) continue;
        candidates.append(format_member(f));
        names += (names.empty() ? "" : " or ") + std::string(format_name(f));
    }
    // Moving the 4x4 tile by two rows or two columns keeps the infrared sites and swaps red and
    // blue, so two orders share each site. That makes eight orders for seven members; the one
    // without a member has its infrared site at (0, 0), so a frame there gets a single candidate
    // and a note with crop advice.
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
    // The arrays own their memory, so the result does not depend on the local decision. Both sides
    // are laid out row by row, so element p lands at [p / 4, p % 4].
    py::array_t<double> means({4, 4});
    py::array_t<double> spreads({4, 4});
    std::copy(decision.means, decision.means + 16, means.mutable_data());
    std::copy(decision.spreads, decision.spreads + 16, spreads.mutable_data());
    // The arguments are positional and must stay in the order of the field names given to
    // namedtuple in init_order_finding.
    return estimate_type(ir_row, ir_col, py::tuple(candidates), unsupported_corner, note, means, spreads,
                         decision.clarity);
}

template <typename Sample>
py::object estimate_checked(const py::object& estimate_type, const py::array& image, int64_t black,
                            int64_t saturation) {
    // Both levels fit the sample type because estimate_order has limited them to its maximum; the
    // casts would silently wrap otherwise.
    const tile_statistics stats =
        stack_statistics<Sample>(image, static_cast<Sample>(black), static_cast<Sample>(saturation));
    return estimate_of(estimate_type, stats, static_cast<uint64_t>(saturation));
}

py::object estimate_order(const py::object& estimate_type, const py::object& image_argument,
                          const py::object& black_level, const py::object& saturation_level) {
    if (!py::isinstance<py::array>(image_argument)) {
        throw py::type_error("image must be a numpy.ndarray, got " + type_name(image_argument));
    }
    const auto image = py::reinterpret_borrow<py::array>(image_argument);
    const sample_kind kind = checked_sample_kind(image, "image");
    const py::ssize_t rank = image.ndim();
    if (rank != 2 && rank != 3) {
        throw py::value_error("image must be 2-D (a frame) or 3-D (a stack of frames), got " +
                              std::to_string(rank) + "-D");
    }
    const py::ssize_t frames = rank == 3 ? image.shape(0) : 1;
    // Counting from the end of the shape picks rows and columns for a frame and a stack alike.
    const py::ssize_t height = image.shape(rank - 2);
    const py::ssize_t width = image.shape(rank - 1);
    if (frames == 0 || height < smallest_side || width < smallest_side) {
        throw py::value_error("image is too small to decide the filter order: it needs at least one frame of "
                              "at least 8 x 8 samples, got " + std::to_string(frames) + " frame(s) of " +
                              std::to_string(height) + " x " + std::to_string(width));
    }
    // Counts the samples at the fullest tile position. A height of 10 has rows 0, 4 and 8 there,
    // so ceil(10 / 4) = 3, and with a width of 8 that makes 3 x 2 = 6 per frame. Doubles are used
    // because the product of three large sizes could overflow an integer.
    const double per_position = static_cast<double>(frames) * std::ceil(static_cast<double>(height) / 4) *
                                std::ceil(static_cast<double>(width) / 4);
    if (height > std::numeric_limits<uint32_t>::max() || width > std::numeric_limits<uint32_t>::max() ||
        per_position >= static_cast<double>(tile_statistics_max_samples_per_position)) {
        throw py::value_error("image holds too many samples: at most 2^32 per tile position (2^36 in all)");
    }
    const int64_t top = kind == sample_kind::u8 ? 255 : 65535;
    const std::string dtype_name = kind == sample_kind::u8 ? "uint8" : "uint16";
    // None stands for the largest value of the dtype. When uint16 samples are clipped at a lower
    // level such as 4095, that level has to be passed, since samples at 4095 do not reach the
    // default 65535 and would not count as saturated.
    const int64_t saturation = saturation_level.is_none() ? top : checked_int(saturation_level, "saturation");
    if (saturation < 1 || saturation > top) {
        throw py::value_error("saturation must be 1 to " + std::to_string(top) + " for " + dtype_name +
                              " samples, got " + int_text(saturation_level));
    }
    const int64_t black = checked_int(black_level, "black_level");
    // Checked after saturation because it is bounded by it: with a saturation of 1 the only black
    // level accepted is 0.
    if (black < 0 || black >= saturation) {
        throw py::value_error("black_level must be at least 0 and below the saturation level " +
                              std::to_string(saturation) + ", got " + int_text(black_level));
    }
    // Whatever is not u8 is read as uint16, here and where the top level and dtype name are
    // chosen, so another sample kind would need a branch in all three places.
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

const char* const order_tile_doc = R"doc(The 4x4 filter tile of an order, as text that order_from_tile reads back.

Rows 0-3 of a frame in that order, columns 0-3, rows separated by "_":
order_tile(RGBIR_FORMAT.BGGI) is "BGRG_GIGI_RGBG_GIGI".)doc";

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
    m.def("order_tile", &order_tile, py::arg("rgbir_mode"), order_tile_doc);

    // Passing the module name makes the type's __module__ point here and not at the importing
    // code. Pickle finds the class by that name, together with the attribute of the same name set
    // below.
    py::object estimate_type = py::module_::import("collections").attr("namedtuple")(
        "OrderEstimate",
        py::make_tuple("ir_row", "ir_col", "candidates", "unsupported_corner", "note", "means", "spreads",
                       "clarity"),
        py::arg("module") = m.attr("__name__"));
    estimate_type.attr("__doc__") = order_estimate_type_doc;
    m.attr("OrderEstimate") = estimate_type;
    // The lambda holds its own reference to the type, so estimate_order keeps returning it even if
    // the module attribute is rebound.
    m.def(
        "estimate_order",
        [estimate_type](const py::object& image, const py::object& black_level, const py::object& saturation) {
            return estimate_order(estimate_type, image, black_level, saturation);
        },
        py::arg("image"), py::arg("black_level") = 0, py::arg("saturation") = py::none(), estimate_order_doc);
}

}  // namespace rgbir_binding
