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

#include "remosaic_kernel.h"
#include "unpack_samples.h"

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
    if (status != 0) throw std::bad_alloc();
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
    if (status != 0) throw std::bad_alloc();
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
threads, started and joined inside the call (at most one per 2^18 samples and
per four rows, and at most 256). The interpreter lock is released while the
planes are computed.)doc";

const char* const order_geometry_type_doc = R"doc(Where a filter order puts the two planes.

row_shift, col_shift: the Bayer plane holds the raw frame moved down by
row_shift rows and right by col_shift columns: Bayer (y, x) comes from raw
(y - row_shift, x - col_shift). ir_row, ir_col: the raw frame's I samples lie
at rows ir_row + 2a and columns ir_col + 2b; IR plane (a, b) is raw
(ir_row + 2a, ir_col + 2b), not moved.)doc";

const char* const order_geometry_doc = R"doc(The OrderGeometry of a filter order: its Bayer shift and IR phase.)doc";

// ---- unpack_samples: raw packings as capture units store them, into native
// 16-bit samples (the rgbir-remosaic command's reader).

sample_packing packing_named(const std::string& name) {
    static const std::pair<const char*, sample_packing> names[] = {
        {"u16le", sample_packing::u16le}, {"u16be", sample_packing::u16be},
        {"raw10", sample_packing::raw10}, {"raw12", sample_packing::raw12},
        {"raw14", sample_packing::raw14}, {"ipu3-10", sample_packing::ipu3_10}};
    for (const auto& [known, packing] : names) {
        if (name == known) return packing;
    }
    throw py::value_error("packing '" + name + "' is none of u16le, u16be, raw10, raw12, raw14, ipu3-10");
}

py::object unpack_samples_into(const py::array& packed, const std::string& packing_name, const py::object& out,
                               int shift) {
    const sample_packing packing = packing_named(packing_name);
    if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy.ndarray, got " + type_name(out));
    py::array samples = py::reinterpret_borrow<py::array>(out);
    if (packed.ndim() != 2 || !packed.dtype().is(py::dtype::of<uint8_t>()) ||
        (packed.shape(0) > 1 && packed.strides(0) < packed.shape(1)) || packed.strides(1) != 1) {
        throw py::value_error("packed must be a 2-D uint8 array of rows, each row's bytes contiguous");
    }
    if (samples.ndim() != 2 || !samples.dtype().is(py::dtype::of<uint16_t>()) ||
        (samples.flags() & py::array::c_style) == 0 ||
        (samples.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0 ||
        (samples.flags() & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
        throw py::value_error("out must be a 2-D C-contiguous, aligned, writeable array of native uint16");
    }
    const py::ssize_t height = samples.shape(0);
    const py::ssize_t width = samples.shape(1);
    const packing_group group = group_of(packing);
    if (packing != sample_packing::ipu3_10 && width % group.pixels != 0) {
        throw py::value_error(packing_name + " packs " + std::to_string(group.pixels) + " pixels in " +
                              std::to_string(group.bytes) + " bytes: the width must be a multiple of " +
                              std::to_string(group.pixels) + ", not " + std::to_string(width));
    }
    const size_t row_bytes = packed_row_bytes(packing, static_cast<size_t>(width));
    if (packed.shape(0) != height || static_cast<size_t>(packed.shape(1)) < row_bytes) {
        throw py::value_error("packed must have " + std::to_string(height) + " rows of at least " +
                              std::to_string(row_bytes) + " bytes for " + std::to_string(width) + " " +
                              packing_name + " pixels, got " + shape_text(packed.shape(0), packed.shape(1)));
    }
    if (shift < 0 || shift > 15) throw py::value_error("shift must be 0 to 15, got " + std::to_string(shift));
    if (may_overlap(packed, samples)) throw py::value_error("out must not share memory with packed");
    if (height == 0 || width == 0) return out;
    const auto* rows = static_cast<const uint8_t*>(packed.data());
    const auto row_stride = static_cast<size_t>(height > 1 ? packed.strides(0) : packed.shape(1));
    auto* target = static_cast<uint16_t*>(samples.mutable_data());
    {
        py::gil_scoped_release release;
        unpack_samples(rows, row_stride, static_cast<size_t>(width), static_cast<size_t>(height), packing,
                       static_cast<unsigned>(shift), target);
    }
    return out;
}

const char* const unpack_samples_doc = R"doc(Unpack raw rows into native 16-bit samples.

`packed` is a 2-D uint8 array, one stored row per row (bytes past the packed
row are skipped); `out` a C-contiguous uint16 array of shape
(rows, width pixels), written and returned. `packing` names the storage:
u16le, u16be, raw10, raw12, raw14 (MIPI CSI-2) or ipu3-10 (Intel IPU3,
25 pixels per 32-byte block). Every sample is shifted right by `shift`, for
words that hold their sample in the high bits. The interpreter lock is
released while unpacking.)doc";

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

    m.attr("__version__") = TAVIMOR_RGBIR_REMOSAIC_VERSION;
    m.def("unpack_samples", &unpack_samples_into, py::arg("packed"), py::arg("packing"), py::arg("out"),
          py::arg("shift") = 0, unpack_samples_doc);
}
