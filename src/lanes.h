// Neighbouring doubles handled together: two at a time in the baseline
// build, four where a kernel file is compiled for AVX2 (it defines
// PELMAROK_LANE_WIDTH as 4 before including this header). Every arithmetic
// operation on a group is the same IEEE operation on each of its elements,
// and the build never fuses a multiply and an add, so a loop over groups
// gives exactly the bits of the loop over single values; it only lets the
// compiler use the processor's vector instructions. Compilers without GNU
// vector extensions get the single-value loop.
//
// No include guard: each kernel file includes this header once, inside its
// own namespace, so the baseline and the AVX2 definitions never meet.

#include <cstddef>
#include <cstring>

#if defined(__GNUC__)
#define PELMAROK_HAVE_LANES 1
#ifndef PELMAROK_LANE_WIDTH
#define PELMAROK_LANE_WIDTH 2
#endif
typedef double double_lanes
    __attribute__((vector_size(PELMAROK_LANE_WIDTH * sizeof(double))));
// Per-element bodies are lambdas; they must be inlined into their loops, or
// every element pays a call.
#define PELMAROK_INLINE __attribute__((always_inline))
#else
#define PELMAROK_HAVE_LANES 0
#define PELMAROK_INLINE
#endif

template <class T>
inline T load(const double* p);

template <>
inline double load<double>(const double* p) {
    return *p;
}

inline void store(double* p, double v) {
    *p = v;
}

#if PELMAROK_HAVE_LANES
const std::size_t lane_width = PELMAROK_LANE_WIDTH;

// The same vector at any address of a double. Reading and writing through
// it (rather than through memcpy, which may write anything) tells the
// compiler that a store of doubles leaves the kernels' pointers and
// scalars alone, so they stay in registers across a loop's stores.
typedef double double_lanes_unaligned
    __attribute__((vector_size(PELMAROK_LANE_WIDTH * sizeof(double)), aligned(sizeof(double))));

template <>
inline double_lanes load<double_lanes>(const double* p) {
    return *reinterpret_cast<const double_lanes_unaligned*>(p);
}

inline void store(double* p, double_lanes v) {
    *reinterpret_cast<double_lanes_unaligned*>(p) = v;
}
#endif

// Calls body(T(), i) for i from start to end - 1 in increasing order: with
// a group (T = double_lanes, elements i to i + width - 1) while a whole
// group remains, then with single doubles.
template <class Body>
inline void for_each_lane(std::size_t start, std::size_t end, Body body) {
    std::size_t i = start;
#if PELMAROK_HAVE_LANES
    for (; i + lane_width <= end; i += lane_width) body(double_lanes(), i);
#endif
    for (; i < end; ++i) body(double(), i);
}

// Calls visit(T(), c, previous column, next column) for the columns of a
// periodic row: the first and the last column wrap around, singly; the
// columns between them have plain neighbours c - 1 and c + 1 and go in
// groups where they can.
template <class Visit>
inline void for_each_column(std::size_t n_cols, Visit visit) {
    const std::size_t last = n_cols - 1;
    visit(double(), std::size_t(0), last, n_cols > 1 ? std::size_t(1) : std::size_t(0));
    std::size_t c = 1;
#if PELMAROK_HAVE_LANES
    for (; c + lane_width <= last; c += lane_width) visit(double_lanes(), c, c - 1, c + 1);
#endif
    for (; c < last; ++c) visit(double(), c, c - 1, c + 1);
    if (last > 0) visit(double(), last, last - 1, std::size_t(0));
}
