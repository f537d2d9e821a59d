// Solving the modal system for one background wind. The wind climbing the
// terrain slopes forces every mode in proportion to its forcing coefficient;
// preconditioned conjugate gradients solve for the modal coefficients; the
// residual recomputed from the solution decides whether the solve counts.
#include "modal_solve.h"

#include <cmath>
#include <cstdio>
#include <string>
#include "finite.h"
#include "modal_cg.h"

namespace {

void check_user_interrupt(void*) {
    R_CheckUserInterrupt();
}

// R_CheckUserInterrupt unwinds when an interrupt is pending; running it in
// its own top-level context turns that unwind into a return value.
bool user_interrupt_pending() {
    return R_ToplevelExec(check_user_interrupt, nullptr) == FALSE;
}

}  // namespace

Rcpp::List solve(ModalSolver& solver, double wind_col, double wind_row, double tolerance,
                 int max_iterations, double sample_height, double roughness_length,
                 double reference_height, double sample_row, double sample_col,
                 Rcpp::Nullable<Rcpp::NumericMatrix> targets) {
    const std::size_t K = static_cast<std::size_t>(solver.n_modes);
    const std::size_t N = static_cast<std::size_t>(solver.n_cells);
    CgVectors v(static_cast<std::size_t>(solver.n_unknowns));

    double bb = 0.0;
    for (std::size_t m = 0; m < K; ++m) {
        const double f = solver.forcing[m];
        double* rhs = v.rhs.data() + m * N;
        for (std::size_t i = 0; i < N; ++i) {
            const double value =
                (solver.slope_col[i] * wind_col + solver.slope_row[i] * wind_row) * (-f);
            rhs[i] = value;
            bb += value * value;
        }
    }
    // Finite terrain can still give slopes whose products overflow. A NaN
    // norm would skip the iteration and pass the final check as a zero
    // solution, so it is refused here, as is an infinite one.
    if (!is_finite(bb)) Rcpp::stop("Non-finite right-hand side");
    std::copy(v.rhs.begin(), v.rhs.end(), v.r.begin());

    int iterations = 0;
    if (bb > 0) {
        const ModalSolver::SpectralLayout layout = solver.spectral_layout();
        const CgOutcome outcome = conjugate_gradient(
            v, bb, tolerance, max_iterations,
            [&solver](const double* in, double* out) { solver.apply(in, out); },
            [&solver, &layout](const double* in, double* out) {
                solver.precondition(layout, in, out);
            },
            user_interrupt_pending);
        if (outcome.status == CgStatus::non_positive_curvature) {
            Rcpp::stop("Non-positive CG curvature");
        }
        if (outcome.status == CgStatus::interrupted) {
            throw Rcpp::internal::InterruptedException();
        }
        iterations = outcome.iterations;
    }

    solver.apply(v.x.data(), v.q.data());
    double d = 0.0;
    const std::size_t n = v.q.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double e = v.q[i] - v.rhs[i];
        d += e * e;
    }
    const double relative_residual = bb > 0 ? std::sqrt(d / bb) : 0.0;
    // Written so that a residual that is not a number fails too.
    if (!(relative_residual <= 1.01 * tolerance)) {
        char message[96];
        std::snprintf(message, sizeof message, "Actual residual %.6g exceeds tolerance",
                      relative_residual);
        Rcpp::stop(std::string(message));
    }

    const ModalSampling sampling{wind_col,         wind_row,   sample_height, roughness_length,
                                 reference_height, sample_row, sample_col};
    return sample_solution(solver, v.x, iterations, relative_residual, sampling, targets);
}
