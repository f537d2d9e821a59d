// Timing harness for the modal benchmark: drives the installed package's
// solver object directly (this file is linked against pelmarok.so), so the
// operator and the preconditioner are timed without construction, and
// measures the two parts of the performance floor: the FFT round trip of
// K fields and the memory bandwidth of streaming a large vector.
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>
#include <chrono>
#include <cstring>
#include <pocketfft_hdronly.h>
#include "modal_cg.h"
#include "modal_solver.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The fastest of `reps` runs: the least disturbed by the machine's other
// work.
template <class F>
double fastest(int reps, F f) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const auto start = clock_type::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector harness_solver_times(Rcpp::NumericVector terrain, int n_rows, int n_cols,
                                         double cell_size, Rcpp::List setup, int reps) {
    Rcpp::NumericVector inverse_scale = setup["inverse_scale"];
    Rcpp::NumericVector metric = setup["modal_metric"];
    Rcpp::NumericVector preconditioner = setup["preconditioner"];
    Rcpp::NumericVector eigenvalues = setup["preconditioner_eigenvalues"];
    Rcpp::NumericVector forcing = setup["forcing"];
    const double boundary_weight = Rcpp::as<double>(setup["boundary_weight"]);
    const int K = inverse_scale.size();

    const auto start = clock_type::now();
    ModalSolver solver(terrain.begin(), K, n_rows, n_cols, cell_size, boundary_weight,
                       metric.begin(), inverse_scale.begin(), preconditioner.begin(),
                       eigenvalues.begin(), forcing.begin());
    const double construction = seconds_since(start);

    const std::size_t n = static_cast<std::size_t>(solver.n_unknowns);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.001 * static_cast<double>(i));
    const double apply = fastest(reps, [&] { solver.apply(x.data(), y.data()); });
    std::vector<double> work(n);
    const double precondition =
        fastest(reps, [&] { solver.precondition(x.data(), y.data()); });

    // The conjugate-gradient loop of the package on a fixed right-hand
    // side, with a tolerance it cannot reach, so that a run does exactly the
    // steps it is allowed; the difference of a long and a short run leaves
    // the cost of the steps alone.
    CgVectors v(n);
    std::vector<double> rhs(n);
    double bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        rhs[i] = std::cos(0.0007 * static_cast<double>(i));
        bb += rhs[i] * rhs[i];
    }
    auto run = [&](int steps) {
        return fastest(std::max(1, reps / 3), [&] {
            std::fill(v.x.data(), v.x.data() + n, 0.0);
            std::copy(rhs.begin(), rhs.end(), v.r.data());
            conjugate_gradient(solver, v, bb, 1e-300, steps, [] { return false; });
        });
    };
    const int short_run = 2, long_run = 12;
    const double cg = (run(long_run) - run(short_run)) / (long_run - short_run);
    return Rcpp::NumericVector::create(Rcpp::Named("construction") = construction,
                                       Rcpp::Named("apply") = apply,
                                       Rcpp::Named("precondition") = precondition,
                                       Rcpp::Named("cg_iteration") = cg);
}

// One forward and one backward two-dimensional real FFT of K fields, with
// the preconditioner's layout and nothing else.
// [[Rcpp::export]]
double harness_fft_round_trip(int n_modes, int n_rows, int n_cols, int reps) {
    const std::size_t K = n_modes, rows = n_rows, cols = n_cols, half = cols / 2 + 1;
    const std::size_t N = rows * cols;
    std::vector<double> in(K * N), out(K * N);
    std::vector<std::complex<double>> spectrum(K * rows * half);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.37 * static_cast<double>(i));
    const pocketfft::shape_t shape{K, rows, cols}, axes{1, 2};
    const pocketfft::stride_t real{static_cast<std::ptrdiff_t>(N * sizeof(double)),
                                   static_cast<std::ptrdiff_t>(cols * sizeof(double)),
                                   sizeof(double)};
    const pocketfft::stride_t complex{
        static_cast<std::ptrdiff_t>(rows * half * sizeof(std::complex<double>)),
        static_cast<std::ptrdiff_t>(half * sizeof(std::complex<double>)),
        sizeof(std::complex<double>)};
    return fastest(reps, [&] {
        pocketfft::detail::r2c(shape, real, complex, axes, true, in.data(), spectrum.data(), 1.0,
                               std::size_t(1));
        pocketfft::detail::c2r(shape, complex, real, axes, false, spectrum.data(), out.data(),
                               1.0 / static_cast<double>(N), std::size_t(1));
    });
}

// Streaming bandwidth in bytes per second: the best of a copy (one read and
// one write stream) and a scaled add (two reads, one write), counting the
// bytes the loop reads and writes.
// [[Rcpp::export]]
Rcpp::NumericVector harness_bandwidth(double n_doubles, int reps) {
    const std::size_t n = static_cast<std::size_t>(n_doubles);
    std::vector<double> a(n, 1.0), b(n, 2.0), c(n, 3.0);
    const double copy = fastest(reps, [&] { std::memcpy(a.data(), b.data(), n * sizeof(double)); });
    const double triad = fastest(reps, [&] {
        double* pa = a.data();
        const double* pb = b.data();
        const double* pc = c.data();
        for (std::size_t i = 0; i < n; ++i) pa[i] = pb[i] + 0.5 * pc[i];
    });
    const double bytes = static_cast<double>(n * sizeof(double));
    return Rcpp::NumericVector::create(Rcpp::Named("copy") = 2 * bytes / copy,
                                       Rcpp::Named("triad") = 3 * bytes / triad,
                                       Rcpp::Named("check") = a[n / 2]);
}
