// Wind application: four basis wind fields combined with four weights into
// (u, v) per point, optionally through a 2x2 transfer matrix, optionally
// scaled by a factor interpolated between equal direction sectors.
#include <Rcpp.h>
#include <cmath>
#include "finite.h"
#include "workers.h"

namespace {

const double pi = 3.141592653589793;

// Factor of the direction (u, v) comes from, linearly interpolated between
// the starts of m equal sectors (sector k starts at k * 360 / m degrees,
// clockwise from +v) and wrapping from the last sector to the first.
double sector_factor(double u, double v, const double* factors, R_xlen_t m) {
    double d = std::atan2(-u, -v) * 180.0 / pi;
    if (d < 0) d = d + 360.0;
    const double x = static_cast<double>(m) * d / 360.0;
    const R_xlen_t k = static_cast<R_xlen_t>(std::floor(x));
    const R_xlen_t lo = k % m;
    const double frac = x - static_cast<double>(k);
    const R_xlen_t hi = (lo + 1) % m;
    return frac * factors[hi] + (1.0 - frac) * factors[lo];
}

}  // namespace

Rcpp::NumericVector wind_apply_native(Rcpp::NumericMatrix u_basis,
                                      Rcpp::NumericMatrix v_basis,
                                      Rcpp::NumericVector weights,
                                      Rcpp::NumericVector transfer_matrix,
                                      Rcpp::NumericVector surface_factors,
                                      int mode) {
    if (u_basis.ncol() != 4 || u_basis.nrow() != v_basis.nrow() || v_basis.ncol() != 4 ||
        weights.size() != 4 || transfer_matrix.size() != 4 || surface_factors.size() < 1 ||
        mode < 0 || mode > 3) {
        Rcpp::stop("Invalid application shape or mode");
    }
    for (R_xlen_t j = 0; j < 4; ++j) {
        if (!is_finite(weights[j])) Rcpp::stop("Non-finite weights");
    }
    for (R_xlen_t j = 0; j < 4; ++j) {
        if (!is_finite(transfer_matrix[j])) Rcpp::stop("Non-finite transfer matrix");
    }
    const R_xlen_t m = surface_factors.size();
    for (R_xlen_t k = 0; k < m; ++k) {
        const double f = surface_factors[k];
        if (!is_finite(f) || f < 0) Rcpp::stop("Invalid surface factors");
    }

    const R_xlen_t n = u_basis.nrow();
    Rcpp::NumericVector speed(n);
    const double* a = u_basis.begin();
    const double* b = v_basis.begin();
    const double* w = weights.begin();
    const double* t = transfer_matrix.begin();
    const double* factors = surface_factors.begin();
    const bool transfer = (mode == 1 || mode == 2);
    const bool sectors = (mode == 2 || mode == 3);

    for (R_xlen_t i = 0; i < n; ++i) {
        double u = 0.0;
        double v = 0.0;
        for (R_xlen_t j = 0; j < 4; ++j) {
            u = u + a[i + j * n] * w[j];
            v = v + b[i + j * n] * w[j];
        }
        if (!is_finite(u) || !is_finite(v)) {
            speed[i] = R_NaReal;
            continue;
        }
        // Overflow past this point is stored as the arithmetic gives it.
        double s = transfer ? std::hypot(t[0] * u + t[1] * v, t[2] * u + t[3] * v)
                            : std::hypot(u, v);
        // The direction is always that of the untransformed vector.
        if (sectors) s = s * sector_factor(u, v, factors, m);
        speed[i] = s;
    }
    return speed;
}
