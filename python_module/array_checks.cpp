/*
 * Turns the Python arguments of the module into values the kernel can use, or throws a Python
 * error that names the argument. The sample kind comes first, since the output check compares
 * against it and the levels take their range from it. Integers pass through checked_int, which
 * clamps huge values instead of failing, so the callers' range tests decide and int_text reports
 * the original number. Gains end as fixed-point numbers, with both level fields left at zero for
 * the caller to fill. The one shared state is the registered gains type, which must be set before
 * gains_of can recognise its instances.
 */
#include "array_checks.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace rgbir_binding {

// NumPy's unsigned 8-bit or 16-bit type in native byte order, whatever
// descriptor object stands for it: a frame that went through pickle (from
// another process or a cluster) carries an equal descriptor that is not
// NumPy's own, and metadata does not change the samples.
sample_kind kind_of(const py::dtype& dtype) {
    constexpr char native_order = PY_BIG_ENDIAN ? '>' : '<';
    const char order = dtype.byteorder();
    // '=' means native order and '|' means order does not apply, as for single bytes. On a
    // little-endian machine a '>u2' array is refused here, although its type number below would
    // match uint16.
    if (order != '=' && order != '|' && order != native_order) return sample_kind::none;
    switch (dtype.num()) {
        case py::detail::npy_api::NPY_UBYTE_: return sample_kind::u8;
        case py::detail::npy_api::NPY_USHORT_: return sample_kind::u16;
        default: return sample_kind::none;
    }
}

sample_kind checked_sample_kind(const py::array& a, const char* name) {
    const sample_kind kind = kind_of(a.dtype());
    if (kind == sample_kind::none) {
        throw py::type_error(std::string(name) + " must be uint8 or uint16 in native byte order, got " +
                             py::str(a.dtype()).cast<std::string>());
    }
    return kind;
}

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
    // The upper bound starts at one item so that the last element's own bytes are covered. For
    // uint16 of shape (3, 4) with strides (8, 2), high is 2 + 16 + 6 = 24. With the rows reversed,
    // strides (-8, 2), low is -16 and high is 8: the same 24 bytes, seen from the other end.
    py::ssize_t high = a.itemsize();
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        const py::ssize_t reach = (a.shape(d) - 1) * a.strides(d);
        (reach < 0 ? low : high) += reach;
    }
    // A negative low becomes a large unsigned number, and the addition wraps round to base minus
    // its size.
    return {base + static_cast<uintptr_t>(low), base + static_cast<uintptr_t>(high)};
}

bool may_overlap(const py::array& a, const py::array& b) {
    const auto [a_low, a_high] = byte_bounds(a);
    const auto [b_low, b_high] = byte_bounds(b);
    // The first two tests drop empty ranges, so an empty array overlaps nothing. The answer is
    // cautious: interleaved views such as a[:, ::2] and a[:, 1::2] share no element, but their
    // ranges cross and they count as overlapping.
    return a_low < a_high && b_low < b_high && a_low < b_high && b_low < a_high;
}

py::array checked_output(const py::handle& value, const char* name, const py::array& image,
                         sample_kind kind, py::ssize_t height, py::ssize_t width) {
    // A list or other array-like is refused rather than converted, because a conversion would fill
    // a temporary array and leave the caller's object untouched.
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + " must be a numpy.ndarray, got " +
                             type_name(value));
    }
    auto out = py::reinterpret_borrow<py::array>(value);
    const std::string want_dtype = kind == sample_kind::u8 ? "uint8" : "uint16";
    if (kind_of(out.dtype()) != kind) {
        throw py::type_error(std::string(name) + " must have the image's dtype " + want_dtype +
                              " in native byte order, got " + py::str(out.dtype()).cast<std::string>());
    }
    // The rank is tested first, so shape(0) and shape(1) are read from an array that has both.
    if (out.ndim() != 2 || out.shape(0) != height || out.shape(1) != width) {
        throw py::value_error(std::string(name) + " must have shape " + shape_text(height, width) +
                              ", got " + py::str(py::tuple(out.attr("shape"))).cast<std::string>());
    }
    const int flags = out.flags();
    // The kernel is given a pointer, a width and a height but no stride, so gaps between rows or
    // samples would send its writes to the wrong places.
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

int64_t checked_int(const py::handle& value, const char* name) {
    // bool is a subclass of int and has __index__, so it needs its own refusal. A float has no
    // __index__ and fails the first test.
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int, got " + type_name(value));
    }
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // On overflow the call returns -1 with no exception set, so the flag must be read before the
    // result. 2**70 comes out as the largest int64 and -2**70 as the smallest, which a caller's
    // range test can then refuse or clamp.
    if (overflow != 0) return overflow < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return result;
}

std::string short_repr(const py::handle& value, size_t most) {
    py::object shown = py::reinterpret_borrow<py::object>(value);
    std::string tail;
    if (py::isinstance<py::str>(value) && static_cast<size_t>(py::len(value)) > most) {
        tail = "... (" + std::to_string(py::len(value)) + " characters)";
        // With most at 40, a str of 100 characters shows the repr of its first 40, then "... (100
        // characters)".
        shown = value[py::slice(0, static_cast<py::ssize_t>(most), 1)];
    }
    // A str's characters are cut above, so its repr stays whole; any other
    // repr is cut by bytes, so it is asked for in ASCII.
    const bool is_str = py::isinstance<py::str>(value);
    const auto text = py::reinterpret_steal<py::object>(is_str ? PyObject_Repr(shown.ptr())
                                                               : PyObject_ASCII(shown.ptr()));
    if (!text) {
        // The error must be cleared, since the caller is building its own message and a pending
        // exception would disturb later Python calls.
        PyErr_Clear();  // an int of more digits than the interpreter prints
        return "(" + type_name(value) + " too long to show)";
    }
    std::string result = py::str(text).cast<std::string>();
    if (!is_str && result.size() > most) result = result.substr(0, most) + "...";
    return result + tail;
}

std::string int_text(const py::handle& value) {
    // Going through __index__ first makes an int-like object print as a plain number, whatever its
    // own str would give.
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    const auto text = py::reinterpret_steal<py::object>(PyObject_Str(number.ptr()));
    if (text) return py::str(text).cast<std::string>();
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();  // more digits than the interpreter's limit for printing
    // 2^(bits-1) <= |n| < 2^bits: the digit count is one of two, and one
    // comparison with a power of ten tells which.
    const auto magnitude = py::reinterpret_steal<py::object>(PyNumber_Absolute(number.ptr()));
    const auto bits = magnitude.attr("bit_length")().cast<unsigned long long>();
    // For 10**5000, bits is 16610 and 16609 * log10(2) is about 4999.8, which gives 5000 digits.
    // The number is not below 10**5000, so the next line raises that to the right count, 5001.
    auto digits = static_cast<unsigned long long>(std::floor(static_cast<double>(bits - 1) * std::log10(2.0))) + 1;
    if (magnitude >= py::int_(10).attr("__pow__")(py::int_(digits))) ++digits;
    const bool negative = number < py::int_(0);
    return std::string(negative ? "a negative int" : "an int") + " of " + std::to_string(digits) + " digits";
}

uint32_t checked_threads(const py::handle& value) {
    const int64_t count = checked_int(value, "threads");
    if (count < 1) throw py::value_error("threads must be at least 1, got " + int_text(value));
    // More threads than rows add nothing; the kernel takes at most one per row.
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    // 2**70 arrives here as the int64 maximum and leaves as 4294967295, so a huge count is
    // lowered, not refused.
    return count > int64_t{most} ? most : static_cast<uint32_t>(count);
}

namespace {

// A level argument: an int from 0 to `most`.
uint32_t checked_level(const py::handle& value, const char* name, uint32_t most) {
    const int64_t level = checked_int(value, name);
    // A value clamped by checked_int still lies outside this range, so clamping cannot let a bad
    // level through. The message takes its text from the original object.
    if (level < 0 || level > int64_t{most}) {
        throw py::value_error(std::string(name) + " must be from 0 to " + std::to_string(most) + ", got " +
                              int_text(value));
    }
    return static_cast<uint32_t>(level);
}

}  // namespace

checked_levels levels_of(const py::handle& black_level, const py::handle& saturation, sample_kind kind) {
    const uint32_t top = top_of(kind);
    const uint32_t black = checked_level(black_level, "black_level", top);
    uint32_t level = top;
    if (!saturation.is_none()) {
        // checked_int would refuse these too, but its message would not mention that None is
        // allowed.
        if (!PyIndex_Check(saturation.ptr()) || PyBool_Check(saturation.ptr())) {
            throw py::type_error("saturation must be an int or None, got " + type_name(saturation));
        }
        const int64_t given = checked_int(saturation, "saturation");
        // Everything above the maximum becomes one past it: for uint8, 300 gives 256, which no
        // sample reaches, while 255 stays 255 and makes a sample of 255 count as clipped. The 0
        // for negative input is never returned, as the next test refuses every such value.
        level = given > int64_t{top} + 1 ? top + 1 : (given < 0 ? 0 : static_cast<uint32_t>(given));
        if (given <= int64_t{black}) {
            throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                                  int_text(saturation));
        }
    } else if (black >= level) {
        // Reached when black equals the dtype's maximum, for example 255 in uint8, which leaves no
        // range above it.
        throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                              std::to_string(level) + " (the dtype's maximum)");
    }
    return {black, level};
}

namespace {

// The module's IrGains type; held for the life of the process, as the module
// itself is.
PyObject* known_ir_gains_type = nullptr;

const char* const gains_rule = "gains must be three numbers (k_r, k_g, k_b) or an IrGains";

// A real number as the gains rule takes it: not a bool (nor NumPy's), not
// complex, not a 0-d array.
bool is_real_number(const py::handle& value) {
    if (PyBool_Check(value.ptr())) return false;
    if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
    const int real = PyObject_IsInstance(value.ptr(), py::module_::import("numbers").attr("Real").ptr());
    if (real < 0) throw py::error_already_set();
    return real == 1;
}

}  // namespace

void register_ir_gains_type(const py::handle& type) {
    Py_XDECREF(known_ir_gains_type);
    // Takes a reference of its own, so the type stays alive even if the module attribute is
    // deleted or replaced.
    known_ir_gains_type = type.inc_ref().ptr();
}

ir_subtract_levels gains_of(const py::handle& gains) {
    py::object triple = py::reinterpret_borrow<py::object>(gains);
    const int is_ir_gains =
        known_ir_gains_type == nullptr ? 0 : PyObject_IsInstance(gains.ptr(), known_ir_gains_type);
    if (is_ir_gains < 0) throw py::error_already_set();
    // An IrGains has four items, sites being the last, so it would fail the count of three below
    // if it were not reduced to its gains here.
    if (is_ir_gains == 1) triple = py::make_tuple(gains.attr("r"), gains.attr("g"), gains.attr("b"));
    // Text and bytes are sequences too, but never of gains.
    PyObject* p = triple.ptr();
    if (PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p) || PyMemoryView_Check(p)) {
        throw py::type_error(std::string(gains_rule) + ", got " + type_name(gains));
    }
    if (py::isinstance<py::array>(triple)) {
        const auto array = py::reinterpret_borrow<py::array>(triple);
        // The shape is checked before the general sequence rule because a 0-d array has no len,
        // and a 3 x 3 array has a len of 3 with rows for items.
        if (array.ndim() != 1 || array.shape(0) != 3) {
            throw py::type_error(std::string(gains_rule) + ", got a " + std::to_string(array.ndim()) +
                                 "-D numpy.ndarray of shape " +
                                 py::str(py::tuple(array.attr("shape"))).cast<std::string>());
        }
    }
    if (!py::isinstance<py::sequence>(triple)) {
        throw py::type_error(std::string(gains_rule) + ", got " + type_name(gains));
    }
    const py::ssize_t items = py::len(triple);
    if (items != 3) {
        throw py::type_error(std::string(gains_rule) + ", got a " + type_name(gains) + " of " +
                             std::to_string(items) + " items");
    }
    const char* const names[3] = {"k_r", "k_g", "k_b"};
    uint32_t fixed[3];
    for (size_t i = 0; i < 3; ++i) {
        const py::object value = py::reinterpret_borrow<py::sequence>(triple)[i];
        if (!is_real_number(value)) {
            throw py::type_error(std::string("gain ") + names[i] + " must be a number, got " + type_name(value) +
                                 " (" + gains_rule + ")");
        }
        // A number too large for a float (10**400) is a bad value like any
        // other, not an OverflowError.
        const auto as_float = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
        if (!as_float && !PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        if (!as_float || !ir_gain_fixed_point(PyFloat_AS_DOUBLE(as_float.ptr()), &fixed[i])) {
            // The bound shown lies half a fixed-point step above the largest fixed value, the
            // point where rounding to nearest would leave the range.
            throw py::value_error(std::string("gain ") + names[i] + " must be finite, at least 0 and below " +
                                  std::to_string((ir_gain_fixed_max + 0.5) / (1u << ir_gain_fraction_bits)) +
                                  ", got " + short_repr(value));
        }
    }
    // The two zeros are the black and saturation levels. They mean nothing until the caller
    // overwrites them with the result of levels_of.
    return {fixed[0], fixed[1], fixed[2], 0, 0};
}

}  // namespace rgbir_binding
