// Python bindings of the remosaic kernel: argument checks, dispatch by sample
// type, and result planes handed to NumPy without copying.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "ir_subtract.h"
#include "remosaic_kernel.h"
#include "tile_statistics.h"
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

// For blocks that come from malloc, as the kernel's planes do: unique_ptr's default deleter would
// call delete on them, which does not match malloc.
struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename Sample>
using c_buffer = std::unique_ptr<Sample, free_deleter>;

// Hands a malloc'ed plane to NumPy: the array's base is a capsule that frees
// the plane once the array and every view of it are gone.
template <typename Sample>
py::array_t<Sample> wrap_plane(c_buffer<Sample>& plane, py::ssize_t height, py::ssize_t width) {
    // The capsule is built before `plane` lets go. If building it throws, the unique_ptr still
    // frees the block; once it exists, release() cannot throw, so the block has one owner again
    // before anything else can fail.
    py::capsule owner(plane.get(), [](void* block) { std::free(block); });
    plane.release();
    const auto s = static_cast<py::ssize_t>(sizeof(Sample));
    // Strides are in bytes and describe dense rows: a uint16 plane 640 samples wide has strides
    // 1280 and 2. Passing `owner` as the base makes the array refer to the block; without a base,
    // pybind11 would copy the samples into a new array.
    return py::array_t<Sample>({height, width}, {width * s, s}, static_cast<Sample*>(owner.get_pointer()),
                               owner);
}

// Keeps the index into rgbir_pattern_table in range. The Python enum type can be called with an
// arbitrary int, so RGBIR_FORMAT(9) is a value that can arrive here although no member has it. The
// functions that index the table by format run after this check.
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
    // Indexes the table directly, so check_format must have accepted `format` first.
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint64_t limit = uint64_t{1} << 32;
    const uint64_t n = static_cast<uint64_t>(width) + working_border(pattern.col_shift);
    const uint64_t m = static_cast<uint64_t>(height) + working_border(pattern.row_shift);
    // The two single comparisons come first because they make the product exact: with n and m both
    // below 2^32, n * m stays below 2^64 and cannot wrap. A plane of 65536 x 65536 working samples
    // is exactly 2^32 and is refused. An accepted extent also fits the uint32_t casts made at the
    // kernel calls.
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

// Turns a kernel status into an exception. For an unavailable vector path, checked_simd_path
// throws the RuntimeError with the explanatory text; a nonzero status that gets past that line is
// reported as std::bad_alloc, which pybind11 raises as MemoryError. Zero returns normally.
void check_kernel_status(int status) {
    if (status == remosaic_simd_unavailable) checked_simd_path();
    if (status != 0) throw std::bad_alloc();
}

// The result for a frame with no rows or no columns, with the shapes the kernel's planes would
// have: 0 x 6 gives (0, 6) and (0, 3). Both arrays hold no element, so leaving them unfilled is
// fine.
template <typename Sample>
py::object empty_planes(py::ssize_t height, py::ssize_t width) {
    return py::make_tuple(py::array_t<Sample>({height, width}),
                          py::array_t<Sample>({height / 2, width / 2}));
}

// The kernel reads one dense row-major block of aligned samples; any other
// layout goes through a dense copy. The input itself is never written.
template <typename Sample>
py::array dense_view(const py::array& image, py::ssize_t height, py::ssize_t width) {
    // c_style says only that the samples are contiguous in row order; it does not cover the
    // address, since a contiguous array can start at an odd byte of a buffer. Both conditions must
    // hold before the kernel may read the image through a Sample pointer.
    const bool aligned = reinterpret_cast<uintptr_t>(image.data()) % alignof(Sample) == 0;
    if (aligned && (image.flags() & py::array::c_style) != 0) return image;
    py::array_t<Sample> dense({height, width});
    // NumPy's copyto walks whatever strides the image has, including reversed, transposed or
    // stepped views. It is a Python call, so dense_view has to run while the interpreter lock is
    // held.
    py::module_::import("numpy").attr("copyto")(dense, image);
    return std::move(dense);
}

// Runs the kernel that allocates its own planes. The order is: obtain a dense source, take its raw
// pointer, compute without the interpreter lock, check the status, then give the planes to NumPy.
// Height and width must be nonzero and have passed check_extents, which remosaic_checked sees to.
template <typename Sample>
py::object remosaic(const py::array& image, py::ssize_t height, py::ssize_t width, int format) {
    // `source` has to outlive the kernel call: when a dense copy was made, this variable holds the
    // sole reference to it, and `raw` would dangle without it.
    const py::array source = dense_view<Sample>(image, height, width);
    const auto* raw = static_cast<const Sample*>(source.data());
    Sample* bayer_out = nullptr;
    Sample* ir_out = nullptr;
    int status;
    {
        // From here to the end of the block other Python threads may run, so the block touches
        // plain pointers and integers and no Python object. The lock is taken back by the
        // destructor, before the status is turned into an exception.
        py::gil_scoped_release release;
        status = remosaic_plane(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                &bayer_out, &ir_out, format);
    }
    // Comes before the pointers get an owner, so nothing is freed here when it throws: the kernel
    // must leave no plane behind when it fails.
    check_kernel_status(status);
    // Both planes get an owner before either is wrapped. Should wrapping the Bayer plane throw,
    // the IR plane is still freed.
    c_buffer<Sample> bayer(bayer_out);
    c_buffer<Sample> ir(ir_out);
    auto bayer_array = wrap_plane(bayer, height, width);
    // Integer division drops an odd last row or column: a 7 x 9 frame has a 3 x 4 IR plane.
    auto ir_array = wrap_plane(ir, height / 2, width / 2);
    return py::make_tuple(std::move(bayer_array), std::move(ir_array));
}

// Answers empty frames before the kernel is reached and checks the extents before remosaic narrows
// them to 32 bits. Neither step may move after the kernel call.
template <typename Sample>
py::object remosaic_checked(const py::array& image, py::ssize_t height, py::ssize_t width,
                            int format) {
    if (height == 0 || width == 0) return empty_planes<Sample>(height, width);
    check_extents(height, width, format);
    return remosaic<Sample>(image, height, width, format);
}

// `none` marks a dtype the kernel has no instantiation for; the callers refuse it before they
// choose between the uint8_t and uint16_t templates.
enum class sample_kind { none, u8, u16 };

// NumPy's unsigned 8-bit or 16-bit type in native byte order, whatever
// descriptor object stands for it: a frame that went through pickle (from
// another process or a cluster) carries an equal descriptor that is not
// NumPy's own, and metadata does not change the samples.
sample_kind kind_of(const py::dtype& dtype) {
    constexpr char native_order = PY_BIG_ENDIAN ? '>' : '<';
    const char order = dtype.byteorder();
    // '=' means native order and '|' means that order does not apply, as for single bytes. An
    // explicit '<' or '>' passes if it is this machine's order: on a little-endian machine a '>u2'
    // array ends here as `none`, because its samples would be read with their bytes swapped.
    if (order != '=' && order != '|' && order != native_order) return sample_kind::none;
    // Compares the type number, not the descriptor's address, which is what lets an equal but
    // distinct descriptor through.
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
    // The callers read shape(0) and shape(1) right after this function, so the rank has to be
    // settled here. Both failures raise RuntimeError, unlike the ValueError and TypeError of the
    // checks on output arrays.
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
    // The result is not used; the call is made for its exception. An empty image returns without
    // reaching the kernel and would otherwise succeed under a TAVIMOR_RGBIR_SIMD that makes other
    // calls fail.
    checked_simd_path();
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    // The single place in this function where the dtype becomes a C++ type; from here on the
    // template argument stands for it.
    return kind == sample_kind::u8 ? remosaic_checked<uint8_t>(image, height, width, format)
                                   : remosaic_checked<uint16_t>(image, height, width, format);
}

// ---- rgbir_remosaic_into: the same planes, into arrays the caller owns.

std::string shape_text(py::ssize_t height, py::ssize_t width) {
    // Written like a Python tuple, as in "(240, 320)". check_plane_pair cuts off the first
    // character to put a frame count in front, so the text must go on starting with one
    // parenthesis.
    return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// The bytes an array's elements can reach, as [low, high); empty for an
// empty array.
std::pair<uintptr_t, uintptr_t> byte_bounds(const py::array& a) {
    const auto base = reinterpret_cast<uintptr_t>(a.data());
    // Handled before the loop, where an extent of 0 would give a reach of minus one stride and a
    // range that means nothing.
    if (a.size() == 0) return {base, base};
    // Starts from the one element at the base address and lets each dimension stretch the range:
    // negative strides move `low` down, positive ones move `high` up. A 3 x 4 uint16 array with
    // its rows reversed has strides -8 and 2: the rows reach -16, the columns 6, so the range is
    // [-16, 8) around the base, its 24 bytes.
    py::ssize_t low = 0;
    py::ssize_t high = a.itemsize();
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        const py::ssize_t reach = (a.shape(d) - 1) * a.strides(d);
        (reach < 0 ? low : high) += reach;
    }
    // A negative `low` becomes a huge unsigned number, but unsigned addition wraps, so the sum is
    // still the address below the base.
    return {base + static_cast<uintptr_t>(low), base + static_cast<uintptr_t>(high)};
}

// Compares address ranges, not single elements. Arrays that share a byte are always found, but two
// interleaved views, such as the even and the odd columns of one buffer, count as overlapping
// although they share no sample. The first two conditions let an empty array overlap nothing, even
// when its pointer lies inside the other's range.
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
    // A list or other sequence is refused instead of converted: the planes would go into the
    // converted temporary, and the caller's object would stay as it was.
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + " must be a numpy.ndarray, got " +
                             type_name(value));
    }
    // Takes another reference to the caller's own array, with no conversion, so that the kernel
    // writes into that memory.
    auto out = py::reinterpret_borrow<py::array>(value);
    const std::string want_dtype = kind == sample_kind::u8 ? "uint8" : "uint16";
    if (kind_of(out.dtype()) != kind) {
        throw py::value_error(std::string(name) + " must have the image's dtype " + want_dtype +
                              " in native byte order, got " + py::str(out.dtype()).cast<std::string>());
    }
    // The rank is tested first, and the short circuit keeps shape(0) and shape(1) from being read
    // on an array with fewer dimensions.
    if (out.ndim() != 2 || out.shape(0) != height || out.shape(1) != width) {
        throw py::value_error(std::string(name) + " must have shape " + shape_text(height, width) +
                              ", got " + py::str(py::tuple(out.attr("shape"))).cast<std::string>());
    }
    const int flags = out.flags();
    // The kernel is given a pointer, a width and a height but no stride, so rows with gaps between
    // them could not be described to it.
    if ((flags & py::array::c_style) == 0) {
        throw py::value_error(std::string(name) + " must be C-contiguous");
    }
    if ((flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        throw py::value_error(std::string(name) + " must be aligned to its " + want_dtype + " samples");
    }
    if ((flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
        throw py::value_error(std::string(name) + " must be writeable");
    }
    // Rests on may_overlap and so also refuses interleaved views that share no sample.
    // subtract_output passes an empty array as `image` to switch this test off.
    if (may_overlap(out, image)) {
        throw py::value_error(std::string(name) + " must not share memory with the image");
    }
    return out;
}

// An int argument (anything with __index__ but a bool), as a 64-bit value;
// ints beyond that range come out as its nearest end.
int64_t checked_int(const py::handle& value, const char* name) {
    // Python's bool is a subclass of int and has __index__, so without the second test True would
    // pass as 1.
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int, got " + type_name(value));
    }
    // PyNumber_Index returns a new reference, hence the steal. A null result means that __index__
    // itself raised, and that Python exception is passed on unchanged.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // The sign of `overflow` gives the direction, and the nearest end of the range leaves the
    // decision to the caller's own limits: 2**70 becomes the int64_t maximum, which checked_level
    // refuses as too large and checked_threads accepts and lowers.
    if (overflow != 0) return overflow < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return result;
}

// Refuses counts below 1 and lowers large ones to what fits the kernel's 32-bit parameter.
uint32_t checked_threads(const py::handle& value) {
    const int64_t count = checked_int(value, "threads");
    if (count < 1) throw py::value_error("threads must be at least 1, got " + std::to_string(count));
    // More threads than rows add nothing; the kernel takes at most one per row.
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    // Compared in 64 bits before the cast. Casting 2**40 directly would keep its low 32 bits and
    // give 0 threads; here it becomes 4294967295.
    return count > int64_t{most} ? most : static_cast<uint32_t>(count);
}

// Like remosaic, but into planes the caller owns. Only the input may go through a dense copy: the
// outputs must already have passed checked_output with the shapes (height, width) and (height / 2,
// width / 2), because their raw pointers go to the kernel as they are.
template <typename Sample>
void remosaic_into_checked(const py::array& image, py::array& bayer, py::array& ir,
                           py::ssize_t height, py::ssize_t width, int format, uint32_t threads) {
    if (height == 0 || width == 0) return;
    check_extents(height, width, format);
    const py::array source = dense_view<Sample>(image, height, width);
    const auto* raw = static_cast<const Sample*>(source.data());
    // mutable_data throws for a read-only array, so both pointers are fetched while the
    // interpreter lock is still held.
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

// Finishes the checks on image, mode, outputs and threads before remosaic_into_checked can write,
// so a refused argument leaves both output arrays unchanged. The mode comes by value, unlike in
// rgbir_remosaic, so None is refused by pybind11's argument matching.
py::object rgbir_remosaic_into(const py::array& image, RGBIR_FORMAT rgbir_mode, const py::object& bayer,
                               const py::object& ir, const py::object& threads) {
    const sample_kind kind = check_image(image);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    py::array bayer_array = checked_output(bayer, "bayer", image, kind, height, width);
    py::array ir_array = checked_output(ir, "ir", image, kind, height / 2, width / 2);
    // checked_output compares each output with the image only, so the two outputs are compared
    // with each other here. Passing two views of one buffer would let one plane overwrite the
    // other.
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
    // The arguments are positional: they must keep the order of the field names given to
    // namedtuple where the module is set up.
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

const char* const simd_paths_doc = R"doc(The vector paths this processor runs, widest first, "portable" last.

Any of them may be named in TAVIMOR_RGBIR_SIMD; unforced, simd_path() is the
first. The list does not depend on that variable.)doc";

const char* const order_geometry_doc = R"doc(The OrderGeometry of a filter order: its Bayer shift and IR phase.)doc";


// ---- subtract_ir, estimate_ir_gains: taking the infrared out of R, G and B.

uint32_t top_of(sample_kind kind) { return kind == sample_kind::u8 ? 255u : 65535u; }

// A level argument: an int from 0 to `most`.
uint32_t checked_level(const py::handle& value, const char* name, uint32_t most) {
    // Ints beyond 64 bits arrive as the ends of the int64_t range, so the comparison below refuses
    // them like other values out of range, and the final cast loses nothing.
    const int64_t level = checked_int(value, name);
    if (level < 0 || level > int64_t{most}) {
        throw py::value_error(std::string(name) + " must be from 0 to " + std::to_string(most) + ", got " +
                              std::to_string(level));
    }
    return static_cast<uint32_t>(level);
}

// As levels_of returns them, black < saturation <= sample maximum + 1. For uint8 that puts
// saturation between 1 and 256; at 256 no sample counts as saturated, since 255 is the largest
// there is.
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
        // checked_int would refuse the same values; testing here first lets the message say that
        // None is allowed too.
        if (!PyIndex_Check(saturation.ptr()) || PyBool_Check(saturation.ptr())) {
            throw py::type_error("saturation must be an int or None, got " + type_name(saturation));
        }
        const int64_t given = checked_int(saturation, "saturation");
        // Brings the value into 32 bits: for uint8, 1000 becomes 256, which no sample reaches,
        // just as none reaches 1000. A negative value becomes 0 for the moment and is refused by
        // the next test, which looks at the value as given.
        level = given > int64_t{top} + 1 ? top + 1 : (given < 0 ? 0 : static_cast<uint32_t>(given));
        if (given <= int64_t{black}) {
            throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                                  std::to_string(given));
        }
    } else if (black >= level) {
        // With saturation None the level is the maximum itself, so a uint8 black level of 255 is
        // refused here. The same black level passes with an explicit saturation of 256.
        throw py::value_error("black_level " + std::to_string(black) + " must lie below saturation " +
                              std::to_string(level) + " (the dtype's maximum)");
    }
    return {black, level};
}

// (k_r, k_g, k_b), or an IrGains, whose r, g and b are those.
ir_subtract_levels gains_of(const py::handle& gains) {
    py::object triple = py::reinterpret_borrow<py::object>(gains);
    // An IrGains is recognised by its attributes, not by its type. It is a tuple of four fields,
    // so it would fail the length test below; taking r, g and b out by name leaves `sites` behind.
    if (py::hasattr(gains, "sites") && py::hasattr(gains, "r")) {
        triple = py::make_tuple(gains.attr("r"), gains.attr("g"), gains.attr("b"));
    }
    // A str is a sequence as well, and "abc" even has length 3, so it needs its own test. The
    // length is asked last, once the object is known to be a sequence.
    if (!py::isinstance<py::sequence>(triple) || py::isinstance<py::str>(triple) || py::len(triple) != 3) {
        throw py::type_error("gains must be three numbers (k_r, k_g, k_b) or an IrGains, got " +
                             type_name(gains));
    }
    const char* const names[3] = {"k_r", "k_g", "k_b"};
    uint32_t fixed[3];
    for (size_t i = 0; i < 3; ++i) {
        const py::object value = py::reinterpret_borrow<py::sequence>(triple)[i];
        // Accepts floats, ints and objects that offer __float__, such as NumPy's float scalars.
        // bool is tested first because it would pass as an int. A str has none of these, so "0.5"
        // is refused and not parsed.
        if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
                                           PyObject_HasAttrString(value.ptr(), "__float__"))) {
            throw py::type_error(std::string("gain ") + names[i] + " must be a number, got " + type_name(value));
        }
        const double gain = py::float_(value).cast<double>();
        // Stores the gain as a fixed-point integer, K = round(k * 4096): 0.5 becomes 2048. The
        // limit in the message has the extra 0.5 because gains just below that still round to the
        // largest integer allowed.
        if (!ir_gain_fixed_point(gain, &fixed[i])) {
            throw py::value_error(std::string("gain ") + names[i] + " must be finite, at least 0 and below " +
                                  std::to_string((ir_gain_fixed_max + 0.5) / (1u << ir_gain_fraction_bits)) +
                                  ", got " + py::repr(value).cast<std::string>());
        }
    }
    // The two zeros hold the place of the black and saturation levels, which subtract_ir fills in
    // before it passes the struct on.
    return {fixed[0], fixed[1], fixed[2], 0, 0};
}

// The IR plane of the same frame as `bayer`: its sample type, half its shape.
sample_kind check_plane_pair(const py::array& bayer, const py::array& ir, int leading_dims) {
    // `leading_dims` is 0 when a single frame is required and 1 when a stack is allowed as well.
    // After this check the callers may index both arrays by the rank of `bayer`.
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
    // The last two axes are rows and columns in both ranks, so d - 2 and d - 1 serve a frame and a
    // stack alike. Halves round down: 7 rows of Bayer go with 3 rows of IR.
    const py::ssize_t d = bayer.ndim();
    bool fits = ir.ndim() == d && ir.shape(d - 2) == bayer.shape(d - 2) / 2 &&
                ir.shape(d - 1) == bayer.shape(d - 1) / 2;
    // Read only once `fits` has shown that ir has three dimensions too.
    if (fits && d == 3) fits = ir.shape(0) == bayer.shape(0);
    if (!fits) {
        std::string want = shape_text(bayer.shape(d - 2) / 2, bayer.shape(d - 1) / 2);
        // Puts the frame count in place of the opening parenthesis: "(240, 320)" becomes "(5, 240,
        // 320)" for five frames.
        if (d == 3) want = "(" + std::to_string(bayer.shape(0)) + ", " + want.substr(1);
        throw py::value_error("ir must be the IR plane of bayer's frame" + std::string(d == 3 ? "s" : "") +
                              ", of shape " + want + ", got " +
                              py::str(py::tuple(ir.attr("shape"))).cast<std::string>());
    }
    return kind;
}

// Runs the subtraction for one frame. Both inputs may go through dense copies; `out` must be a
// plane that subtract_output has accepted or allocated, since the kernel writes to it directly.
template <typename Sample>
void subtract_checked(const py::array& bayer, const py::array& ir, py::array& out, int format,
                      const ir_subtract_levels& levels, uint32_t threads) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    if (height == 0 || width == 0) return;
    // subtract_output lets equal addresses through for a nonempty plane only if the strides are
    // equal as well. `out` is contiguous and aligned, so `bayer` then is too and can be read as it
    // stands.
    const bool in_place = out.data() == bayer.data();
    const py::array source = in_place ? bayer : dense_view<Sample>(bayer, height, width);
    // Kept in a variable, like `source`, so that possible dense copies live until the kernel has
    // finished with their pointers.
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
    // The new array's memory is not initialised; the kernel fills it. An empty frame returns
    // before that, but its array has no element either.
    if (out.is_none()) {
        return kind == sample_kind::u8 ? py::array(py::array_t<uint8_t>({height, width}))
                                       : py::array(py::array_t<uint16_t>({height, width}));
    }
    // An empty array overlaps nothing, so checked_output tests type, shape, layout and
    // writeability but leaves the overlap rule to this function, where `out` may coincide with
    // bayer.
    const py::array nothing = py::array_t<uint8_t>(0);
    py::array target = checked_output(out, "out", nothing, kind, height, width);
    // An equal address is not enough. If bayer were every second row of a buffer and `out` its
    // first rows, both would start at the same byte, but row 1 of `out` would be a row bayer does
    // not have and row 2 of `out` would be row 1 of bayer, overwritten before it was read. Equal
    // strides rule that out.
    const bool same_samples = target.data() == bayer.data() && bayer.ndim() == 2 &&
                              bayer.strides(0) == target.strides(0) && bayer.strides(1) == target.strides(1);
    if (!same_samples && may_overlap(target, bayer)) {
        throw py::value_error("out must be bayer itself (to correct in place) or share no memory with it");
    }
    // In place applies to bayer alone: one IR sample serves several colour sites, so it must stay
    // unchanged while the plane is written.
    if (may_overlap(target, ir)) throw py::value_error("out must not share memory with ir");
    return target;
}

py::object subtract_ir(const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                       const py::object& gains, const py::object& black_level, const py::object& saturation,
                       const py::object& out, const py::object& threads) {
    const sample_kind kind = check_plane_pair(bayer, ir, 0);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    // gains_of leaves the two levels at zero; they are copied in from levels_of below. Both must
    // be set before `levels` reaches subtract_checked.
    ir_subtract_levels levels = gains_of(gains);
    const checked_levels given = levels_of(black_level, saturation, kind);
    levels.black = given.black;
    levels.saturation = given.saturation;
    const uint32_t thread_count = checked_threads(threads);
    // Comes after the checks on the other arguments, so a bad gain or level is reported before a
    // new plane is allocated.
    py::array target = subtract_output(out, bayer, ir, kind);
    checked_simd_path();
    if (kind == sample_kind::u8) {
        subtract_checked<uint8_t>(bayer, ir, target, format, levels, thread_count);
    } else {
        subtract_checked<uint16_t>(bayer, ir, target, format, levels, thread_count);
    }
    // Returns the very object the caller passed, so that `result is out` holds in Python.
    return out.is_none() ? py::object(target) : out;
}

// The fewest qualifying sites per channel that give a median to trust.
constexpr uint64_t ir_gain_min_sites = 64;

// Measures a frame or a stack with one kernel call, without the interpreter lock. The frames have
// to lie one after the other in memory, since the kernel gets one pointer per plane and a frame
// count.
template <typename Sample>
ir_gain_measure measure_checked(const py::array& bayer, const py::array& ir, int format,
                                const checked_levels& levels) {
    const py::ssize_t d = bayer.ndim();
    const py::ssize_t frames = d == 3 ? bayer.shape(0) : 1;
    const py::ssize_t height = bayer.shape(d - 2);
    const py::ssize_t width = bayer.shape(d - 1);
    // Starts with zero sites in each channel. An empty input returns it as it is, and
    // estimate_ir_gains then raises its error about too few sites, so there is no separate error
    // for empty frames.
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
    // The weakest channel decides, since each gain is a median of its own: 500 sites for R, 2000
    // for G and 63 for B are refused, although the sum is large.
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
    // The last field is the total over the three channels, so an accepted result carries at least
    // 3 * 64 = 192. The order of the arguments is that of the IrGains fields.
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
// ---- order_from_tile, estimate_order: naming and finding the filter order.

// The tile a frame shows at its rows 0-3, columns 0-3 when its pixel (0, 0)
// lies at reference-tile position (row_shift, col_shift), row by row.
std::string frame_tile(int row_shift, int col_shift) {
    // The tile repeats every four rows and columns, so the shifts wrap around modulo 4. Shift (1,
    // 0) reads rows 1, 2, 3 and 0 and gives GIGI RGBG GIGI BGRG, whose top-left corner is GI over
    // RG, the order GIRG.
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
        // Adding 4 keeps the left side of % from going negative, as C++ would then return a
        // negative remainder. It also covers the shift of 4 that crop_advice can pass.
        const int dr = (row_shift - rgbir_pattern_table[f].row_shift + 4) % 4;
        const int dc = (col_shift - rgbir_pattern_table[f].col_shift + 4) % 4;
        // Accepts a distance of (0, 0) or (2, 2) from the table's position, the two that show the
        // same tile. The 16 positions thus form eight pairs: seven have a member, and the eighth,
        // (1, 3) with (3, 1), falls through to -1.
        if (dr == dc && dr % 2 == 0) return f;
    }
    return -1;
}

// Indexed by the enum's values, so the order must stay that of RGBIR_FORMAT and
// rgbir_pattern_table. The texts must also equal the names given to the Python enum, because
// format_member looks the member up by them.
const char* const format_names[rgbir_format_count] = {"BGGI", "GIRG", "RGGI", "GRIG",
                                                      "IGGB", "GBIG", "GIBG"};

// The member itself, not a new instance of its value: results compare
// with `is` like the module's attributes.
py::object format_member(int format) {
    // py::cast makes a fresh instance, used here only to reach its Python type; the attribute of
    // that name is the registered member. The enum must be registered with pybind11 before this
    // runs.
    return py::type::of(py::cast(static_cast<RGBIR_FORMAT>(format))).attr(format_names[format]);
}

// Expects the 16 letters of a full tile in row order, as frame_tile returns them, and puts an
// underscore between the rows.
std::string tile_text(const std::string& tile) {
    return tile.substr(0, 4) + "_" + tile.substr(4, 4) + "_" + tile.substr(8, 4) + "_" + tile.substr(12, 4);
}

// What turns a frame at reference position (row_shift, col_shift), in the
// I G / G R phase, into a supported order: one row or one column fewer.
std::string crop_advice(int row_shift, int col_shift) {
    // Call it for the I G / G R corner only, that is (1, 3) or (3, 1). From (1, 3), one column
    // fewer gives (1, 4), the same as (1, 0) and so GIRG; one row fewer gives (2, 3), which is
    // GRIG. From other positions a neighbour can be the corner without a member, and -1 would
    // index format_names.
    return std::string("drop the frame's first column (image[:, 1:]) to make it ") +
           format_names[format_at(row_shift, col_shift + 1)] +
           ", or its first row (image[1:]) to make it " + format_names[format_at(row_shift + 1, col_shift)];
}

py::object order_from_tile(const py::object& argument) {
    if (!py::isinstance<py::str>(argument)) {
        throw py::type_error("text must be a str, got " + type_name(argument));
    }
    const auto text = argument.cast<std::string>();
    const std::string quoted = "tile '" + text + "'";
    std::string letters;
    // Holds the number of letters in each written row; the last entry is the row being read. It
    // starts with one open, empty row.
    std::vector<size_t> groups{0};
    for (const char ch : text) {
        // The cast to unsigned char is needed because std::isspace is undefined for negative
        // values, which bytes beyond ASCII can be where char is signed.
        if (ch == '_' || ch == '/' || std::isspace(static_cast<unsigned char>(ch))) {
            // A new row is opened only when the current one has letters, so leading and repeated
            // separators count once at most: "GIGI / RGBG" has three separators in a row and still
            // gives two rows of 4.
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
    // A separator at the end leaves an empty row open, which is dropped. For a text without
    // letters this empties the list; `side` is then 0 and the text is refused below.
    if (groups.back() == 0) groups.pop_back();
    const size_t side = letters.size() == 16 ? 4 : letters.size() == 4 ? 2 : 0;
    // One group means that the text was written without separators and is accepted at either
    // length. Otherwise the grouping must match the tile: "GI_RG" has two rows of 2 and passes,
    // while "GIG_I" has four letters as well but is refused.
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
    // Tries the 16 positions a frame can start at. Each tile occurs at two of them, two rows and
    // two columns apart, and format_at answers alike for both, so stopping at the first match
    // loses nothing.
    for (int row_shift = 0; row_shift < 4; ++row_shift) {
        for (int col_shift = 0; col_shift < 4; ++col_shift) {
            const std::string tile = frame_tile(row_shift, col_shift);
            // A corner is compared with letters 0-1 and 4-5 of the tile, which are the first two
            // columns of its first two rows. The eight corners of the reference tile all differ,
            // so two rows of two letters are enough to fix the order.
            const bool match = side == 4 ? tile == letters
                                         : tile.substr(0, 2) + tile.substr(4, 2) == letters;
            if (!match) continue;
            const int format = format_at(row_shift, col_shift);
            if (format >= 0) return format_member(format);
            // Spells out the whole tile unless the user wrote it in that form already: for "IGGR"
            // the message adds IGIG_GRGB_IGIG_GBGR.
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
    // Tells two mistakes apart by comparing the finished text: a tile with the right number of
    // each filter has them in the wrong places, and other counts are quoted in the message.
    // Changing the wording here means changing the literal it is compared with.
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
    // accumulate_tile_statistics takes its row stride in samples, so the byte strides must divide
    // evenly by the sample size. A crop such as image[:, :640] of a wider frame still qualifies,
    // because gaps between rows are allowed; a transposed frame does not, since its neighbouring
    // samples are not adjacent.
    const bool in_place = reinterpret_cast<uintptr_t>(image.data()) % alignof(Sample) == 0 &&
                          image.strides(axis + 1) == size && row_stride % size == 0 &&
                          frame_stride % size == 0;
    // Zeroed here because the calls below add to it, one frame after another.
    tile_statistics stats{};
    if (in_place) {
        const auto* base = static_cast<const Sample*>(image.data());
        py::gil_scoped_release release;
        for (py::ssize_t f = 0; f < frames; ++f) {
            // The strides are divided as signed numbers, so frames or rows stored in reverse order
            // are walked backwards from the base address.
            accumulate_tile_statistics(base + f * (frame_stride / size), width, height, row_stride / size,
                                       black, saturation, &stats);
        }
        return stats;
    }
    const py::object copyto = py::module_::import("numpy").attr("copyto");
    // One frame's worth of memory, reused for the whole stack, so a long stack in an awkward
    // layout does not need a second copy of itself.
    py::array_t<Sample> frame({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    for (py::ssize_t f = 0; f < frames; ++f) {
        copyto(frame, stack ? image[py::int_(f)] : image);
        const auto* plane = frame.data();
        // Released anew for each frame: picking the frame and copying it are Python calls and need
        // the lock, while the summing does not.
        py::gil_scoped_release release;
        accumulate_tile_statistics(plane, width, height, static_cast<ptrdiff_t>(width), black, saturation,
                                   &stats);
    }
    return stats;
}

// A frame decides at this clarity and above.
constexpr double decisive_clarity = 5.0;
// With 8 rows and 8 columns each of the 16 tile positions has at least 2 x 2 = 4 samples, so
// decide_order divides by no zero count. The error message in estimate_order writes the 8 out and
// has to change with it.
constexpr uint32_t smallest_side = 8;

// For messages: std::to_string would print a double with six decimals.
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
    // Indexed by 4 * (row % 4) + column % 4. `error2` is the squared standard error of a mean, its
    // variance divided by the number of samples.
    double mean[16], variance[16], error2[16];
    for (int p = 0; p < 16; ++p) {
        const auto n = static_cast<double>(stats.samples[p]);
        mean[p] = static_cast<double>(stats.sum[p]) / n;
        // Mean of the squares less the square of the mean: samples 2 and 4 give 20 / 2 - 9 = 1.
        // For nearly constant samples rounding can push the difference just below zero, and the
        // square root taken later would then be NaN, hence the lower bound.
        variance[p] = std::max(0.0, static_cast<double>(stats.sum_squares[p]) / n - mean[p] * mean[p]);
        error2[p] = variance[p] / n;
        // Saturated samples pull a position's mean towards the same ceiling and hide differences.
        // More than half is refused, exactly half is not: of 100 samples 50 pass and 51 do not.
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
        // A phase is the four positions two rows and two columns apart that share a place in the
        // 2x2 pattern: `a` is the top left, `b` two columns to its right, `c` two rows below it,
        // `d` both. Phase 3 is row 1, column 1 and has the indices 5, 7, 13 and 15.
        const int a = 4 * (p / 2) + p % 2, b = a + 2, c = a + 8, d = a + 10;
        // Each of the three figures is the difference between two pair averages. With a = 100, b =
        // 60, c = 62 and d = 102 the diagonals differ by |202 - 122| / 2 = 40, the rows by 2 and
        // the columns by 0, the picture of a phase holding R and B.
        const double diagonal = std::abs(mean[a] + mean[d] - mean[b] - mean[c]) / 2;
        const double rows = std::abs(mean[a] + mean[b] - mean[c] - mean[d]) / 2;
        const double columns = std::abs(mean[a] + mean[c] - mean[b] - mean[d]) / 2;
        if (diagonal > contrast) {
            // The former best joins the differences to beat before it is overwritten. After the
            // loop `other` is therefore the largest difference apart from the winning one,
            // whatever the order in which the phases came.
            other = std::max(other, contrast);
            contrast = diagonal;
            phase = p;
            // The contrast is a sum of four means with weights of plus or minus one half, so its
            // squared error is the sum of theirs divided by 4, the variances of independent means
            // being additive.
            error = std::sqrt(error2[a] + error2[b] + error2[c] + error2[d]) / 2;
        } else {
            other = std::max(other, diagonal);
        }
        other = std::max({other, rows, columns});
    }
    // The contrast is measured against the stronger of the scene's own differences and the noise:
    // 40 against 2 gives 20. With no contrast the answer is 0 and not 0 / 0. For a noiseless frame
    // with nothing but the diagonal difference the divisor is 0 and the clarity infinite, which
    // counts as decisive.
    const double clarity = contrast > 0 ? contrast / std::max(other, error) : 0.0;
    if (clarity < decisive_clarity) {
        const double level = std::accumulate(mean, mean + 16, 0.0) / 16;
        // Only chooses the message, since the frame is refused either way. It counts as flat when
        // each of the 16 means lies within five standard errors of their common average.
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
        names += (names.empty() ? "" : " or ") + std::string(format_names[f]);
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
        // The arrays are row-major, so the flat index p matches row p / 4 and column p % 4 of the
        // result.
        means.mutable_data()[p] = mean[p];
        spreads.mutable_data()[p] = std::sqrt(variance[p]);
    }
    return estimate_type(ir_row, ir_col, py::tuple(candidates), unsupported_corner, note, means, spreads,
                         clarity);
}

// Both levels must already lie within the sample type's range, as estimate_order ensures;
// otherwise the casts would change them. Saturation is passed on in 64 bits as well, for the
// message in decide_order.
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
    // Also covers an empty stack. What passes gives each tile position samples to average, on
    // which the divisions in decide_order depend.
    if (frames == 0 || height < smallest_side || width < smallest_side) {
        throw py::value_error("image is too small to decide the filter order: it needs at least one frame of "
                              "at least 8 x 8 samples, got " + std::to_string(frames) + " frame(s) of " +
                              std::to_string(height) + " x " + std::to_string(width));
    }
    // Counts the samples at position (0, 0), which gets the rounded-up share: 10 rows put rows 0,
    // 4 and 8 there, ceil(10 / 4) = 3. The product is formed in double, so very large extents
    // cannot overflow it.
    const double per_position = static_cast<double>(frames) * std::ceil(static_cast<double>(height) / 4) *
                                std::ceil(static_cast<double>(width) / 4);
    // The limits on height and width make the uint32_t casts in stack_statistics exact.
    if (height > std::numeric_limits<uint32_t>::max() || width > std::numeric_limits<uint32_t>::max() ||
        per_position >= static_cast<double>(tile_statistics_max_samples_per_position)) {
        throw py::value_error("image holds too many samples: at most 2^32 per tile position (2^36 in all)");
    }
    const int64_t top = kind == sample_kind::u8 ? 255 : 65535;
    const std::string dtype_name = kind == sample_kind::u8 ? "uint8" : "uint16";
    // Settled before the black level, whose upper limit it is. Here saturation ends at the sample
    // maximum, while levels_of also accepts values above it, because this value is cast to the
    // sample type.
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
// ---- unpack_samples: raw packings as capture units store them, into native
// 16-bit samples (the rgbir-remosaic command's reader).

sample_packing packing_named(const std::string& name) {
    static const std::pair<const char*, sample_packing> names[] = {
        {"u16le", sample_packing::u16le}, {"u16be", sample_packing::u16be},
        {"raw10", sample_packing::raw10}, {"raw12", sample_packing::raw12},
        {"raw14", sample_packing::raw14}, {"ipu3-10", sample_packing::ipu3_10}};
    // Names must match exactly, including case; "RAW10" ends in the error below.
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
    // Rows may have bytes between them but may not overlap or run backwards, since the stride is
    // handed on as an unsigned size. With a single row the stride leads nowhere, so its value is
    // not tested.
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
    // The other packings need whole groups: raw10 stores 4 pixels in 5 bytes, so a width of 642
    // leaves 2 pixels over and is refused. ipu3-10 is exempt, and its row length is left to
    // packed_row_bytes.
    if (packing != sample_packing::ipu3_10 && width % group.pixels != 0) {
        throw py::value_error(packing_name + " packs " + std::to_string(group.pixels) + " pixels in " +
                              std::to_string(group.bytes) + " bytes: the width must be a multiple of " +
                              std::to_string(group.pixels) + ", not " + std::to_string(width));
    }
    const size_t row_bytes = packed_row_bytes(packing, static_cast<size_t>(width));
    // Longer rows are fine, shorter ones would be read past their end: 640 raw10 pixels take 800
    // bytes, so stored rows of 832 bytes pass and the 32 at the end are skipped.
    if (packed.shape(0) != height || static_cast<size_t>(packed.shape(1)) < row_bytes) {
        throw py::value_error("packed must have " + std::to_string(height) + " rows of at least " +
                              std::to_string(row_bytes) + " bytes for " + std::to_string(width) + " " +
                              packing_name + " pixels, got " + shape_text(packed.shape(0), packed.shape(1)));
    }
    if (shift < 0 || shift > 15) throw py::value_error("shift must be 0 to 15, got " + std::to_string(shift));
    // The samples are written while packed rows are still being read, so shared memory could
    // destroy input not yet unpacked.
    if (may_overlap(packed, samples)) throw py::value_error("out must not share memory with packed");
    if (height == 0 || width == 0) return out;
    const auto* rows = static_cast<const uint8_t*>(packed.data());
    // With a single row the array's stride was not checked above and may be anything, so the row's
    // own length takes its place.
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

// Runs once, when Python first imports the module. It registers the enum, the functions and the
// named tuple types, and the functions that return such a tuple receive its type from here.
PYBIND11_MODULE(tavimor_rgbir_remosaic, m) {
    m.doc() = "tavimor rgbir remosaic sdk";

    // Registered before the functions that take it, so that pybind11 can name the type in their
    // signatures. export_values also puts the members on the module itself, so BGGI is reachable
    // with and without the enum's name.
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

    // `module` makes the type report this module as its home, and the attribute set below has the
    // type's own name. Pickle finds a class by these two, so instances can travel between
    // processes.
    py::object geometry_type = py::module_::import("collections").attr("namedtuple")(
        "OrderGeometry", py::make_tuple("row_shift", "col_shift", "ir_row", "ir_col"),
        py::arg("module") = m.attr("__name__"));
    geometry_type.attr("__doc__") = order_geometry_type_doc;
    m.attr("OrderGeometry") = geometry_type;
    // The lambda keeps its own reference to the type, so the function goes on working if the
    // module's attribute is replaced or deleted.
    m.def(
        "order_geometry",
        [geometry_type](RGBIR_FORMAT rgbir_mode) { return order_geometry(geometry_type, rgbir_mode); },
        py::arg("rgbir_mode"), order_geometry_doc);

    m.def("simd_path", [] { return std::string(checked_simd_path()); }, simd_path_doc);
    m.def(
        "simd_paths",
        [] {
            py::list names;
            for (size_t i = 0; i < remosaic_simd_path_count(); ++i) {
                const remosaic_simd_path_info path = remosaic_simd_path_at(i);
                // Keeps the kernel's order and leaves out the paths this processor cannot run.
                if (path.runs_here) names.append(path.name);
            }
            return py::tuple(names);
        },
        simd_paths_doc);

    m.attr("__version__") = TAVIMOR_RGBIR_REMOSAIC_VERSION;

    // The None defaults are meaningful: for `saturation` it selects the dtype's maximum in
    // levels_of, for `out` a new array in subtract_output.
    m.def("subtract_ir", &subtract_ir, py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("gains"),
          py::arg("black_level") = 0, py::arg("saturation") = py::none(), py::arg("out") = py::none(),
          py::arg("threads") = 1, subtract_ir_doc);
    // gains_of recognises an IrGains by the field names `sites` and `r` and reads r, g and b by
    // name, so renaming a field here breaks passing the result of estimate_ir_gains on to
    // subtract_ir.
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
    m.def("order_from_tile", &order_from_tile, py::arg("text"), order_from_tile_doc);

    // decide_order fills these fields by position, so their order and the order of its arguments
    // have to change together.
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
    m.def("unpack_samples", &unpack_samples_into, py::arg("packed"), py::arg("packing"), py::arg("out"),
          py::arg("shift") = 0, unpack_samples_doc);
}
