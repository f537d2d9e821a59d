// The modal operator. With a symmetric metric M it is the gradient of
//
//   E(x) = 1/2 sum_cells sum_ij M(i, j) (F_i . F_j + l_i l_j x_i x_j)
//          + 1/2 beta sum_cells b^2,
//
// where F_j = (Dc x_j + sc l_j x_j, Dr x_j + sr l_j x_j) is the horizontal
// gradient of mode j taken at constant elevation (the mode decays as
// exp(-l_j * height above terrain)), and b is the derivative of the summed
// field along the upward surface normal. Periodic central differences are
// antisymmetric, which is what makes A symmetric.
#include "modal_apply.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include "lanes.h"

namespace {

// Cells mixed together, so that the K source fields and the K target fields
// of one block stay in cache while all K x K mode pairs are formed.
const std::size_t mixing_block = 1024;

struct Operator {
    std::size_t K, rows, cols, N;
    double q, beta;
    const double* M;
    const double* lambda;
    const double* sc;
    const double* sr;
    const double* nc;
    const double* nr;
    const double* g;
    double* U;   // mixed: U_j = sum_a M(a, j) x_a
    double* V;   // mixed_scaled: V_j = sum_a M(a, j) l_a x_a
    double* Gc;  // flux_col
    double* Gr;  // flux_row
    double* S;   // surface_value: sum_a x_a
    double* L;   // surface_derivative: sum_a l_a x_a
    double* b;   // boundary_residual
    double* bc;  // boundary_col: b nc
    double* bd;  // boundary_row: b nr

    // Every sum starts from zero and adds its terms in increasing source
    // mode. The first term is added to an explicit 0.0 instead of to a
    // cleared array, which gives the same bits (a -0.0 term still becomes
    // +0.0) without a separate pass that clears the arrays.
    void mix(const double* x) const {
        for (std::size_t start = 0; start < N; start += mixing_block) {
            const std::size_t end = std::min(start + mixing_block, N);
            for (std::size_t a = 0; a < K; ++a) {
                const double* xa = x + a * N;
                const double la = lambda[a];
                if (a == 0) {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        const T xi = load<T>(xa + i);
                        store(S + i, 0.0 + xi);
                        store(L + i, xi * la + 0.0);
                    });
                } else {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        const T xi = load<T>(xa + i);
                        store(S + i, load<T>(S + i) + xi);
                        store(L + i, xi * la + load<T>(L + i));
                    });
                }
                for (std::size_t j = 0; j < K; ++j) {
                    const double p = M[a + j * K];
                    const double w = la * p;
                    double* Uj = U + j * N;
                    double* Vj = V + j * N;
                    if (a == 0) {
                        for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                            using T = decltype(lane);
                            const T xi = load<T>(xa + i);
                            store(Uj + i, xi * p + 0.0);
                            store(Vj + i, xi * w + 0.0);
                        });
                    } else {
                        for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                            using T = decltype(lane);
                            const T xi = load<T>(xa + i);
                            store(Uj + i, xi * p + load<T>(Uj + i));
                            store(Vj + i, xi * w + load<T>(Vj + i));
                        });
                    }
                }
            }
        }
    }

    std::size_t row_above(std::size_t r) const { return (r + 1 == rows ? 0 : r + 1) * cols; }
    std::size_t row_below(std::size_t r) const { return (r == 0 ? rows - 1 : r - 1) * cols; }

    // The surface residual b of row r and the metric-weighted fluxes
    // G_j = (Dc U_j + sc V_j, Dr U_j + sr V_j).
    void surface_and_fluxes(std::size_t r) const {
        const std::size_t row = r * cols;
        const std::size_t up = row_above(r);
        const std::size_t down = row_below(r);
        for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                  std::size_t cn) PELMAROK_INLINE {
            using T = decltype(lane);
            const std::size_t k = row + c;
            const T nck = load<T>(nc + k);
            const T nrk = load<T>(nr + k);
            T t1 = (load<T>(S + row + cn) - load<T>(S + row + cp)) * (-nck);
            t1 = t1 * q;
            T t2 = (load<T>(S + up + c) - load<T>(S + down + c)) * nrk;
            t2 = t2 * q;
            const T bk = (t1 - t2) - load<T>(g + k) * load<T>(L + k);
            store(b + k, bk);
            store(bc + k, bk * nck);
            store(bd + k, bk * nrk);
        });
        for (std::size_t j = 0; j < K; ++j) {
            const double* Uj = U + j * N;
            const double* Vj = V + j * N;
            double* Gcj = Gc + j * N;
            double* Grj = Gr + j * N;
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const std::size_t k = row + c;
                const T Vk = load<T>(Vj + k);
                store(Gcj + k,
                      (load<T>(Uj + row + cn) - load<T>(Uj + row + cp)) * q + load<T>(sc + k) * Vk);
                store(Grj + k,
                      (load<T>(Uj + up + c) - load<T>(Uj + down + c)) * q + load<T>(sr + k) * Vk);
            });
        }
    }

    // y_j = l_j (sc Gc_j + sr Gr_j + V_j) - (Dc Gc_j + Dr Gr_j)
    //       + beta (Dc (nc b) + Dr (nr b) - l_j g b), for row r.
    void output(std::size_t r, double* y) const {
        const std::size_t row = r * cols;
        const std::size_t up = row_above(r);
        const std::size_t down = row_below(r);
        for (std::size_t j = 0; j < K; ++j) {
            const double lj = lambda[j];
            const double* Vj = V + j * N;
            const double* Gcj = Gc + j * N;
            const double* Grj = Gr + j * N;
            double* yj = y + j * N;
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const std::size_t k = row + c;
                // The same for every mode; recomputing it from rows in cache
                // is cheaper than another pass over a per-cell field.
                const T D = ((load<T>(bc + row + cn) - load<T>(bc + row + cp)) +
                             (load<T>(bd + up + c) - load<T>(bd + down + c))) * q;
                const T e1 = ((load<T>(Gcj + k) * load<T>(sc + k) +
                               load<T>(Grj + k) * load<T>(sr + k)) + load<T>(Vj + k)) * lj;
                const T e2 = ((load<T>(Gcj + row + cn) - load<T>(Gcj + row + cp)) +
                              (load<T>(Grj + up + c) - load<T>(Grj + down + c))) * q;
                const T e3 = (D - (lj * load<T>(b + k)) * load<T>(g + k)) * beta;
                store(yj + k, (e1 - e2) + e3);
            });
        }
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void modal_apply(
    int n_modes, int n_rows, int n_cols, double cell_size, double boundary_weight,
    const double* modal_metric, const double* inverse_scale, const double* slope_col,
    const double* slope_row, const double* normal_col, const double* normal_row,
    const double* area_factor, const double* x, double* mixed, double* mixed_scaled,
    double* flux_col, double* flux_row, double* surface_value, double* surface_derivative,
    double* boundary_residual, double* boundary_col, double* boundary_row, double* y) {
    const std::size_t rows = static_cast<std::size_t>(n_rows);
    const std::size_t cols = static_cast<std::size_t>(n_cols);
    const Operator op{static_cast<std::size_t>(n_modes), rows, cols, rows * cols,
                      1.0 / (cell_size + cell_size), boundary_weight,
                      modal_metric, inverse_scale, slope_col, slope_row, normal_col,
                      normal_row, area_factor, mixed, mixed_scaled, flux_col, flux_row,
                      surface_value, surface_derivative, boundary_residual, boundary_col,
                      boundary_row};

    if (op.K == 0) {
        // No mode to start the sums: the summed fields are plain zeros.
        if (op.N > 0) {
            std::memset(surface_value, 0, op.N * sizeof(double));
            std::memset(surface_derivative, 0, op.N * sizeof(double));
        }
    } else {
        op.mix(x);
    }
    if (rows == 0 || cols == 0) return;

    // Row r of the output needs the residuals and fluxes of rows r - 1, r
    // and r + 1 (periodically). Computing them one row ahead of the output
    // reads them back while they are still in cache.
    op.surface_and_fluxes(rows - 1);
    if (rows > 1) op.surface_and_fluxes(0);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r + 1 < rows - 1) op.surface_and_fluxes(r + 1);
        op.output(r, y);
    }
}
