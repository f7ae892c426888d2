// rgbir_remosaic, rgbir_remosaic_into and order_geometry: the planes of a
// frame, and where each order puts them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "array_checks.h"
#include "remosaic_kernel.h"

namespace rgbir_binding {
namespace {

// Runs the kernel on one 2-D frame, giving a full-size plane and one of half the height and width,
// either in new memory passed to NumPy or in arrays the caller supplies; it also reports the table
// geometry of an order. Both entry points check their arguments, make sure a vector path is usable
// and choose the sample type. The typed helper then leaves early for an empty frame, checks the
// extents, obtains a dense source and calls the kernel with the interpreter lock released. The
// status is turned into an exception only once the lock is held again.
struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename Sample>
using c_buffer = std::unique_ptr<Sample, free_deleter>;

// Hands a malloc'ed plane to NumPy: the array's base is a capsule that frees
// the plane once the array and every view of it are gone.
template <typename Sample>
py::array_t<Sample> wrap_plane(c_buffer<Sample>& plane, py::ssize_t height, py::ssize_t width) {
    // The capsule is built while the unique_ptr still owns the plane. If its construction throws,
    // the unique_ptr frees the memory; once it exists, release() leaves the capsule as sole owner,
    // so the plane is freed exactly once.
    py::capsule owner(plane.get(), [](void* block) { std::free(block); });
    plane.release();
    const auto s = static_cast<py::ssize_t>(sizeof(Sample));
    // Passing a base object makes pybind11 refer to the memory instead of copying it. Strides are
    // in bytes: a uint16 plane 640 samples wide has strides (1280, 2).
    return py::array_t<Sample>({height, width}, {width * s, s}, static_cast<Sample*>(owner.get_pointer()),
                               owner);
}

}  // namespace

// The kernel sizes its working plane, the frame plus its border, in 32-bit
// arithmetic; the check itself runs in 64 bits so that it cannot overflow.
void check_extents(py::ssize_t height, py::ssize_t width, int format) {
    // The format indexes the table directly, so it must have passed check_format.
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint64_t limit = uint64_t{1} << 32;
    const uint64_t n = static_cast<uint64_t>(width) + working_border(pattern.col_shift);
    const uint64_t m = static_cast<uint64_t>(height) + working_border(pattern.row_shift);
    // The two sides are tested before the product: when both are below 2^32, the product is below
    // 2^64 and cannot wrap. A frame of 65536 x 65536 is refused, as it reaches 2^32 even without a
    // border. Passing this check also means that height and width fit the uint32_t casts made for
    // the kernel.
    if (n >= limit || m >= limit || n * m >= limit) {
        throw py::value_error("image of " + std::to_string(height) + " x " + std::to_string(width) +
                              " samples is too large: with its border the working plane has " +
                              std::to_string(m) + " x " + std::to_string(n) +
                              " samples, and the kernel's limit is 4294967295 samples");
    }
}

namespace {

template <typename Sample>
py::object empty_planes(py::ssize_t height, py::ssize_t width) {
    // Keeps the shapes a caller would expect: a 0 x 640 frame gives planes of (0, 640) and (0,
    // 320).
    return py::make_tuple(py::array_t<Sample>({height, width}),
                          py::array_t<Sample>({height / 2, width / 2}));
}

template <typename Sample>
py::object remosaic(const py::array& image, py::ssize_t height, py::ssize_t width, int format) {
    // Held in a local for the whole call because it may own the dense copy that the raw pointer
    // reads.
    const py::array source = as_dense<Sample>(image);
    const auto* raw = static_cast<const Sample*>(source.data());
    Sample* bayer_out = nullptr;
    Sample* ir_out = nullptr;
    int status;
    {
        // The inner block ends the release before the status is examined, since raising and
        // building arrays both need the lock.
        py::gil_scoped_release release;
        status = remosaic_plane(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                &bayer_out, &ir_out, format);
    }
    check_kernel_status(status);
    // Both planes get an owner before either is wrapped, so an exception while wrapping the first
    // still frees the second. The deleter calls free, which requires memory from malloc.
    c_buffer<Sample> bayer(bayer_out);
    c_buffer<Sample> ir(ir_out);
    auto bayer_array = wrap_plane(bayer, height, width);
    auto ir_array = wrap_plane(ir, height / 2, width / 2);
    return py::make_tuple(std::move(bayer_array), std::move(ir_array));
}

template <typename Sample>
py::object remosaic_checked(const py::array& image, py::ssize_t height, py::ssize_t width,
                            int format) {
    // Comes before the extent check and the kernel call, so the kernel is not run on a frame with
    // a zero side.
    if (height == 0 || width == 0) return empty_planes<Sample>(height, width);
    check_extents(height, width, format);
    return remosaic<Sample>(image, height, width, format);
}

// The image checks of rgbir_remosaic, in this order: the element type, then
// the rank, with the RuntimeError and messages of its first release.
sample_kind check_image(const py::array& image) {
    const py::dtype dtype = image.dtype();
    const sample_kind kind = kind_of(dtype);
    if (kind == sample_kind::none) {
        // The message ends with NumPy's one-letter type character, which is "d" for a float64
        // array.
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
    // Called for its exception alone. An unusable path is reported before any copy is made, and
    // for empty frames too, which would otherwise return without reaching the kernel.
    checked_simd_path();
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    return kind == sample_kind::u8 ? remosaic_checked<uint8_t>(image, height, width, format)
                                   : remosaic_checked<uint16_t>(image, height, width, format);
}

// rgbir_remosaic_into: the same planes, into arrays the caller owns.

template <typename Sample>
void remosaic_into_checked(const py::array& image, py::array& bayer, py::array& ir,
                           py::ssize_t height, py::ssize_t width, int format, uint32_t threads) {
    // With a zero side both output arrays are empty as well, so there is nothing to write.
    if (height == 0 || width == 0) return;
    check_extents(height, width, format);
    const py::array source = as_dense<Sample>(image);
    const auto* raw = static_cast<const Sample*>(source.data());
    // The output pointers are taken while the lock is held; the kernel then writes straight into
    // the caller's arrays, with no copy back afterwards.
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
    const sample_kind kind = checked_sample_kind(image, "image");
    if (image.ndim() != 2) {
        throw py::value_error("image must be 2-D, got " + std::to_string(image.ndim()) + " dimensions");
    }
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    py::array bayer_array = checked_output(bayer, "bayer", image, kind, height, width);
    // Integer division drops an odd last row or column: a 5 x 7 frame needs an ir array of 2 x 3.
    py::array ir_array = checked_output(ir, "ir", image, kind, height / 2, width / 2);
    // Each output has been checked against the image by itself; this compares the two outputs with
    // each other, where one plane could overwrite the other.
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
    // Returns the very objects passed in, so the first item of the result is the caller's bayer.
    return py::make_tuple(bayer, ir);
}

py::object order_geometry(const py::object& geometry_type, RGBIR_FORMAT rgbir_mode) {
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    // Positional values, in the same order as the field names given to namedtuple in
    // init_remosaic_functions.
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

const char* const order_geometry_doc = R"doc(The OrderGeometry of a filter order: its Bayer shift and IR phase.)doc";

}  // namespace

void init_remosaic_functions(py::module_& m) {
    m.def("rgbir_remosaic", &rgbir_remosaic, py::arg("image"), py::arg("rgbir_mode"));

    // bayer, ir and threads are taken as plain objects, so pybind11 does not convert them and the
    // checks in the body decide what is accepted and which error is raised.
    m.def("rgbir_remosaic_into", &rgbir_remosaic_into, py::arg("image"), py::arg("rgbir_mode"),
          py::arg("bayer"), py::arg("ir"), py::arg("threads") = 1, rgbir_remosaic_into_doc);

    py::object geometry_type = py::module_::import("collections").attr("namedtuple")(
        "OrderGeometry", py::make_tuple("row_shift", "col_shift", "ir_row", "ir_col"),
        py::arg("module") = m.attr("__name__"));
    geometry_type.attr("__doc__") = order_geometry_type_doc;
    // The attribute name matches the type's own name, which lets pickle find the class again
    // through the module.
    m.attr("OrderGeometry") = geometry_type;
    // The captured type is the one built above, so calls do not look it up in the module again.
    m.def(
        "order_geometry",
        [geometry_type](RGBIR_FORMAT rgbir_mode) { return order_geometry(geometry_type, rgbir_mode); },
        py::arg("rgbir_mode"), order_geometry_doc);
}

}  // namespace rgbir_binding
