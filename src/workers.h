// The workers behind the registered .Call routines. Each validates its
// arguments, computes, and returns one R object; errors are raised with
// Rcpp::stop and a fixed sentence.
#ifndef PELMAROK_WORKERS_H
#define PELMAROK_WORKERS_H

#include <Rcpp.h>

Rcpp::List memory_rose_native(Rcpp::NumericMatrix roughness, double x0, double y0,
                              double dx, double dy, double target_x, double target_y,
                              double z0_ref, double height, double blend_height,
                              double max_fetch, int n_dir,
                              Rcpp::Nullable<Rcpp::NumericVector> directions,
                              bool use_boundary, double z0_off_map, double boundary_x,
                              double z0_beyond_boundary);

Rcpp::NumericVector wind_apply_native(Rcpp::NumericMatrix u_basis,
                                      Rcpp::NumericMatrix v_basis,
                                      Rcpp::NumericVector weights,
                                      Rcpp::NumericVector transfer_matrix,
                                      Rcpp::NumericVector surface_factors,
                                      int mode);

#endif
