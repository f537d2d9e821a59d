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

namespace {

// Cells mixed together, so that the K source fields and the K target fields
// of one block stay in cache while all K x K mode pairs are formed.
const std::size_t mixing_block = 1024;

void clear(double* a, std::size_t n) {
    if (n > 0) std::memset(a, 0, n * sizeof(double));
}

// Calls visit(c, previous column, next column) for every column of a row in
// increasing order. Only the first and the last column wrap; in between the
// neighbours are plain offsets.
template <class Visit>
inline void for_each_column(std::size_t n_cols, Visit visit) {
    const std::size_t last = n_cols - 1;
    visit(std::size_t(0), last, n_cols > 1 ? std::size_t(1) : std::size_t(0));
    for (std::size_t c = 1; c < last; ++c) visit(c, c - 1, c + 1);
    if (last > 0) visit(last, last - 1, std::size_t(0));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void modal_apply(
    int n_modes, int n_rows, int n_cols, double cell_size, double boundary_weight,
    const double* modal_metric, const double* inverse_scale, const double* slope_col,
    const double* slope_row, const double* normal_col, const double* normal_row,
    const double* area_factor, const double* x, double* mixed, double* mixed_scaled,
    double* flux_col, double* flux_row, double* surface_value, double* surface_derivative,
    double* boundary_residual, double* boundary_col, double* boundary_row, double* y) {
    const std::size_t K = static_cast<std::size_t>(n_modes);
    const std::size_t rows = static_cast<std::size_t>(n_rows);
    const std::size_t cols = static_cast<std::size_t>(n_cols);
    const std::size_t N = rows * cols;
    const double beta = boundary_weight;

    clear(mixed, K * N);
    clear(mixed_scaled, K * N);
    clear(surface_value, N);
    clear(surface_derivative, N);

    // S = sum_a x_a, L = sum_a l_a x_a, U_j = sum_a M(a, j) x_a and
    // V_j = sum_a M(a, j) l_a x_a, each summed in increasing source mode.
    double* S = surface_value;
    double* L = surface_derivative;
    for (std::size_t start = 0; start < N; start += mixing_block) {
        const std::size_t end = std::min(start + mixing_block, N);
        for (std::size_t a = 0; a < K; ++a) {
            const double* xa = x + a * N;
            const double la = inverse_scale[a];
            for (std::size_t i = start; i < end; ++i) {
                S[i] += xa[i];
                L[i] = xa[i] * la + L[i];
            }
            for (std::size_t j = 0; j < K; ++j) {
                const double p = modal_metric[a + j * K];
                const double w = la * p;
                double* U = mixed + j * N;
                double* V = mixed_scaled + j * N;
                for (std::size_t i = start; i < end; ++i) {
                    U[i] = xa[i] * p + U[i];
                    V[i] = xa[i] * w + V[i];
                }
            }
        }
    }
    if (rows == 0 || cols == 0) return;

    const double q = 1.0 / (cell_size + cell_size);
    double* b = boundary_residual;
    double* bc = boundary_col;
    double* bd = boundary_row;

    // Surface residual b and the metric-weighted fluxes G_j.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = r * cols;
        const std::size_t up = (r + 1 == rows ? 0 : r + 1) * cols;
        const std::size_t down = (r == 0 ? rows - 1 : r - 1) * cols;
        for_each_column(cols, [&](std::size_t c, std::size_t cp, std::size_t cn) {
            const std::size_t k = row + c;
            const double nc = normal_col[k];
            const double nr = normal_row[k];
            double t1 = (S[row + cn] - S[row + cp]) * (-nc);
            t1 = t1 * q;
            double t2 = (S[up + c] - S[down + c]) * nr;
            t2 = t2 * q;
            const double bk = (t1 - t2) - area_factor[k] * L[k];
            b[k] = bk;
            bc[k] = bk * nc;
            bd[k] = bk * nr;
        });
        for (std::size_t j = 0; j < K; ++j) {
            const double* U = mixed + j * N;
            const double* V = mixed_scaled + j * N;
            double* Gc = flux_col + j * N;
            double* Gr = flux_row + j * N;
            for_each_column(cols, [&](std::size_t c, std::size_t cp, std::size_t cn) {
                const std::size_t k = row + c;
                Gc[k] = (U[row + cn] - U[row + cp]) * q + slope_col[k] * V[k];
                Gr[k] = (U[up + c] - U[down + c]) * q + slope_row[k] * V[k];
            });
        }
    }

    // y_j = l_j (sc Gc_j + sr Gr_j + V_j) - (Dc Gc_j + Dr Gr_j)
    //       + beta (Dc (nc b) + Dr (nr b) - l_j g b).
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = r * cols;
        const std::size_t up = (r + 1 == rows ? 0 : r + 1) * cols;
        const std::size_t down = (r == 0 ? rows - 1 : r - 1) * cols;
        for (std::size_t j = 0; j < K; ++j) {
            const double lj = inverse_scale[j];
            const double* V = mixed_scaled + j * N;
            const double* Gc = flux_col + j * N;
            const double* Gr = flux_row + j * N;
            double* yj = y + j * N;
            for_each_column(cols, [&](std::size_t c, std::size_t cp, std::size_t cn) {
                const std::size_t k = row + c;
                // The divergence of the normal-weighted residual is the same
                // for every mode; recomputing it from cached rows is cheaper
                // than another pass over a per-cell field.
                const double D =
                    ((bc[row + cn] - bc[row + cp]) + (bd[up + c] - bd[down + c])) * q;
                const double e1 =
                    ((Gc[k] * slope_col[k] + Gr[k] * slope_row[k]) + V[k]) * lj;
                const double e2 =
                    ((Gc[row + cn] - Gc[row + cp]) + (Gr[up + c] - Gr[down + c])) * q;
                const double e3 = (D - (lj * b[k]) * area_factor[k]) * beta;
                yj[k] = (e1 - e2) + e3;
            });
        }
    }
}
