// unpack_samples: raw packings as capture units store them, into native
// 16-bit samples (the rgbir-remosaic command's reader).
#include <cstdint>
#include <string>
#include <utility>

#include "array_checks.h"
#include "unpack_samples.h"

namespace rgbir_binding {
namespace {

// Joins the names in table order for the error text of checked_packing. Reading the same table as
// packings() keeps that message in step when a packing is added.
std::string packing_list() {
    std::string names;
    for (const packing_description& known : sample_packing_table) {
        names += (names.empty() ? "" : ", ") + std::string(known.name);
    }
    return names;
}

// Turns the Python argument into its table entry or throws: TypeError for anything but a str,
// ValueError for a str that names no packing.
const packing_description& checked_packing(const py::handle& value) {
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error("packing must be a str, got " + type_name(value));
    }
    Py_ssize_t length = 0;
    const char* name = PyUnicode_AsUTF8AndSize(value.ptr(), &length);
    // A str with no UTF-8 form, such as a lone surrogate, yields null and leaves a Python
    // exception set. Clearing it lets this case end in the ValueError below, whose repr call must
    // not run with an exception pending.
    if (name == nullptr) PyErr_Clear();
    const packing_description* found = name ? packing_named(name, static_cast<size_t>(length)) : nullptr;
    if (found == nullptr) {
        throw py::value_error("packing " + py::repr(value).cast<std::string>() + " is none of " + packing_list());
    }
    return *found;
}

// Checks everything before the first write, so a call that throws leaves `out` untouched. On
// success the caller's own array object is returned, not a copy.
py::object unpack_samples_into(const py::array& packed, const py::object& packing_argument, const py::object& out,
                               const py::object& shift_argument) {
    const packing_description& described = checked_packing(packing_argument);
    const sample_packing packing = described.packing;
    const std::string packing_name = described.name;
    if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy.ndarray, got " + type_name(out));
    // Borrowing takes a new reference to the same array without converting it, so the samples land
    // in the caller's memory. It does no type check itself, hence the isinstance test before it.
    py::array samples = py::reinterpret_borrow<py::array>(out);
    const int64_t shift = checked_int(shift_argument, "shift");
    if (!packed.dtype().is(py::dtype::of<uint8_t>())) {
        throw py::type_error("packed must be a uint8 array, got " + py::str(packed.dtype()).cast<std::string>());
    }
    // Rows may be spaced apart but not overlap or run backwards: a view of 10 columns from a
    // 16-byte-wide array has strides (16, 1) and passes, while the same rows reversed have stride
    // -16 and fail. A single row is exempt, since its row stride is never used.
    if (packed.ndim() != 2 || (packed.shape(0) > 1 && packed.strides(0) < packed.shape(1)) ||
        packed.strides(1) != 1) {
        throw py::value_error("packed must be a 2-D uint8 array of rows, each row's bytes contiguous");
    }
    if (kind_of(samples.dtype()) != sample_kind::u16) {
        throw py::type_error("out must be an array of native uint16, got " +
                             py::str(samples.dtype()).cast<std::string>());
    }
    // The kernel gets only a bare uint16_t pointer for the output, with no stride, so the rows
    // must follow each other without gaps.
    if (samples.ndim() != 2 || (samples.flags() & py::array::c_style) == 0 ||
        (samples.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0 ||
        (samples.flags() & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
        throw py::value_error("out must be a 2-D C-contiguous, aligned, writeable array of native uint16");
    }
    const py::ssize_t height = samples.shape(0);
    const py::ssize_t width = samples.shape(1);
    const packing_group group = described.group;
    // With 4 pixels to a group, for instance, a width of 10 leaves 2 over and is refused unless
    // the packing allows partial groups.
    if (!described.partial_groups && width % group.pixels != 0) {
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
    // The bound keeps the shift below the 16 bits of a sample and makes the later cast to unsigned
    // lossless. A 12-bit sample held high as 0xABC0 becomes 0xABC with shift 4.
    if (shift < 0 || shift > 15) throw py::value_error("shift must be 0 to 15, got " + int_text(shift_argument));
    if (may_overlap(packed, samples)) throw py::value_error("out must not share memory with packed");
    // Comes after the checks, so bad arguments raise even when there is nothing to unpack.
    if (height == 0 || width == 0) return out;
    const auto* rows = static_cast<const uint8_t*>(packed.data());
    // NumPy may report any stride for a lone row, even a negative one that would turn huge as
    // size_t, so the row's length stands in.
    const auto row_stride = static_cast<size_t>(height > 1 ? packed.strides(0) : packed.shape(1));
    auto* target = static_cast<uint16_t*>(samples.mutable_data());
    {
        // Inside this block only raw pointers and plain numbers may be used, no Python objects.
        // The references held by this call keep both buffers alive, and the lock is retaken at the
        // closing brace, before `out` is returned.
        py::gil_scoped_release release;
        unpack_samples(rows, row_stride, static_cast<size_t>(width), static_cast<size_t>(height), packing,
                       static_cast<unsigned>(shift), target);
    }
    return out;
}

const char* const unpack_samples_doc = R"doc(Unpack raw rows into native 16-bit samples.

`packed` is a 2-D uint8 array, one stored row per row (bytes past the packed
row are skipped); `out` a C-contiguous uint16 array of shape
(rows, width pixels), written and returned. `packing` names the storage,
one of packings() (the kernel's list of packings). Every sample is shifted right by `shift`, for
words that hold their sample in the high bits. The interpreter lock is
released while unpacking.)doc";

const char* const packing_type_doc = R"doc(How a packing stores its samples.

bits: the bits of one sample; pixels, bytes: a group of `pixels` samples
takes `bytes` bytes; partial_groups: a row's last group may be partly used,
so the width need not be a multiple of `pixels`.)doc";

const char* const packings_doc = R"doc(The packings unpack_samples reads, by name: {name: Packing}.)doc";

}  // namespace

// `packing`, `out` and `shift` are bound as plain objects, so their type errors come from the
// checks above rather than from pybind11's overload message.
void init_unpacking(py::module_& m) {
    m.def("unpack_samples", &unpack_samples_into, py::arg("packed"), py::arg("packing"), py::arg("out"),
          py::arg("shift") = 0, unpack_samples_doc);
    // The field order here must match the positional call in packings(). Passing the module name
    // makes the type report this module as its home, where pickle looks it up under the attribute
    // set below.
    py::object packing_type = py::module_::import("collections").attr("namedtuple")(
        "Packing", py::make_tuple("bits", "pixels", "bytes", "partial_groups"),
        py::arg("module") = m.attr("__name__"));
    packing_type.attr("__doc__") = packing_type_doc;
    m.attr("Packing") = packing_type;
    // The lambda holds its own reference to the type, so it still works if the module's Packing
    // attribute is rebound. Each call builds a new dict, so a caller may change the result without
    // affecting others.
    m.def(
        "packings",
        [packing_type] {
            py::dict table;
            for (const packing_description& known : sample_packing_table) {
                table[known.name] = packing_type(known.bits, known.group.pixels, known.group.bytes,
                                                 known.partial_groups);
            }
            return table;
        },
        packings_doc);
}

}  // namespace rgbir_binding
