// Python bindings of the remosaic kernel: argument checks, dispatch by sample
// type, and result planes handed to NumPy without copying.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "ir_subtract.h"
#include "remosaic_kernel.h"

namespace py = pybind11;

// Python loads extension libraries with every symbol bound at once, so a
// C API function that an older interpreter lacks would fail the load with
// "undefined symbol" before the version check at initialisation could
// report the mismatch. The functions below are those this library imports
// that some CPython from 3.6 to 3.12 does not export; weak references let it
// load there too, and the version check refuses every interpreter but 3.13
// before any of them could be called.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#pragma weak PyCMethod_New
#pragma weak PyFrame_GetBack
#pragma weak PyFrame_GetCode
#pragma weak PyIndex_Check
#pragma weak PyInterpreterState_Get
#pragma weak PyInterpreterState_GetDict
#pragma weak PyInterpreterState_Main
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_Vectorcall
#pragma weak PyObject_VisitManagedDict
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyThread_tss_create
#pragma weak PyThread_tss_delete
#pragma weak PyThread_tss_get
#pragma weak PyThread_tss_set
#endif

namespace {

// Values index rgbir_pattern_table; names spell the top-left 2x2 filters.
enum RGBIR_FORMAT : int { BGGI = 0, GIRG = 1, RGGI = 2, GRIG = 3, IGGB = 4, GBIG = 5, GIBG = 6 };

struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename Sample>
using c_buffer = std::unique_ptr<Sample, free_deleter>;

// Hands a malloc'ed plane to NumPy: the array's base is a capsule that frees
// the plane once the array and every view of it are gone.
template <typename Sample>
py::array_t<Sample> wrap_plane(c_buffer<Sample>& plane, py::ssize_t height, py::ssize_t width) {
    py::capsule owner(plane.get(), [](void* block) { std::free(block); });
    plane.release();
    const auto s = static_cast<py::ssize_t>(sizeof(Sample));
    return py::array_t<Sample>({height, width}, {width * s, s}, static_cast<Sample*>(owner.get_pointer()),
                               owner);
}

void check_format(int value) {
    if (value < 0 || value >= rgbir_format_count) {
        throw py::value_error("rgbir_mode RGBIR_FORMAT(" + std::to_string(value) +
                              ") names no filter order: expected one of BGGI, GIRG, RGGI, GRIG, "
                              "IGGB, GBIG, GIBG (values 0 to 6)");
    }
}

// The kernel sizes its working plane, the frame plus its border, in 32-bit
// arithmetic; the check itself runs in 64 bits so that it cannot overflow.
void check_extents(py::ssize_t height, py::ssize_t width, int format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint64_t limit = uint64_t{1} << 32;
    const uint64_t n = static_cast<uint64_t>(width) + working_border(pattern.col_shift);
    const uint64_t m = static_cast<uint64_t>(height) + working_border(pattern.row_shift);
    if (n >= limit || m >= limit || n * m >= limit) {
        throw py::value_error("image of " + std::to_string(height) + " x " + std::to_string(width) +
                              " samples is too large: with its border the working plane has " +
                              std::to_string(m) + " x " + std::to_string(n) +
                              " samples, and the kernel's limit is 4294967295 samples");
    }
}

// The vector path, chosen once per process; a TAVIMOR_RGBIR_SIMD that this
// processor cannot honour fails every call the same way.
const char* checked_simd_path() {
    const char* path = remosaic_simd_path();
    if (path == nullptr) throw std::runtime_error(remosaic_simd_error());
    return path;
}

void check_kernel_status(int status) {
    if (status == remosaic_simd_unavailable) checked_simd_path();
    if (status != 0) throw std::bad_alloc();
}

template <typename Sample>
py::object empty_planes(py::ssize_t height, py::ssize_t width) {
    return py::make_tuple(py::array_t<Sample>({height, width}),
                          py::array_t<Sample>({height / 2, width / 2}));
}

// The kernel reads one dense row-major block of aligned samples; any other
// layout goes through a dense copy. The input itself is never written.
template <typename Sample>
py::array dense_view(const py::array& image, py::ssize_t height, py::ssize_t width) {
    const bool aligned = reinterpret_cast<uintptr_t>(image.data()) % alignof(Sample) == 0;
    if (aligned && (image.flags() & py::array::c_style) != 0) return image;
    py::array_t<Sample> dense({height, width});
    py::module_::import("numpy").attr("copyto")(dense, image);
    return std::move(dense);
}

template <typename Sample>
py::object remosaic(const py::array& image, py::ssize_t height, py::ssize_t width, int format) {
    const py::array source = dense_view<Sample>(image, height, width);
    const auto* raw = static_cast<const Sample*>(source.data());
    Sample* bayer_out = nullptr;
    Sample* ir_out = nullptr;
    int status;
    {
        py::gil_scoped_release release;
        status = remosaic_plane(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                &bayer_out, &ir_out, format);
    }
    check_kernel_status(status);
    c_buffer<Sample> bayer(bayer_out);
    c_buffer<Sample> ir(ir_out);
    auto bayer_array = wrap_plane(bayer, height, width);
    auto ir_array = wrap_plane(ir, height / 2, width / 2);
    return py::make_tuple(std::move(bayer_array), std::move(ir_array));
}

template <typename Sample>
py::object remosaic_checked(const py::array& image, py::ssize_t height, py::ssize_t width,
                            int format) {
    if (height == 0 || width == 0) return empty_planes<Sample>(height, width);
    check_extents(height, width, format);
    return remosaic<Sample>(image, height, width, format);
}

enum class sample_kind { none, u8, u16 };

// NumPy's unsigned 8-bit or 16-bit type in native byte order, whatever
// descriptor object stands for it: a frame that went through pickle (from
// another process or a cluster) carries an equal descriptor that is not
// NumPy's own, and metadata does not change the samples.
sample_kind kind_of(const py::dtype& dtype) {
    constexpr char native_order = PY_BIG_ENDIAN ? '>' : '<';
    const char order = dtype.byteorder();
    if (order != '=' && order != '|' && order != native_order) return sample_kind::none;
    switch (dtype.num()) {
        case py::detail::npy_api::NPY_UBYTE_: return sample_kind::u8;
        case py::detail::npy_api::NPY_USHORT_: return sample_kind::u16;
        default: return sample_kind::none;
    }
}

// The image checks both functions make, in this order: the element type,
// then the rank.
sample_kind check_image(const py::array& image) {
    const py::dtype dtype = image.dtype();
    const sample_kind kind = kind_of(dtype);
    if (kind == sample_kind::none) {
        throw std::runtime_error(
            std::string("Incompatible format: expected a uint8_t or uint16_t array, got ") +
            dtype.char_());
    }
    if (image.ndim() != 2) {
        throw std::runtime_error("Incompatible buffer dimension: expected 2 dimension, got " +
                                 std::to_string(image.ndim()));
    }
    return kind;
}

// rgbir_mode arrives by pointer so that None reaches the body, where it fails
// like a reference cast: RuntimeError with an empty message. Taken by value,
// pybind11 3 would report None as an argument-matching TypeError instead.
py::object rgbir_remosaic(const py::array& image, const RGBIR_FORMAT* rgbir_mode) {
    if (rgbir_mode == nullptr) throw std::runtime_error("");
    const sample_kind kind = check_image(image);
    const int format = static_cast<int>(*rgbir_mode);
    check_format(format);
    checked_simd_path();
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    return kind == sample_kind::u8 ? remosaic_checked<uint8_t>(image, height, width, format)
                                   : remosaic_checked<uint16_t>(image, height, width, format);
}

// ---- rgbir_remosaic_into: the same planes, into arrays the caller owns.

std::string shape_text(py::ssize_t height, py::ssize_t width) {
    return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// The bytes an array's elements can reach, as [low, high); empty for an
// empty array.
std::pair<uintptr_t, uintptr_t> byte_bounds(const py::array& a) {
    const auto base = reinterpret_cast<uintptr_t>(a.data());
    if (a.size() == 0) return {base, base};
    py::ssize_t low = 0;
    py::ssize_t high = a.itemsize();
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        const py::ssize_t reach = (a.shape(d) - 1) * a.strides(d);
        (reach < 0 ? low : high) += reach;
    }
    return {base + static_cast<uintptr_t>(low), base + static_cast<uintptr_t>(high)};
}

bool may_overlap(const py::array& a, const py::array& b) {
    const auto [a_low, a_high] = byte_bounds(a);
    const auto [b_low, b_high] = byte_bounds(b);
    return a_low < a_high && b_low < b_high && a_low < b_high && b_low < a_high;
}

// An output array as the kernel writes it: of the image's sample type and of
// the plane's shape, C-contiguous, aligned, writeable, and apart from the
// image. Nothing is written before every argument has passed.
py::array checked_output(const py::handle& value, const char* name, const py::array& image,
                         sample_kind kind, py::ssize_t height, py::ssize_t width) {
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + " must be a numpy.ndarray, got " +
                             type_name(value));
    }
    auto out = py::reinterpret_borrow<py::array>(value);
    const std::string want_dtype = kind == sample_kind::u8 ? "uint8" : "uint16";
    if (kind_of(out.dtype()) != kind) {
        throw py::value_error(std::string(name) + " must have the image's dtype " + want_dtype +
                              " in native byte order, got " + py::str(out.dtype()).cast<std::string>());
    }
    if (out.ndim() != 2 || out.shape(0) != height || out.shape(1) != width) {
        throw py::value_error(std::string(name) + " must have shape " + shape_text(height, width) +
                              ", got " + py::str(py::tuple(out.attr("shape"))).cast<std::string>());
    }
    const int flags = out.flags();
    if ((flags & py::array::c_style) == 0) {
        throw py::value_error(std::string(name) + " must be C-contiguous");
    }
    if ((flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        throw py::value_error(std::string(name) + " must be aligned to its " + want_dtype + " samples");
    }
    if ((flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
        throw py::value_error(std::string(name) + " must be writeable");
    }
    if (may_overlap(out, image)) {
        throw py::value_error(std::string(name) + " must not share memory with the image");
    }
    return out;
}

uint32_t checked_threads(const py::handle& value) {
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error("threads must be an int, got " +
                             type_name(value));
    }
    const py::int_ count = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!count) throw py::error_already_set();
    if (count < py::int_(1)) {
        throw py::value_error("threads must be at least 1, got " + py::str(count).cast<std::string>());
    }
    // More threads than rows add nothing; the kernel takes at most one per row.
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    return count > py::int_(most) ? most : count.cast<uint32_t>();
}

template <typename Sample>
void remosaic_into_checked(const py::array& image, py::array& bayer, py::array& ir,
                           py::ssize_t height, py::ssize_t width, int format, uint32_t threads) {
    if (height == 0 || width == 0) return;
    check_extents(height, width, format);
    const py::array source = dense_view<Sample>(image, height, width);
    const auto* raw = static_cast<const Sample*>(source.data());
    auto* bayer_plane = static_cast<Sample*>(bayer.mutable_data());
    auto* ir_plane = static_cast<Sample*>(ir.mutable_data());
    int status;
    {
        py::gil_scoped_release release;
        status = remosaic_into(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                               bayer_plane, ir_plane, format, threads);
    }
    check_kernel_status(status);
}

py::object rgbir_remosaic_into(const py::array& image, RGBIR_FORMAT rgbir_mode, const py::object& bayer,
                               const py::object& ir, const py::object& threads) {
    const sample_kind kind = check_image(image);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    py::array bayer_array = checked_output(bayer, "bayer", image, kind, height, width);
    py::array ir_array = checked_output(ir, "ir", image, kind, height / 2, width / 2);
    if (may_overlap(bayer_array, ir_array)) {
        throw py::value_error("ir must not share memory with bayer");
    }
    const uint32_t thread_count = checked_threads(threads);
    checked_simd_path();
    if (kind == sample_kind::u8) {
        remosaic_into_checked<uint8_t>(image, bayer_array, ir_array, height, width, format, thread_count);
    } else {
        remosaic_into_checked<uint16_t>(image, bayer_array, ir_array, height, width, format, thread_count);
    }
    return py::make_tuple(bayer, ir);
}

// ---- order_geometry: where each order puts the planes.

py::object order_geometry(const py::object& geometry_type, RGBIR_FORMAT rgbir_mode) {
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    return geometry_type(pattern.row_shift, pattern.col_shift, pattern.ir_row, pattern.ir_col);
}

const char* const rgbir_remosaic_into_doc = R"doc(Remosaic `image` into arrays you own, on `threads` threads.

Writes the Bayer plane into `bayer` and the IR plane into `ir` and returns
`(bayer, ir)`, the same objects. The planes equal those of rgbir_remosaic for
every thread count. `bayer` must have shape (H, W) and `ir` (H // 2, W // 2),
both of the image's dtype (uint8 or uint16, native byte order), C-contiguous,
aligned and writeable, sharing memory neither with the image nor with each
other. `threads` (an int, at least 1) splits the rows among up to that many
threads: the calling one and workers kept between calls (at most one per 2^18
samples, per four rows and per processor this process may use, and at most
256). The interpreter lock is released while the planes are computed.)doc";

const char* const order_geometry_type_doc = R"doc(Where a filter order puts the two planes.

row_shift, col_shift: the Bayer plane holds the raw frame moved down by
row_shift rows and right by col_shift columns: Bayer (y, x) comes from raw
(y - row_shift, x - col_shift). ir_row, ir_col: the raw frame's I samples lie
at rows ir_row + 2a and columns ir_col + 2b; IR plane (a, b) is raw
(ir_row + 2a, ir_col + 2b), not moved.)doc";

const char* const simd_path_doc = R"doc(The vector path the kernel runs: "avx512", "avx2" or "portable".

The widest path this processor has, or the one the environment variable
TAVIMOR_RGBIR_SIMD names (read once, at the first call). Raises RuntimeError
when that variable names an unknown path or one this processor lacks.)doc";

const char* const order_geometry_doc = R"doc(The OrderGeometry of a filter order: its Bayer shift and IR phase.)doc";


// ---- subtract_ir, estimate_ir_gains: taking the infrared out of R, G and B.

uint32_t top_of(sample_kind kind) { return kind == sample_kind::u8 ? 255u : 65535u; }

// A level argument: an int from 0 to `most`.
uint32_t checked_level(const py::handle& value, const char* name, uint32_t most) {
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int, got " + type_name(value));
    }
    const py::int_ level = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!level) throw py::error_already_set();
    if (level < py::int_(0) || level > py::int_(most)) {
        throw py::value_error(std::string(name) + " must be from 0 to " + std::to_string(most) + ", got " +
                              py::str(level).cast<std::string>());
    }
    return level.cast<uint32_t>();
}

struct checked_levels {
    uint32_t black;
    uint32_t saturation;
};

// Black from 0 to the sample maximum, saturation above it; saturation None
// is the sample maximum, and any value above the maximum keeps no site.
checked_levels levels_of(const py::handle& black_level, const py::handle& saturation, sample_kind kind) {
    const uint32_t top = top_of(kind);
    const uint32_t black = checked_level(black_level, "black_level", top);
    uint32_t level = top;
    if (!saturation.is_none()) {
        if (!PyIndex_Check(saturation.ptr()) || PyBool_Check(saturation.ptr())) {
            throw py::type_error("saturation must be an int or None, got " + type_name(saturation));
        }
        const py::int_ given = py::reinterpret_steal<py::int_>(PyNumber_Index(saturation.ptr()));
        if (!given) throw py::error_already_set();
        level = given > py::int_(top + 1) ? top + 1 : (given < py::int_(0) ? 0 : given.cast<uint32_t>());
        if (given <= py::int_(black)) {
            throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                                  py::str(given).cast<std::string>());
        }
    } else if (black >= level) {
        throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                              std::to_string(level) + " (the dtype's maximum)");
    }
    return {black, level};
}

// (k_r, k_g, k_b), or an IrGains, whose r, g and b are those.
ir_subtract_levels gains_of(const py::handle& gains) {
    py::object triple = py::reinterpret_borrow<py::object>(gains);
    if (py::hasattr(gains, "sites") && py::hasattr(gains, "r")) {
        triple = py::make_tuple(gains.attr("r"), gains.attr("g"), gains.attr("b"));
    }
    if (!py::isinstance<py::sequence>(triple) || py::isinstance<py::str>(triple) || py::len(triple) != 3) {
        throw py::type_error("gains must be three numbers (k_r, k_g, k_b) or an IrGains, got " +
                             type_name(gains));
    }
    const char* const names[3] = {"k_r", "k_g", "k_b"};
    uint32_t fixed[3];
    for (size_t i = 0; i < 3; ++i) {
        const py::object value = py::reinterpret_borrow<py::sequence>(triple)[i];
        if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
                                           PyObject_HasAttrString(value.ptr(), "__float__"))) {
            throw py::type_error(std::string("gain ") + names[i] + " must be a number, got " + type_name(value));
        }
        const double gain = py::float_(value).cast<double>();
        if (!ir_gain_fixed_point(gain, &fixed[i])) {
            throw py::value_error(std::string("gain ") + names[i] + " must be finite, at least 0 and below " +
                                  std::to_string((ir_gain_fixed_max + 0.5) / (1u << ir_gain_fraction_bits)) +
                                  ", got " + py::repr(value).cast<std::string>());
        }
    }
    return {fixed[0], fixed[1], fixed[2], 0, 0};
}

// The IR plane of the same frame as `bayer`: its sample type, half its shape.
sample_kind check_plane_pair(const py::array& bayer, const py::array& ir, int leading_dims) {
    const sample_kind kind = kind_of(bayer.dtype());
    const std::string rank = leading_dims == 0 ? "2-D" : "2-D or 3-D (a stack of frames)";
    if (kind == sample_kind::none) {
        throw py::type_error("bayer must be a uint8 or uint16 array in native byte order, got " +
                             py::str(bayer.dtype()).cast<std::string>());
    }
    if (bayer.ndim() != 2 && !(leading_dims == 1 && bayer.ndim() == 3)) {
        throw py::value_error("bayer must be " + rank + ", got " + std::to_string(bayer.ndim()) + " dimensions");
    }
    if (kind_of(ir.dtype()) != kind) {
        throw py::type_error("ir must have the dtype of bayer, " + py::str(bayer.dtype()).cast<std::string>() +
                             ", got " + py::str(ir.dtype()).cast<std::string>());
    }
    const py::ssize_t d = bayer.ndim();
    bool fits = ir.ndim() == d && ir.shape(d - 2) == bayer.shape(d - 2) / 2 &&
                ir.shape(d - 1) == bayer.shape(d - 1) / 2;
    if (fits && d == 3) fits = ir.shape(0) == bayer.shape(0);
    if (!fits) {
        std::string want = shape_text(bayer.shape(d - 2) / 2, bayer.shape(d - 1) / 2);
        if (d == 3) want = "(" + std::to_string(bayer.shape(0)) + ", " + want.substr(1);
        throw py::value_error("ir must be the IR plane of bayer's frame" + std::string(d == 3 ? "s" : "") +
                              ", of shape " + want + ", got " +
                              py::str(py::tuple(ir.attr("shape"))).cast<std::string>());
    }
    return kind;
}

template <typename Sample>
void subtract_checked(const py::array& bayer, const py::array& ir, py::array& out, int format,
                      const ir_subtract_levels& levels, uint32_t threads) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    if (height == 0 || width == 0) return;
    const bool in_place = out.data() == bayer.data();
    const py::array source = in_place ? bayer : dense_view<Sample>(bayer, height, width);
    const py::array ir_source = dense_view<Sample>(ir, height / 2, width / 2);
    const auto* bayer_plane = static_cast<const Sample*>(source.data());
    const auto* ir_plane = static_cast<const Sample*>(ir_source.data());
    auto* out_plane = static_cast<Sample*>(out.mutable_data());
    int status;
    {
        py::gil_scoped_release release;
        status = subtract_ir_into(bayer_plane, ir_plane, static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), out_plane, format, levels, threads);
    }
    check_kernel_status(status);
}

// `out` is bayer itself (the same samples, for in place) or shares no memory
// with either plane.
py::array subtract_output(const py::handle& out, const py::array& bayer, const py::array& ir, sample_kind kind) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    if (out.is_none()) {
        return kind == sample_kind::u8 ? py::array(py::array_t<uint8_t>({height, width}))
                                       : py::array(py::array_t<uint16_t>({height, width}));
    }
    const py::array nothing = py::array_t<uint8_t>(0);
    py::array target = checked_output(out, "out", nothing, kind, height, width);
    const bool same_samples = target.data() == bayer.data() && bayer.ndim() == 2 &&
                              bayer.strides(0) == target.strides(0) && bayer.strides(1) == target.strides(1);
    if (!same_samples && may_overlap(target, bayer)) {
        throw py::value_error("out must be bayer itself (to correct in place) or share no memory with it");
    }
    if (may_overlap(target, ir)) throw py::value_error("out must not share memory with ir");
    return target;
}

py::object subtract_ir(const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                       const py::object& gains, const py::object& black_level, const py::object& saturation,
                       const py::object& out, const py::object& threads) {
    const sample_kind kind = check_plane_pair(bayer, ir, 0);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    ir_subtract_levels levels = gains_of(gains);
    const checked_levels given = levels_of(black_level, saturation, kind);
    levels.black = given.black;
    levels.saturation = given.saturation;
    const uint32_t thread_count = checked_threads(threads);
    py::array target = subtract_output(out, bayer, ir, kind);
    checked_simd_path();
    if (kind == sample_kind::u8) {
        subtract_checked<uint8_t>(bayer, ir, target, format, levels, thread_count);
    } else {
        subtract_checked<uint16_t>(bayer, ir, target, format, levels, thread_count);
    }
    return out.is_none() ? py::object(target) : out;
}

// The fewest qualifying sites per channel that give a median to trust.
constexpr uint64_t ir_gain_min_sites = 64;

template <typename Sample>
ir_gain_measure measure_checked(const py::array& bayer, const py::array& ir, int format,
                                const checked_levels& levels) {
    const py::ssize_t d = bayer.ndim();
    const py::ssize_t frames = d == 3 ? bayer.shape(0) : 1;
    const py::ssize_t height = bayer.shape(d - 2);
    const py::ssize_t width = bayer.shape(d - 1);
    ir_gain_measure measured{};
    if (frames == 0 || height == 0 || width == 0) return measured;
    auto dense = [](const py::array& a) -> py::array {
        if ((a.flags() & py::array::c_style) != 0 &&
            reinterpret_cast<uintptr_t>(a.data()) % alignof(Sample) == 0) {
            return a;
        }
        return py::module_::import("numpy").attr("ascontiguousarray")(a);
    };
    const py::array bayer_dense = dense(bayer);
    const py::array ir_dense = dense(ir);
    int status;
    {
        py::gil_scoped_release release;
        status = measure_ir_gains(static_cast<const Sample*>(bayer_dense.data()),
                                  static_cast<const Sample*>(ir_dense.data()), static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), static_cast<uint32_t>(frames), format,
                                  levels.black, levels.saturation, &measured);
    }
    check_kernel_status(status);
    return measured;
}

py::object estimate_ir_gains(const py::object& gains_type, const py::array& bayer, const py::array& ir,
                             RGBIR_FORMAT rgbir_mode, const py::object& black_level,
                             const py::object& saturation) {
    const sample_kind kind = check_plane_pair(bayer, ir, 1);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const checked_levels levels = levels_of(black_level, saturation, kind);
    const ir_gain_measure m = kind == sample_kind::u8 ? measure_checked<uint8_t>(bayer, ir, format, levels)
                                                      : measure_checked<uint16_t>(bayer, ir, format, levels);
    const uint64_t fewest = std::min({m.sites_r, m.sites_g, m.sites_b});
    if (fewest < ir_gain_min_sites) {
        const uint32_t excess = ir_gain_min_excess(levels.black, std::min(levels.saturation, top_of(kind) + 1));
        throw py::value_error(
            "too few sites to measure the gains: R " + std::to_string(m.sites_r) + ", G " +
            std::to_string(m.sites_g) + ", B " + std::to_string(m.sites_b) + " qualify, and each channel needs " +
            std::to_string(ir_gain_min_sites) + " (a site qualifies when it and the IR samples of its estimate "
            "lie below saturation " + std::to_string(levels.saturation) + " and its infrared lies at least " +
            std::to_string(excess) + " above black level " + std::to_string(levels.black) +
            "; take the frame under stronger infrared)");
    }
    return gains_type(m.r, m.g, m.b, m.sites_r + m.sites_g + m.sites_b);
}

const char* const subtract_ir_doc = R"doc(The Bayer plane with the infrared taken out of every colour site.

bayer and ir are one frame's planes from rgbir_remosaic(_into) in order
rgbir_mode; gains is (k_r, k_g, k_b), floats from 0 to just under 4 (or an
IrGains). At each site of channel c and value C, with IRi the bilinear
estimate of the infrared there from the IR plane (edges clamped):
C' = C when C >= saturation, else max(black_level, C - k_c * max(IRi -
black_level, 0)), in fixed point: K = round(k * 4096) and the product
rounded to nearest. saturation None is the dtype's maximum. Returns a new
array, or `out`, which may be bayer itself to correct in place. The
interpreter lock is released while the plane is computed.)doc";

const char* const estimate_ir_gains_doc = R"doc(The IrGains of a scene lit by infrared only.

bayer and ir are a frame's planes (or stacks of them, 3-D) of a capture with
visible light blocked. Each gain is the median ratio of C - black_level to
IRi - black_level over the sites where C and the IR samples lie below
saturation and IRi is at least 1/32 of the range above black; sites counts
them. Raises ValueError when a channel has fewer than 64.)doc";

const char* const ir_gains_type_doc = R"doc(Per-channel infrared gains, r, g, b, measured over `sites` sites.)doc";
}  // namespace

PYBIND11_MODULE(tavimor_rgbir_remosaic, m) {
    m.doc() = "tavimor rgbir remosaic sdk";

    py::enum_<RGBIR_FORMAT>(m, "RGBIR_FORMAT")
        .value("BGGI", BGGI, "BGGI Order")
        .value("GIRG", GIRG, "GIRG Order")
        .value("RGGI", RGGI, "RGGI Order")
        .value("GRIG", GRIG, "GRIG Order")
        .value("IGGB", IGGB, "IGGB Order")
        .value("GBIG", GBIG, "GBIG Order")
        .value("GIBG", GIBG, "GIBG Order")
        .export_values();

    m.def("rgbir_remosaic", &rgbir_remosaic, py::arg("image"), py::arg("rgbir_mode"));

    m.def("rgbir_remosaic_into", &rgbir_remosaic_into, py::arg("image"), py::arg("rgbir_mode"),
          py::arg("bayer"), py::arg("ir"), py::arg("threads") = 1, rgbir_remosaic_into_doc);

    py::object geometry_type = py::module_::import("collections").attr("namedtuple")(
        "OrderGeometry", py::make_tuple("row_shift", "col_shift", "ir_row", "ir_col"),
        py::arg("module") = m.attr("__name__"));
    geometry_type.attr("__doc__") = order_geometry_type_doc;
    m.attr("OrderGeometry") = geometry_type;
    m.def(
        "order_geometry",
        [geometry_type](RGBIR_FORMAT rgbir_mode) { return order_geometry(geometry_type, rgbir_mode); },
        py::arg("rgbir_mode"), order_geometry_doc);

    m.def("simd_path", [] { return std::string(checked_simd_path()); }, simd_path_doc);

    m.attr("__version__") = TAVIMOR_RGBIR_REMOSAIC_VERSION;

    m.def("subtract_ir", &subtract_ir, py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("gains"),
          py::arg("black_level") = 0, py::arg("saturation") = py::none(), py::arg("out") = py::none(),
          py::arg("threads") = 1, subtract_ir_doc);
    py::object ir_gains_type = py::module_::import("collections").attr("namedtuple")(
        "IrGains", py::make_tuple("r", "g", "b", "sites"), py::arg("module") = m.attr("__name__"));
    ir_gains_type.attr("__doc__") = ir_gains_type_doc;
    m.attr("IrGains") = ir_gains_type;
    m.def(
        "estimate_ir_gains",
        [ir_gains_type](const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                        const py::object& black_level, const py::object& saturation) {
            return estimate_ir_gains(ir_gains_type, bayer, ir, rgbir_mode, black_level, saturation);
        },
        py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("black_level") = 0,
        py::arg("saturation") = py::none(), estimate_ir_gains_doc);
}
