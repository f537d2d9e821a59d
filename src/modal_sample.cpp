// Turning the modal solution into wind. The flow potential is
// phi = sum_m x_m exp(-l_m h) at height h above the terrain; its horizontal
// derivatives at constant elevation pick up the terrain slope, and the wind
// is the background wind, scaled by a logarithmic profile, plus grad phi.
#include "modal_solve.h"

#include <algorithm>
#include <cmath>
#include "finite.h"

namespace {

struct Wind {
    double u;  // along increasing column
    double v;  // along increasing row
    double w;  // vertical
};

// Reads the modal solution around one cell, with periodic neighbours.
class ModalField {
public:
    ModalField(const ModalSolver& solver, const double* x)
        : s_(solver), x_(x), N_(static_cast<std::size_t>(solver.n_cells)),
          two_h_(solver.cell_size + solver.cell_size) {}

    // Wind at cell (r, c) for a height whose profile factor is F and whose
    // mode decays are E[a] = exp(-l_a h).
    Wind cell_wind(int r, int c, double F, const double* E, double wind_col,
                   double wind_row) const {
        Wind out{wind_col * F, F * wind_row, 0.0};
        const Cell at = cell(r, c);
        const double slope_col = s_.slope_col_at(static_cast<std::size_t>(r),
                                                 static_cast<std::size_t>(c));
        const double slope_row = s_.slope_row_at(static_cast<std::size_t>(r),
                                                 static_cast<std::size_t>(c));
        for (int a = 0; a < s_.n_modes; ++a) {
            const Derivatives d = derivatives(a, at);
            out.u = out.u + ((slope_col * d.ncoef) + d.dc) * E[a];
            out.v = out.v + ((slope_row * d.ncoef) + d.dr) * E[a];
            out.w = out.w - d.ncoef * E[a];
        }
        return out;
    }

private:
    struct Cell {
        std::size_t k, prev_col, next_col, prev_row, next_row;
    };
    struct Derivatives {
        double ncoef, dc, dr;
    };

    Cell cell(int r, int c) const {
        const std::size_t cols = static_cast<std::size_t>(s_.n_cols);
        const std::size_t row = static_cast<std::size_t>(r) * cols;
        const int cp = c == 0 ? s_.n_cols - 1 : c - 1;
        const int cn = c + 1 == s_.n_cols ? 0 : c + 1;
        const int rp = r == 0 ? s_.n_rows - 1 : r - 1;
        const int rn = r + 1 == s_.n_rows ? 0 : r + 1;
        return {row + static_cast<std::size_t>(c), row + static_cast<std::size_t>(cp),
                row + static_cast<std::size_t>(cn),
                static_cast<std::size_t>(rp) * cols + static_cast<std::size_t>(c),
                static_cast<std::size_t>(rn) * cols + static_cast<std::size_t>(c)};
    }

    Derivatives derivatives(int a, const Cell& at) const {
        const double* xa = x_ + static_cast<std::size_t>(a) * N_;
        return {xa[at.k] * s_.inverse_scale[static_cast<std::size_t>(a)],
                (xa[at.next_col] - xa[at.prev_col]) / two_h_,
                (xa[at.next_row] - xa[at.prev_row]) / two_h_};
    }

    const ModalSolver& s_;
    const double* x_;
    std::size_t N_;
    double two_h_;
};

double wind_profile_factor(double h, double roughness_length, double reference_height) {
    return std::log1p(h / roughness_length) / std::log1p(reference_height / roughness_length);
}

// exp(-lambda_a h) of every mode at height h, into E (one value per mode).
void mode_decay(const ModalSolver& solver, double h, std::vector<double>* E) {
    for (std::size_t a = 0; a < E->size(); ++a) {
        (*E)[a] = std::exp((-solver.inverse_scale[a]) * h);
    }
}

// Whether every term of every cell wind is below 1e300 in magnitude: the
// solution, the slopes and the inverse scales at most 1e100, 1 / (2 h) at
// most 1e100, and fewer than 1e4 modes, so that no sum of them overflows.
bool moderate_terms(const ModalSolver& solver, const double* x) {
    const double limit = 1e100;
    if (solver.n_modes >= 10000 || !(0.5 / solver.cell_size <= limit)) return false;
    for (int a = 0; a < solver.n_modes; ++a) {
        if (!(solver.inverse_scale[static_cast<std::size_t>(a)] <= limit)) return false;
    }
    for (std::size_t r = 0; r < static_cast<std::size_t>(solver.n_rows); ++r) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(solver.n_cols); ++c) {
            if (!(std::fabs(solver.slope_col_at(r, c)) <= limit &&
                  std::fabs(solver.slope_row_at(r, c)) <= limit)) {
                return false;
            }
        }
    }
    const std::size_t n = static_cast<std::size_t>(solver.n_unknowns);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(std::fabs(x[i]) <= limit)) return false;
    }
    return true;
}

// Bilinear interpolation corners; clamped at the last row and column.
struct Corners {
    int r0, c0, r1, c1;
    double fr, fc;
};

Corners corners(const ModalSolver& solver, double row, double col) {
    const int r0 = static_cast<int>(std::floor(row));
    const int c0 = static_cast<int>(std::floor(col));
    return {r0, c0, std::min(r0 + 1, solver.n_rows - 1), std::min(c0 + 1, solver.n_cols - 1),
            row - r0, col - c0};
}

// The wind at the sample point is interpolated from its four surrounding
// cells, so only those four cells' winds are formed; the surface residual
// is summed over the whole grid in one pass of the solver's kernels.
Rcpp::List sample_point(ModalSolver& solver, const double* x, int iterations,
                        double relative_residual, const ModalSampling& p) {
    const std::size_t N = static_cast<std::size_t>(solver.n_cells);
    double s = 0.0;
    double bmax = 0.0;
    solver.kernels.surface_residual(solver.operator_problem(), x,
                                    solver.boundary_residual.data(), &s, &bmax);

    const double F = wind_profile_factor(p.sample_height, p.roughness_length, p.reference_height);
    std::vector<double> E(static_cast<std::size_t>(solver.n_modes));
    mode_decay(solver, p.sample_height, &E);
    const ModalField field(solver, x);
    const Corners at = corners(solver, p.sample_row, p.sample_col);
    const Wind w00 = field.cell_wind(at.r0, at.c0, F, E.data(), p.wind_col, p.wind_row);
    const Wind w01 = field.cell_wind(at.r0, at.c1, F, E.data(), p.wind_col, p.wind_row);
    const Wind w10 = field.cell_wind(at.r1, at.c0, F, E.data(), p.wind_col, p.wind_row);
    const Wind w11 = field.cell_wind(at.r1, at.c1, F, E.data(), p.wind_col, p.wind_row);
    auto interpolate = [&](double Wind::*f) {
        return (w00.*f * (1 - at.fc) + w01.*f * at.fc) * (1 - at.fr) +
               (w10.*f * (1 - at.fc) + w11.*f * at.fc) * at.fr;
    };
    Rcpp::NumericVector target = Rcpp::NumericVector::create(
        interpolate(&Wind::u), interpolate(&Wind::v), interpolate(&Wind::w));

    return Rcpp::List::create(
        Rcpp::Named("iterations") = iterations,
        Rcpp::Named("relative_residual") = relative_residual,
        Rcpp::Named("target") = target,
        Rcpp::Named("boundary_rms") = std::sqrt(s / static_cast<double>(N)),
        Rcpp::Named("boundary_max") = bmax);
}

Rcpp::List sample_targets(const ModalSolver& solver, const double* x,
                          int iterations, double relative_residual, const ModalSampling& p,
                          SEXP targets_sexp) {
    Rcpp::NumericMatrix targets = Rcpp::as<Rcpp::NumericMatrix>(targets_sexp);
    const int T = targets.nrow();
    if (targets.ncol() != 3) Rcpp::stop("Targets must contain row, col, height");
    // Every element is written below (or the call fails and the matrix is
    // dropped), so it is not cleared first: on a whole-domain sample that
    // pass over fresh memory costs about as much as the sampling.
    Rcpp::NumericMatrix result(Rcpp::no_init(T, 3));

    const ModalField field(solver, x);
    std::vector<double> E(static_cast<std::size_t>(solver.n_modes));
    const double last_row = solver.n_rows - 1;
    const double last_col = solver.n_cols - 1;
    // A corner of weight exactly 0 adds wind x 0 = +-0, which leaves a sum
    // that started at +0 unchanged, so it need not be formed: provided the
    // corner's wind is finite (an infinite or NaN wind times 0 is NaN). It
    // is whenever the solution, slopes, inverse scales, 1 / (2 h) and the
    // background part are all moderate (each term of a wind below 1e300,
    // fewer than 1e4 terms), which this checks once per call. Grid cells as
    // targets (whole coordinates) then cost one corner instead of four.
    const bool moderate = moderate_terms(solver, x);
    double last_h = 0.0;  // heights are > 0, so the first target computes F and E
    double F = 0.0;
    bool background_moderate = false;
    for (int t = 0; t < T; ++t) {
        const double row = targets(t, 0);
        const double col = targets(t, 1);
        const double h = targets(t, 2);
        if (!(is_finite(row) && is_finite(col) && is_finite(h) && row >= 0 && col >= 0 &&
              row <= last_row && col <= last_col && h > 0)) {
            Rcpp::stop("Invalid batch target");
        }
        // The profile factor and the mode decays depend on the height alone.
        if (h != last_h) {
            F = wind_profile_factor(h, p.roughness_length, p.reference_height);
            mode_decay(solver, h, &E);
            background_moderate = std::fabs(p.wind_col * F) <= 1e300 &&
                                  std::fabs(F * p.wind_row) <= 1e300;
            last_h = h;
        }
        const bool skip_zero = moderate && background_moderate;
        const Corners at = corners(solver, row, col);
        const int corner_row[4] = {at.r0, at.r0, at.r1, at.r1};
        const int corner_col[4] = {at.c0, at.c1, at.c0, at.c1};
        const double weight[4] = {(1 - at.fc) * (1 - at.fr), at.fc * (1 - at.fr),
                                  (1 - at.fc) * at.fr, at.fc * at.fr};
        double u = 0.0, v = 0.0, w = 0.0;
        for (int n = 0; n < 4; ++n) {
            if (skip_zero && weight[n] == 0.0) continue;
            const Wind wind = field.cell_wind(corner_row[n], corner_col[n], F, E.data(),
                                              p.wind_col, p.wind_row);
            u = wind.u * weight[n] + u;
            v = wind.v * weight[n] + v;
            w = weight[n] * wind.w + w;
        }
        result(t, 0) = u;
        result(t, 1) = v;
        result(t, 2) = w;
    }

    return Rcpp::List::create(Rcpp::Named("iterations") = iterations,
                              Rcpp::Named("relative_residual") = relative_residual,
                              Rcpp::Named("targets") = result);
}

}  // namespace

Rcpp::List sample_solution(ModalSolver& solver, const double* x,
                           int iterations, double relative_residual,
                           const ModalSampling& sampling,
                           Rcpp::Nullable<Rcpp::NumericMatrix> targets) {
    if (targets.isNull()) {
        return sample_point(solver, x, iterations, relative_residual, sampling);
    }
    return sample_targets(solver, x, iterations, relative_residual, sampling, targets.get());
}
