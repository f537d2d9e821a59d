// The performance floor of one conjugate-gradient step, measured on this
// machine: the FFT round trip of K fields with the preconditioner's layout
// (pocketfft, one thread, built for the baseline instruction set and, where
// the compiler can, for AVX2 without FMA) and the streaming bandwidth of
// large arrays. Nothing here links against the package, so the same file
// measures the floor beside any build of it.
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>
#include <array>
#include <ctime>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX__)
#define FLOOR_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
// pocketfft picks its vector width from this macro, which the target
// pragma does not set.
#define __AVX__ 1
namespace wide {
#include <pocketfft_hdronly.h>
}
#undef __AVX__
#pragma GCC pop_options
#undef POCKETFFT_HDRONLY_H
#undef POCKETFFT_NO_VECTORS
#undef POCKETFFT_NOINLINE
#undef POCKETFFT_RESTRICT
#else
#define FLOOR_WIDE 0
#endif
#include <pocketfft_hdronly.h>

namespace {

// Processor time of this process, not wall time: on a machine shared with
// other work it counts only what the measured code itself costs. The
// fastest of reps runs.
template <class F>
double fastest(int reps, F f) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const std::clock_t start = std::clock();
        f();
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    return best;
}

// An array on 2 MB boundaries with the kernel asked for huge pages, as the
// solver allocates its large arrays: the column transforms stride through
// the spectrum a row (kilobytes) at a time, and with small pages nearly
// every element is on a page of its own.
template <class T>
struct HugeArray {
    explicit HugeArray(std::size_t n) : size(n) {
        const std::size_t huge = std::size_t(2) << 20;
        const std::size_t bytes = (n * sizeof(T) + huge - 1) / huge * huge;
        void* p = nullptr;
        if (posix_memalign(&p, huge, bytes) != 0) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        data = static_cast<T*>(p);
        std::memset(static_cast<void*>(data), 0, bytes);
    }
    ~HugeArray() { std::free(data); }
    HugeArray(const HugeArray&) = delete;
    HugeArray& operator=(const HugeArray&) = delete;
    T& operator[](std::size_t i) { return data[i]; }
    T* data;
    std::size_t size;
};

}  // namespace

// Seconds of one forward and one backward transform of K fields: element
// "baseline" with the baseline build of pocketfft, "avx2" with the AVX2
// build (NA where the processor or the compiler lacks it).
// [[Rcpp::export]]
Rcpp::NumericVector floor_fft_round_trip(int n_modes, int n_rows, int n_cols, int reps) {
    const std::size_t K = n_modes, rows = n_rows, cols = n_cols, half = cols / 2 + 1;
    const std::size_t N = rows * cols;
    HugeArray<double> in(K * N), out(K * N);
    HugeArray<std::complex<double>> spectrum(K * rows * half);
    for (std::size_t i = 0; i < in.size; ++i) in[i] = std::cos(0.37 * static_cast<double>(i));
    // The backward transform in its two halves, as the solver runs it:
    // pocketfft's two-axis c2r would allocate a spectrum-sized temporary on
    // every call.
    const std::vector<std::size_t> shape{K, rows, cols}, axes{1, 2};
    const std::vector<std::size_t> half_shape{K, rows, half}, column_axis{1};
    const std::vector<std::ptrdiff_t> real{static_cast<std::ptrdiff_t>(N * sizeof(double)),
                                           static_cast<std::ptrdiff_t>(cols * sizeof(double)),
                                           sizeof(double)};
    const std::vector<std::ptrdiff_t> complex{
        static_cast<std::ptrdiff_t>(rows * half * sizeof(std::complex<double>)),
        static_cast<std::ptrdiff_t>(half * sizeof(std::complex<double>)),
        sizeof(std::complex<double>)};
    const double baseline = fastest(reps, [&] {
        pocketfft::detail::r2c(shape, real, complex, axes, true, in.data, spectrum.data, 1.0,
                               std::size_t(1));
        pocketfft::detail::c2c(half_shape, complex, complex, column_axis, false, spectrum.data,
                               spectrum.data, 1.0, std::size_t(1));
        pocketfft::detail::c2r(shape, complex, real, std::size_t(2), false, spectrum.data,
                               out.data, 1.0 / static_cast<double>(N), std::size_t(1));
    });
    double avx2 = NA_REAL;
#if FLOOR_WIDE
    if (__builtin_cpu_supports("avx2")) {
        avx2 = fastest(reps, [&] {
            wide::pocketfft::detail::r2c(shape, real, complex, axes, true, in.data,
                                         spectrum.data, 1.0, std::size_t(1));
            wide::pocketfft::detail::c2c(half_shape, complex, complex, column_axis, false,
                                         spectrum.data, spectrum.data, 1.0, std::size_t(1));
            wide::pocketfft::detail::c2r(shape, complex, real, std::size_t(2), false,
                                         spectrum.data, out.data, 1.0 / static_cast<double>(N),
                                         std::size_t(1));
        });
    }
#endif
    return Rcpp::NumericVector::create(Rcpp::Named("baseline") = baseline,
                                       Rcpp::Named("avx2") = avx2);
}

// Streaming bandwidth in bytes per second: a copy (one read and one write
// stream) and a scaled add (two reads, one write), counting the bytes the
// loop reads and writes.
// [[Rcpp::export]]
Rcpp::NumericVector floor_bandwidth(double n_doubles, int reps) {
    const std::size_t n = static_cast<std::size_t>(n_doubles);
    std::vector<double> a(n, 1.0), b(n, 2.0), c(n, 3.0);
    const double copy = fastest(reps, [&] { std::memcpy(a.data(), b.data(), n * sizeof(double)); });
    const double triad = fastest(reps, [&] {
        double* pa = a.data();
        const double* pb = b.data();
        const double* pc = c.data();
        for (std::size_t i = 0; i < n; ++i) pa[i] = pb[i] + 0.5 * pc[i];
    });
    const double bytes = static_cast<double>(n * sizeof(double));
    return Rcpp::NumericVector::create(Rcpp::Named("copy") = 2 * bytes / copy,
                                       Rcpp::Named("triad") = 3 * bytes / triad,
                                       Rcpp::Named("check") = a[n / 2]);
}
