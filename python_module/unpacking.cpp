// unpack_samples: raw packings as capture units store them, into native
// 16-bit samples (the rgbir-remosaic command's reader).
#include <cstdint>
#include <string>
#include <utility>

#include "array_checks.h"
#include "unpack_samples.h"

namespace rgbir_binding {
namespace {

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

void init_unpacking(py::module_& m) {
    m.def("unpack_samples", &unpack_samples_into, py::arg("packed"), py::arg("packing"), py::arg("out"),
          py::arg("shift") = 0, unpack_samples_doc);
}

}  // namespace rgbir_binding
