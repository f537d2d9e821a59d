// Preconditioned conjugate gradients for A x = rhs on one ModalSolver, with
// one seam for the user's interrupt: interrupted() is polled after every
// tenth iteration and returns true when the user asked to stop. Every sum
// starts at 0.0 and adds its terms in increasing index order.
#ifndef PELMAROK_MODAL_CG_H
#define PELMAROK_MODAL_CG_H

#include <algorithm>
#include <cstddef>
#include <vector>
#include "modal_solver.h"

// Four vectors, not five: the preconditioned residual z lives in q. Once
// the solution and residual are updated, q (A p) is not read again until
// the next operator pass overwrites it, and that pass reads every row of z
// (to update p) before it writes the same row of A p, so the two never
// need to exist at once. A fifth vector of K N doubles is the largest
// single saving of memory a call can make.
// q may be made longer than the others (q_size), to hold the
// preconditioner's half spectrum as well (ModalSolver::lend_spectrum()):
// the spectrum is only alive inside a preconditioning, when q's A p is
// already used up, and z is written over it row by row as it is read.
struct CgVectors {
    explicit CgVectors(std::size_t n, std::size_t q_size = 0)
        : x(n), r(n), p(n), q(q_size > n ? q_size : n) {
        std::fill(x.data(), x.data() + n, 0.0);
    }
    // The vectors the sampling does not need, handed back before it
    // allocates its result.
    void release_work() {
        r.release();
        p.release();
        q.release();
    }
    Buffer<double> x;       // solution, from zero
    Buffer<double> r;       // recursively updated residual; the caller sets it to rhs
    Buffer<double> p;       // search direction
    Buffer<double> q;       // A p, and between passes the preconditioned residual z;
                            // after the iteration A x
};

enum class CgStatus { finished, non_positive_curvature, interrupted };

struct CgOutcome {
    CgStatus status;
    int iterations;
};

// Runs at most max_iterations steps from x = 0 and r = rhs (bb = |rhs|^2 > 0
// is the caller's precondition). Stops early when the updated residual
// satisfies |r|^2 <= tolerance^2 |rhs|^2. "finished" says nothing about
// convergence: the caller judges the true residual.
//
// The first preconditioned residual is written straight into p, which is
// the first search direction. Every later direction p gamma + z is formed
// by the operator as it reads p for the next step, which saves a pass; a
// direction that no step reads is never formed.
template <class Interrupted>
CgOutcome conjugate_gradient(ModalSolver& solver, CgVectors& v, double bb, double tolerance,
                             int max_iterations, Interrupted&& interrupted) {
    const std::size_t n = v.x.size();
    const ModalKernels& kernels = solver.kernels;
    double* x = v.x.data();
    double* r = v.r.data();
    double* p = v.p.data();
    double* q = v.q.data();
    double* z = q;  // see CgVectors

    solver.precondition(r, p);
    double rz = kernels.dot(r, p, n);
    double rr = bb;
    const double threshold = (tolerance * tolerance) * bb;
    bool pending_update = false;
    double gamma = 0.0;

    int count = 0;
    while (count < max_iterations) {
        if (pending_update) {
            solver.update_and_apply(p, z, gamma, q);
        } else {
            solver.apply(p, q);
        }
        const double pq = kernels.dot(p, q, n);
        if (!(pq > 0) && rr > 0) return {CgStatus::non_positive_curvature, count};
        const double alpha = rz / pq;
        rr = kernels.update_solution(x, r, p, q, alpha, n);
        ++count;
        if (count % 10 == 0 && interrupted()) return {CgStatus::interrupted, count};
        if (threshold >= rr) break;
        solver.precondition(r, z);
        const double rz_new = kernels.dot(r, z, n);
        gamma = rz_new / rz;
        pending_update = true;
        rz = rz_new;
    }
    return {CgStatus::finished, count};
}

#endif
