// Two neighbouring doubles handled together. Every arithmetic operation on a
// pair is the same IEEE operation on each of its two elements, and the build
// never fuses a multiply and an add, so a loop over pairs gives exactly the
// bits of the loop over single values; it only lets the compiler use the
// processor's two-wide vector instructions. Compilers without GNU vector
// extensions get the single-value loop.
#ifndef PELMAROK_LANES_H
#define PELMAROK_LANES_H

#include <cstddef>
#include <cstring>

#if defined(__GNUC__)
#define PELMAROK_HAVE_PAIRS 1
typedef double double_pair __attribute__((vector_size(2 * sizeof(double))));
// Per-element bodies are lambdas; they must be inlined into their loops, or
// every element pays a call.
#define PELMAROK_INLINE __attribute__((always_inline))
#else
#define PELMAROK_HAVE_PAIRS 0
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

#if PELMAROK_HAVE_PAIRS
template <>
inline double_pair load<double_pair>(const double* p) {
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double* p, double_pair v) {
    std::memcpy(p, &v, sizeof v);
}
#endif

// Calls body(T(), i) for i from start to end - 1 in increasing order: with a
// pair (T = double_pair, elements i and i + 1) while two elements remain,
// then with single doubles.
template <class Body>
inline void for_each_lane(std::size_t start, std::size_t end, Body body) {
    std::size_t i = start;
#if PELMAROK_HAVE_PAIRS
    for (; i + 1 < end; i += 2) body(double_pair(), i);
#endif
    for (; i < end; ++i) body(double(), i);
}

// Calls visit(T(), c, previous column, next column) for the columns of a
// periodic row: the first and the last column wrap around, singly; the
// columns between them have plain neighbours c - 1 and c + 1 and go in
// pairs where they can.
template <class Visit>
inline void for_each_column(std::size_t n_cols, Visit visit) {
    const std::size_t last = n_cols - 1;
    visit(double(), std::size_t(0), last, n_cols > 1 ? std::size_t(1) : std::size_t(0));
    std::size_t c = 1;
#if PELMAROK_HAVE_PAIRS
    for (; c + 1 < last; c += 2) visit(double_pair(), c, c - 1, c + 1);
#endif
    for (; c < last; ++c) visit(double(), c, c - 1, c + 1);
    if (last > 0) visit(double(), last, last - 1, std::size_t(0));
}

#endif
