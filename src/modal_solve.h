// The solve path of the modal solver: conjugate gradients on the background
// wind's right-hand side, the check of the true residual, and the sampling
// of the solution into the result list.
#ifndef PELMAROK_MODAL_SOLVE_H
#define PELMAROK_MODAL_SOLVE_H

#include <Rcpp.h>
#include <vector>
#include "modal_solver.h"

// The background wind and where and how the solution is sampled.
struct ModalSampling {
    double wind_col;          // along increasing column, at reference_height
    double wind_row;          // along increasing row, at reference_height
    double sample_height;     // height above terrain of the point sample
    double roughness_length;  // of the logarithmic wind profile
    double reference_height;  // where the profile factor is 1
    double sample_row;        // fractional, 0-based
    double sample_col;
};

Rcpp::List solve(ModalSolver& solver, double wind_col, double wind_row, double tolerance,
                 int max_iterations, double sample_height, double roughness_length,
                 double reference_height, double sample_row, double sample_col,
                 Rcpp::Nullable<Rcpp::NumericMatrix> targets);

// The result list of a finished solve: the point sample with the surface
// diagnostics when targets is NULL, the wind at every target otherwise.
Rcpp::List sample_solution(ModalSolver& solver, const double* x,
                           int iterations, double relative_residual,
                           const ModalSampling& sampling,
                           Rcpp::Nullable<Rcpp::NumericMatrix> targets);

#endif
