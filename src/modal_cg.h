// Preconditioned conjugate gradients for A x = rhs, written against three
// small seams so that the loop knows nothing of R:
//   apply(in, out)          out := A in
//   precondition(in, out)   out := M^-1 in
//   interrupted()           true when the user asked to stop; polled after
//                           every tenth iteration
// Every sum starts at 0.0 and adds its terms in increasing index order.
#ifndef PELMAROK_MODAL_CG_H
#define PELMAROK_MODAL_CG_H

#include <algorithm>
#include <cstddef>
#include <vector>

struct CgVectors {
    explicit CgVectors(std::size_t n) : rhs(n), x(n), r(n), z(n), p(n), q(n) {}
    std::vector<double> rhs;  // right-hand side
    std::vector<double> x;    // solution, from zero
    std::vector<double> r;    // recursively updated residual
    std::vector<double> z;    // preconditioned residual
    std::vector<double> p;    // search direction
    std::vector<double> q;    // A p; after the iteration A x
};

enum class CgStatus { finished, non_positive_curvature, interrupted };

struct CgOutcome {
    CgStatus status;
    int iterations;
};

inline double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Runs at most max_iterations steps from x = 0 and r = rhs (bb = |rhs|^2 > 0
// is the caller's precondition). Stops early when the updated residual
// satisfies |r|^2 <= tolerance^2 |rhs|^2. "finished" says nothing about
// convergence: the caller judges the true residual.
template <class Apply, class Precondition, class Interrupted>
CgOutcome conjugate_gradient(CgVectors& v, double bb, double tolerance, int max_iterations,
                             Apply&& apply, Precondition&& precondition,
                             Interrupted&& interrupted) {
    const std::size_t n = v.rhs.size();
    double* x = v.x.data();
    double* r = v.r.data();
    double* z = v.z.data();
    double* p = v.p.data();
    double* q = v.q.data();

    precondition(r, z);
    std::copy(v.z.begin(), v.z.end(), v.p.begin());
    double rz = dot(v.r, v.z);
    double rr = bb;
    const double threshold = (tolerance * tolerance) * bb;

    int count = 0;
    while (count < max_iterations) {
        apply(p, q);
        const double pq = dot(v.p, v.q);
        if (!(pq > 0) && rr > 0) return {CgStatus::non_positive_curvature, count};
        const double alpha = rz / pq;
        rr = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = p[i] * alpha + x[i];
            r[i] = r[i] - q[i] * alpha;
            rr += r[i] * r[i];
        }
        ++count;
        if (count % 10 == 0 && interrupted()) return {CgStatus::interrupted, count};
        if (threshold >= rr) break;
        precondition(r, z);
        const double rz_new = dot(v.r, v.z);
        const double gamma = rz_new / rz;
        for (std::size_t i = 0; i < n; ++i) p[i] = p[i] * gamma + z[i];
        rz = rz_new;
    }
    return {CgStatus::finished, count};
}

#endif
