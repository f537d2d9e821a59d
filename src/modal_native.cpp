// Entry of the modal flow solver: checks every argument in a fixed order,
// builds the solver for this call, then either solves for the background
// wind or, given a test vector, applies the operator and the preconditioner
// to it once. The solver is a local object, so it is released on every way
// out, error or not.
#include <Rcpp.h>
#include <climits>
#include <cstdint>
#include "finite.h"
#include "modal_solve.h"
#include "modal_solver.h"
#include "workers.h"

namespace {

bool all_finite(const Rcpp::NumericVector& v) {
    const R_xlen_t n = v.size();
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!is_finite(v[i])) return false;
    }
    return true;
}

bool all_finite_and_positive(const Rcpp::NumericVector& v) {
    const R_xlen_t n = v.size();
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!is_finite(v[i]) || v[i] <= 0) return false;
    }
    return true;
}

// Shapes and limits. NaN scalars pass these ordinary comparisons and are
// caught by the finiteness check that follows. Sizes whose mode count
// squared or half-spectrum count do not fit an int are refused here too.
bool valid_shape(const Rcpp::NumericVector& terrain, int n_rows, int n_cols, double cell_size,
                 R_xlen_t n_modes, const Rcpp::NumericVector& modal_metric,
                 const Rcpp::NumericVector& preconditioner,
                 const Rcpp::NumericVector& preconditioner_eigenvalues,
                 const Rcpp::NumericVector& forcing, double sample_row, double sample_col,
                 double tolerance, int max_iterations) {
    if (n_rows <= 2 || n_cols <= 2) return false;
    if (static_cast<double>(terrain.size()) !=
        static_cast<double>(n_rows) * static_cast<double>(n_cols)) {
        return false;
    }
    if (n_modes <= 0 || n_modes > INT_MAX) return false;
    const std::uint64_t K = static_cast<std::uint64_t>(n_modes);
    if (K * K > static_cast<std::uint64_t>(INT_MAX) ||
        half_spectrum_size(static_cast<int>(n_modes), n_rows, n_cols) >
            static_cast<std::uint64_t>(INT_MAX)) {
        return false;
    }
    const R_xlen_t KK = static_cast<R_xlen_t>(K * K);
    if (modal_metric.size() != KK || preconditioner.size() != KK ||
        preconditioner_eigenvalues.size() != n_modes || forcing.size() != n_modes) {
        return false;
    }
    if (sample_row < 0 || sample_row >= n_rows || sample_col < 0 || sample_col >= n_cols) {
        return false;
    }
    return !(cell_size <= 0 || tolerance <= 0 || max_iterations <= 0);
}

}  // namespace

Rcpp::List modal_native(Rcpp::NumericVector terrain, int n_rows, int n_cols, double cell_size,
                        Rcpp::NumericVector inverse_scale, Rcpp::NumericVector modal_metric,
                        Rcpp::NumericVector preconditioner,
                        Rcpp::NumericVector preconditioner_eigenvalues,
                        Rcpp::NumericVector forcing, double boundary_weight, double wind_col,
                        double wind_row, double sample_height, double roughness_length,
                        double reference_height, double sample_row, double sample_col,
                        double tolerance, int max_iterations,
                        Rcpp::Nullable<Rcpp::NumericVector> test_vector,
                        Rcpp::Nullable<Rcpp::NumericMatrix> targets, bool baseline_only) {
    const R_xlen_t n_modes = inverse_scale.size();
    if (!valid_shape(terrain, n_rows, n_cols, cell_size, n_modes, modal_metric, preconditioner,
                     preconditioner_eigenvalues, forcing, sample_row, sample_col, tolerance,
                     max_iterations)) {
        Rcpp::stop("Invalid shape or solver arguments");
    }
    if (!all_finite(terrain)) Rcpp::stop("Non-finite terrain");
    const double scalars[] = {cell_size,        boundary_weight,  wind_col,   wind_row,
                              sample_height,    roughness_length, reference_height,
                              sample_row,       sample_col,       tolerance};
    for (double value : scalars) {
        if (!is_finite(value)) Rcpp::stop("Non-finite scalar argument");
    }
    if (boundary_weight < 0 || sample_height <= 0 || roughness_length <= 0 ||
        reference_height <= 0 || sample_row > n_rows - 1 || sample_col > n_cols - 1) {
        Rcpp::stop("Invalid physical or sampling arguments");
    }
    if (!all_finite_and_positive(inverse_scale)) Rcpp::stop("Invalid inverse scale");
    if (!all_finite_and_positive(preconditioner_eigenvalues)) {
        Rcpp::stop("Invalid preconditioner eigenvalue");
    }
    if (!all_finite(modal_metric)) Rcpp::stop("Non-finite modal metric");
    if (!all_finite(preconditioner)) Rcpp::stop("Non-finite preconditioner");
    if (!all_finite(forcing)) Rcpp::stop("Non-finite forcing coefficient");

    const int K = static_cast<int>(n_modes);
    if (test_vector.isNull()) {
        ModalSolver solver(terrain.begin(), K, n_rows, n_cols, cell_size, boundary_weight,
                           modal_metric.begin(), inverse_scale.begin(), preconditioner.begin(),
                           preconditioner_eigenvalues.begin(), forcing.begin(), baseline_only);
        return solve(solver, wind_col, wind_row, tolerance, max_iterations, sample_height,
                     roughness_length, reference_height, sample_row, sample_col, targets);
    }

    // Test mode. The test vector is converted and measured, and the two
    // outputs are allocated, before the solver exists: its arrays are then
    // never alive while R allocates or raises an error of its own.
    Rcpp::NumericVector x = Rcpp::as<Rcpp::NumericVector>(test_vector.get());
    if (static_cast<double>(x.size()) !=
        static_cast<double>(K) * static_cast<double>(n_rows) * static_cast<double>(n_cols)) {
        Rcpp::stop("Test vector size mismatch");
    }
    Rcpp::NumericVector applied(x.size());
    Rcpp::NumericVector preconditioned(x.size());
    {
        ModalSolver solver(terrain.begin(), K, n_rows, n_cols, cell_size, boundary_weight,
                           modal_metric.begin(), inverse_scale.begin(), preconditioner.begin(),
                           preconditioner_eigenvalues.begin(), forcing.begin(), baseline_only);
        solver.apply(x.begin(), applied.begin());
        solver.precondition(x.begin(), preconditioned.begin());
    }
    return Rcpp::List::create(Rcpp::Named("apply") = applied,
                              Rcpp::Named("precondition") = preconditioned);
}
