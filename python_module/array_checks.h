// Argument checks every function of the module shares: sample types, output
// arrays, ints and levels, and the dense view the kernel reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ir_subtract.h"
#include "module.h"

namespace rgbir_binding {

enum class sample_kind { none, u8, u16 };

sample_kind kind_of(const py::dtype& dtype);

// The error types of every function but rgbir_remosaic (which keeps the
// RuntimeError of its first release): TypeError for a wrong type or dtype,
// ValueError for a wrong value or shape. Messages show the value given.

// The sample type of an array argument; TypeError for any other dtype.
sample_kind checked_sample_kind(const py::array& a, const char* name);
std::string shape_text(py::ssize_t height, py::ssize_t width);
std::string type_name(const py::handle& value);
bool may_overlap(const py::array& a, const py::array& b);

// An output array as the kernel writes it: of the image's sample type and of
// the plane's shape, C-contiguous, aligned, writeable, and apart from the
// image. Nothing is written before every argument has passed.
py::array checked_output(const py::handle& value, const char* name, const py::array& image,
                         sample_kind kind, py::ssize_t height, py::ssize_t width);

// An int argument (anything with __index__ but a bool), as a 64-bit value;
// ints beyond that range come out as its nearest end.
int64_t checked_int(const py::handle& value, const char* name);
// The repr of an argument for a message, at most about `most` characters of
// it: a str longer than that is cut (by characters) and its length given.
std::string short_repr(const py::handle& value, size_t most = 40);

// The text of an int argument that checked_int has passed, as given; an int
// of more digits than the interpreter prints is described by its digit count.
std::string int_text(const py::handle& value);
uint32_t checked_threads(const py::handle& value);

inline uint32_t top_of(sample_kind kind) { return kind == sample_kind::u8 ? 255u : 65535u; }

struct checked_levels {
    uint32_t black;
    uint32_t saturation;
};

// Black from 0 to the sample maximum, saturation above it; saturation None
// is the sample maximum, and any value above the maximum keeps no site.
checked_levels levels_of(const py::handle& black_level, const py::handle& saturation, sample_kind kind);

// The one rule for a gains argument: an IrGains (the module's own type, or a
// subclass), whose r, g and b are taken, or else a sequence of exactly three
// real numbers (k_r, k_g, k_b): each an int but a bool, a float or any
// numbers.Real (NumPy's scalars, Fraction). Text, bytes and buffers, arrays
// of other than one dimension and look-alike named tuples are refused by the
// sequence rule, with a message naming gains.
ir_subtract_levels gains_of(const py::handle& gains);
// Makes `type` the IrGains that gains_of knows; called once when the module
// defines it.
void register_ir_gains_type(const py::handle& type);

// The samples as the kernel reads them: one dense row-major block, aligned to
// its Sample. The array itself when it is that already, else a dense copy
// (numpy.ascontiguousarray would hand back a misaligned C-contiguous array
// unchanged). The input itself is never written. Every function of the
// module reads its arrays through this one.
template <typename Sample>
py::array as_dense(const py::array& a) {
    const bool aligned = reinterpret_cast<uintptr_t>(a.data()) % alignof(Sample) == 0;
    if (aligned && (a.flags() & py::array::c_style) != 0) return a;
    py::array_t<Sample> dense(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
    py::module_::import("numpy").attr("copyto")(dense, a);
    return std::move(dense);
}

}  // namespace rgbir_binding
