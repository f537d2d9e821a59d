// The workers behind the registered .Call routines. Each validates its
// arguments, computes, and returns one R object; errors are raised with
// Rcpp::stop and a fixed sentence.
#ifndef PELMAROK_WORKERS_H
#define PELMAROK_WORKERS_H

#include <Rcpp.h>

// Returns a List that the wrapper passes to R as it is. The direction set is given either by n_dir
// or by the optional directions vector.
Rcpp::List memory_rose_native(Rcpp::NumericMatrix roughness, double x0, double y0,
                              double dx, double dy, double target_x, double target_y,
                              double z0_ref, double height, double blend_height,
                              double max_fetch, int n_dir,
                              Rcpp::Nullable<Rcpp::NumericVector> directions,
                              bool use_boundary, double z0_off_map, double boundary_x,
                              double z0_beyond_boundary);

// Returns one speed per row of u_basis. Both bases need four columns and equal row counts, and
// mode 0 to 3 selects plain, transfer, transfer with sectors, or sectors only. A row whose
// combined vector is not finite gets NA.
Rcpp::NumericVector wind_apply_native(Rcpp::NumericMatrix u_basis,
                                      Rcpp::NumericMatrix v_basis,
                                      Rcpp::NumericVector weights,
                                      Rcpp::NumericVector transfer_matrix,
                                      Rcpp::NumericVector surface_factors,
                                      int mode);

// The default for baseline_only lives only in this declaration, because C++ forbids repeating a
// default argument in the definition. The registration wrappers always pass it explicitly.
Rcpp::List modal_native(Rcpp::NumericVector terrain, int n_rows, int n_cols, double cell_size,
                        Rcpp::NumericVector inverse_scale, Rcpp::NumericVector modal_metric,
                        Rcpp::NumericVector preconditioner,
                        Rcpp::NumericVector preconditioner_eigenvalues,
                        Rcpp::NumericVector forcing, double boundary_weight, double wind_col,
                        double wind_row, double sample_height, double roughness_length,
                        double reference_height, double sample_row, double sample_col,
                        double tolerance, int max_iterations,
                        Rcpp::Nullable<Rcpp::NumericVector> test_vector,
                        Rcpp::Nullable<Rcpp::NumericMatrix> targets,
                        bool baseline_only = false);

#endif
