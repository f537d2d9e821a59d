// The workers behind the registered .Call routines. Each validates its
// arguments, computes, and returns one R object; errors are raised with
// Rcpp::stop and a fixed sentence.
#ifndef PELMAROK_WORKERS_H
#define PELMAROK_WORKERS_H

#include <Rcpp.h>

Rcpp::NumericVector wind_apply_native(Rcpp::NumericMatrix u_basis,
                                      Rcpp::NumericMatrix v_basis,
                                      Rcpp::NumericVector weights,
                                      Rcpp::NumericVector transfer_matrix,
                                      Rcpp::NumericVector surface_factors,
                                      int mode);

#endif
