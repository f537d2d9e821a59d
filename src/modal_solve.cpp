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
    CgVectors v(static_cast<std::size_t>(solver.n_unknowns), solver.spectrum_doubles());
    solver.lend_spectrum(v.q.data());

    // The right-hand side goes straight into the residual: the wind's climb
    // over the slopes is formed in the last mode's part of it, and every
    // mode's part scales it by its forcing, the last in place. The final
    // check forms the climb again rather than keeping a copy.
    double* climb = v.r.data() + (K - 1) * N;
    solver.climb(wind_col, wind_row, climb);
    const double bb = solver.kernels.right_hand_side(climb, solver.forcing.data(), K, N,
                                                     v.r.data());
    // Finite terrain can still give slopes whose products overflow. A NaN
    // norm would skip the iteration and pass the final check as a zero
    // solution, so it is refused here, as is an infinite one.
    if (!is_finite(bb)) Rcpp::stop("Non-finite right-hand side");

    int iterations = 0;
    if (bb > 0) {
        const CgOutcome outcome = conjugate_gradient(solver, v, bb, tolerance, max_iterations,
                                                     user_interrupt_pending);
        if (outcome.status == CgStatus::non_positive_curvature) {
            Rcpp::stop("Non-positive CG curvature");
        }
        if (outcome.status == CgStatus::interrupted) {
            throw Rcpp::internal::InterruptedException();
        }
        iterations = outcome.iterations;
    }

    // The search direction is not needed any more: its memory holds the
    // climb.
    solver.apply(v.x.data(), v.q.data());
    solver.climb(wind_col, wind_row, v.p.data());
    const double d = solver.kernels.residual_squares(v.p.data(), solver.forcing.data(), K, N,
                                                     v.q.data());
    const double relative_residual = bb > 0 ? std::sqrt(d / bb) : 0.0;
    // Written so that a residual that is not a number fails too.
    if (!(relative_residual <= 1.01 * tolerance)) {
        char message[96];
        std::snprintf(message, sizeof message, "Actual residual %.6g exceeds tolerance",
                      relative_residual);
        Rcpp::stop(std::string(message));
    }

    // Only the solution is sampled: the rest of the solve's memory goes back
    // before the result is allocated.
    v.release_work();
    solver.release_spectrum();

    const ModalSampling sampling{wind_col,         wind_row,   sample_height, roughness_length,
                                 reference_height, sample_row, sample_col};
    return sample_solution(solver, v.x.data(), iterations, relative_residual, sampling, targets);
}
