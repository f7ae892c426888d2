// Python bindings of the remosaic kernel: argument checks, dispatch by sample
// type, and result planes handed to NumPy without copying.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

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

// rgbir_mode arrives by pointer so that None reaches the body, where it fails
// like a reference cast: RuntimeError with an empty message. Taken by value,
// pybind11 3 would report None as an argument-matching TypeError instead.
py::object rgbir_remosaic(const py::array& image, const RGBIR_FORMAT* rgbir_mode) {
    if (rgbir_mode == nullptr) throw std::runtime_error("");
    const py::dtype dtype = image.dtype();
    const bool is_u8 = dtype.is(py::dtype::of<uint8_t>());
    const bool is_u16 = !is_u8 && dtype.is(py::dtype::of<uint16_t>());
    if (!is_u8 && !is_u16) {
        throw std::runtime_error(
            std::string("Incompatible format: expected a uint8_t or uint16_t array, got ") +
            dtype.char_());
    }
    if (image.ndim() != 2) {
        throw std::runtime_error("Incompatible buffer dimension: expected 2 dimension, got " +
                                 std::to_string(image.ndim()));
    }
    const int format = static_cast<int>(*rgbir_mode);
    check_format(format);
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    return is_u8 ? remosaic_checked<uint8_t>(image, height, width, format)
                 : remosaic_checked<uint16_t>(image, height, width, format);
}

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
}
