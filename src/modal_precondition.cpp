// The spectral preconditioner z = P^T F^-1 [ F(P r)_m / D_m ]: mix the modes
// with P, divide every half-spectrum coefficient of each mixed field by its
// denominator, mix back with P^T. It is symmetric for every P, and the
// exact inverse on the periodic grid of P^T diag(e) P - (Dr^2 + Dc^2) when P
// is orthogonal.
#include "modal_solver.h"

#include <algorithm>
#include <pocketfft_hdronly.h>
#include "lanes.h"

namespace {

const std::size_t mixing_block = 1024;

// out_m = sum_b in_b * P(m, b) for every cell (transpose = false), or
// out_k = sum_j in_j * P(j, k) (transpose = true); sums start from zero and
// add in increasing source mode, over blocks of cells so that all K x K
// pairs of a block stay in cache. The first product is added to an explicit
// 0.0, which gives the bits of adding it to a cleared array (a -0.0 product
// still becomes +0.0) without a pass that clears `out`.
void mix_modes(const double* in, double* out, const double* P, std::size_t K,
               std::size_t N, bool transpose) {
    for (std::size_t start = 0; start < N; start += mixing_block) {
        const std::size_t end = std::min(start + mixing_block, N);
        for (std::size_t src = 0; src < K; ++src) {
            const double* a = in + src * N;
            for (std::size_t dst = 0; dst < K; ++dst) {
                const double p = transpose ? P[src + dst * K] : P[dst + src * K];
                double* o = out + dst * N;
                if (src == 0) {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        store(o + i, 0.0 + load<T>(a + i) * p);
                    });
                } else {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        store(o + i, load<T>(o + i) + load<T>(a + i) * p);
                    });
                }
            }
        }
    }
}

}  // namespace

ModalSolver::SpectralLayout ModalSolver::spectral_layout() const {
    const std::size_t rows = static_cast<std::size_t>(n_rows);
    const std::size_t cols = static_cast<std::size_t>(n_cols);
    const std::size_t half = cols / 2 + 1;
    const std::ptrdiff_t real = sizeof(double);
    const std::ptrdiff_t complex = sizeof(std::complex<double>);
    SpectralLayout layout;
    layout.shape = {static_cast<std::size_t>(n_modes), rows, cols};
    layout.axes = {1, 2};
    layout.real_stride = {static_cast<std::ptrdiff_t>(n_cells) * real,
                          static_cast<std::ptrdiff_t>(cols) * real, real};
    layout.complex_stride = {static_cast<std::ptrdiff_t>(rows * half) * complex,
                             static_cast<std::ptrdiff_t>(half) * complex, complex};
    return layout;
}

void ModalSolver::precondition(const double* r, double* z) {
    precondition(spectral_layout(), r, z);
}

void ModalSolver::precondition(const SpectralLayout& layout, const double* r, double* z) {
    const std::size_t K = static_cast<std::size_t>(n_modes);
    const std::size_t N = static_cast<std::size_t>(n_cells);

    mix_modes(r, spectral_in.data(), preconditioner.data(), K, N, false);

    pocketfft::detail::r2c(layout.shape, layout.real_stride, layout.complex_stride,
                           layout.axes, true, spectral_in.data(), spectrum.data(), 1.0,
                           std::size_t(1));
    // A complex double is its real and imaginary part side by side, so each
    // coefficient is one pair divided by its denominator.
    double* coefficient = reinterpret_cast<double*>(spectrum.data());
    const std::size_t S = spectrum.size();
    for (std::size_t s = 0; s < S; ++s) {
        const double d = spectral_denominator[s];
#if PELMAROK_HAVE_PAIRS
        store(coefficient + 2 * s, load<double_pair>(coefficient + 2 * s) / d);
#else
        coefficient[2 * s] = coefficient[2 * s] / d;
        coefficient[2 * s + 1] = coefficient[2 * s + 1] / d;
#endif
    }
    pocketfft::detail::c2r(layout.shape, layout.complex_stride, layout.real_stride,
                           layout.axes, false, spectrum.data(), spectral_out.data(),
                           1.0 / static_cast<double>(N), std::size_t(1));

    mix_modes(spectral_out.data(), z, preconditioner.data(), K, N, true);
}
