// The .Call entry layer: one wrapper per worker in Rcpp's export form, and
// the registration table. A wrapper converts its arguments (in argument
// order, so the first bad argument is the one reported), calls the worker
// and lets BEGIN_RCPP/END_RCPP turn exceptions into R conditions.
#include <Rcpp.h>
#include "workers.h"

// Each of the 17 parameters is one argument from R, and the count must match the 17 registered for
// this name in CallEntries, because R stops a registered .Call whose number of arguments differs
// from the registered one.
RcppExport SEXP _pelmarok_memory_rose_native(SEXP roughnessSEXP, SEXP x0SEXP, SEXP y0SEXP,
                                             SEXP dxSEXP, SEXP dySEXP, SEXP target_xSEXP,
                                             SEXP target_ySEXP, SEXP z0_refSEXP, SEXP heightSEXP,
                                             SEXP blend_heightSEXP, SEXP max_fetchSEXP,
                                             SEXP n_dirSEXP, SEXP directionsSEXP,
                                             SEXP use_boundarySEXP, SEXP z0_off_mapSEXP,
                                             SEXP boundary_xSEXP, SEXP z0_beyond_boundarySEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // Loads R's random-number state for the length of the call and writes it back when this object
    // goes out of scope, so any draws made by the worker move R's own generator forward.
    Rcpp::RNGScope rcpp_rngScope_gen;
    // Fails with an R error unless the argument is a numeric matrix: a plain vector without
    // dimensions is refused here, before any scalar argument is looked at.
    Rcpp::NumericMatrix roughness = Rcpp::as<Rcpp::NumericMatrix>(roughnessSEXP);
    // Each scalar conversion stops with an error unless its argument has exactly one element, so a
    // vector of coordinates is refused rather than cut to its first value.
    double x0 = Rcpp::as<double>(x0SEXP);
    double y0 = Rcpp::as<double>(y0SEXP);
    double dx = Rcpp::as<double>(dxSEXP);
    double dy = Rcpp::as<double>(dySEXP);
    double target_x = Rcpp::as<double>(target_xSEXP);
    double target_y = Rcpp::as<double>(target_ySEXP);
    double z0_ref = Rcpp::as<double>(z0_refSEXP);
    double height = Rcpp::as<double>(heightSEXP);
    double blend_height = Rcpp::as<double>(blend_heightSEXP);
    double max_fetch = Rcpp::as<double>(max_fetchSEXP);
    // The integer conversion also takes a double and truncates it toward zero, so 8.9 arrives as
    // 8.
    int n_dir = Rcpp::as<int>(n_dirSEXP);
    // Nullable keeps the SEXP as given, NULL included, and checks its type only when the worker
    // converts it. A wrong type here is reported after the arguments that follow it, unlike every
    // other argument.
    Rcpp::Nullable<Rcpp::NumericVector> directions(directionsSEXP);
    bool use_boundary = Rcpp::as<bool>(use_boundarySEXP);
    double z0_off_map = Rcpp::as<double>(z0_off_mapSEXP);
    double boundary_x = Rcpp::as<double>(boundary_xSEXP);
    double z0_beyond_boundary = Rcpp::as<double>(z0_beyond_boundarySEXP);
    // The worker runs only after every conversion above has succeeded; wrap hands its List back to
    // R as the result.
    rcpp_result_gen = Rcpp::wrap(memory_rose_native(roughness, x0, y0, dx, dy, target_x, target_y,
                                                    z0_ref, height, blend_height, max_fetch, n_dir,
                                                    directions, use_boundary, z0_off_map,
                                                    boundary_x, z0_beyond_boundary));
    return rcpp_result_gen;
END_RCPP
}

// Six arguments, matching the count registered for this name; the four-column shape checks and the
// mode range 0 to 3 are enforced by the worker, not here.
RcppExport SEXP _pelmarok_wind_apply_native(SEXP u_basisSEXP, SEXP v_basisSEXP,
                                            SEXP weightsSEXP, SEXP transfer_matrixSEXP,
                                            SEXP surface_factorsSEXP, SEXP modeSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::NumericMatrix u_basis = Rcpp::as<Rcpp::NumericMatrix>(u_basisSEXP);
    Rcpp::NumericMatrix v_basis = Rcpp::as<Rcpp::NumericMatrix>(v_basisSEXP);
    Rcpp::NumericVector weights = Rcpp::as<Rcpp::NumericVector>(weightsSEXP);
    Rcpp::NumericVector transfer_matrix = Rcpp::as<Rcpp::NumericVector>(transfer_matrixSEXP);
    Rcpp::NumericVector surface_factors = Rcpp::as<Rcpp::NumericVector>(surface_factorsSEXP);
    // A double mode such as 2.5 is truncated to 2 before the worker's range test sees it.
    int mode = Rcpp::as<int>(modeSEXP);
    rcpp_result_gen = Rcpp::wrap(wind_apply_native(u_basis, v_basis, weights,
                                                   transfer_matrix, surface_factors, mode));
    return rcpp_result_gen;
END_RCPP
}

// The modal routine's conversions and call, with the choice of kernels.
static SEXP modal_entry(SEXP terrainSEXP, SEXP n_rowsSEXP, SEXP n_colsSEXP, SEXP cell_sizeSEXP,
                        SEXP inverse_scaleSEXP, SEXP modal_metricSEXP, SEXP preconditionerSEXP,
                        SEXP preconditioner_eigenvaluesSEXP, SEXP forcingSEXP,
                        SEXP boundary_weightSEXP, SEXP wind_colSEXP, SEXP wind_rowSEXP,
                        SEXP sample_heightSEXP, SEXP roughness_lengthSEXP,
                        SEXP reference_heightSEXP, SEXP sample_rowSEXP, SEXP sample_colSEXP,
                        SEXP toleranceSEXP, SEXP max_iterationsSEXP, SEXP test_vectorSEXP,
                        SEXP targetsSEXP, bool baseline_only) {
// One body serves both exported modal entries. baseline_only is the one argument that does not
// come from R, and it is forwarded unchanged as the worker's last argument.
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::NumericVector terrain = Rcpp::as<Rcpp::NumericVector>(terrainSEXP);
    int n_rows = Rcpp::as<int>(n_rowsSEXP);
    int n_cols = Rcpp::as<int>(n_colsSEXP);
    double cell_size = Rcpp::as<double>(cell_sizeSEXP);
    Rcpp::NumericVector inverse_scale = Rcpp::as<Rcpp::NumericVector>(inverse_scaleSEXP);
    Rcpp::NumericVector modal_metric = Rcpp::as<Rcpp::NumericVector>(modal_metricSEXP);
    Rcpp::NumericVector preconditioner = Rcpp::as<Rcpp::NumericVector>(preconditionerSEXP);
    Rcpp::NumericVector preconditioner_eigenvalues =
        Rcpp::as<Rcpp::NumericVector>(preconditioner_eigenvaluesSEXP);
    Rcpp::NumericVector forcing = Rcpp::as<Rcpp::NumericVector>(forcingSEXP);
    double boundary_weight = Rcpp::as<double>(boundary_weightSEXP);
    double wind_col = Rcpp::as<double>(wind_colSEXP);
    double wind_row = Rcpp::as<double>(wind_rowSEXP);
    double sample_height = Rcpp::as<double>(sample_heightSEXP);
    double roughness_length = Rcpp::as<double>(roughness_lengthSEXP);
    double reference_height = Rcpp::as<double>(reference_heightSEXP);
    double sample_row = Rcpp::as<double>(sample_rowSEXP);
    double sample_col = Rcpp::as<double>(sample_colSEXP);
    double tolerance = Rcpp::as<double>(toleranceSEXP);
    int max_iterations = Rcpp::as<int>(max_iterationsSEXP);
    // test_vector and targets may both be NULL. Like the other Nullable arguments, they are
    // checked for type only inside the worker.
    Rcpp::Nullable<Rcpp::NumericVector> test_vector(test_vectorSEXP);
    Rcpp::Nullable<Rcpp::NumericMatrix> targets(targetsSEXP);
    rcpp_result_gen = Rcpp::wrap(modal_native(
        terrain, n_rows, n_cols, cell_size, inverse_scale, modal_metric, preconditioner,
        preconditioner_eigenvalues, forcing, boundary_weight, wind_col, wind_row, sample_height,
        roughness_length, reference_height, sample_row, sample_col, tolerance, max_iterations,
        test_vector, targets, baseline_only));
    return rcpp_result_gen;
END_RCPP
}

// The registered modal entry passes false, so the worker chooses its kernels as it does by
// default.
RcppExport SEXP _pelmarok_modal_native(SEXP terrainSEXP, SEXP n_rowsSEXP, SEXP n_colsSEXP,
                                       SEXP cell_sizeSEXP, SEXP inverse_scaleSEXP,
                                       SEXP modal_metricSEXP, SEXP preconditionerSEXP,
                                       SEXP preconditioner_eigenvaluesSEXP, SEXP forcingSEXP,
                                       SEXP boundary_weightSEXP, SEXP wind_colSEXP,
                                       SEXP wind_rowSEXP, SEXP sample_heightSEXP,
                                       SEXP roughness_lengthSEXP, SEXP reference_heightSEXP,
                                       SEXP sample_rowSEXP, SEXP sample_colSEXP,
                                       SEXP toleranceSEXP, SEXP max_iterationsSEXP,
                                       SEXP test_vectorSEXP, SEXP targetsSEXP) {
    return modal_entry(terrainSEXP, n_rowsSEXP, n_colsSEXP, cell_sizeSEXP, inverse_scaleSEXP,
                       modal_metricSEXP, preconditionerSEXP, preconditioner_eigenvaluesSEXP,
                       forcingSEXP, boundary_weightSEXP, wind_colSEXP, wind_rowSEXP,
                       sample_heightSEXP, roughness_lengthSEXP, reference_heightSEXP,
                       sample_rowSEXP, sample_colSEXP, toleranceSEXP, max_iterationsSEXP,
                       test_vectorSEXP, targetsSEXP, false);
}

// The same routine with the kernels built for the baseline instruction set,
// whatever the processor offers. It is exported but not registered: tests
// reach it to show that both builds of the kernels give the same bits.
extern "C" __attribute__((visibility("default"))) SEXP pelmarok_modal_native_baseline(
    SEXP terrainSEXP, SEXP n_rowsSEXP, SEXP n_colsSEXP, SEXP cell_sizeSEXP,
    SEXP inverse_scaleSEXP, SEXP modal_metricSEXP, SEXP preconditionerSEXP,
    SEXP preconditioner_eigenvaluesSEXP, SEXP forcingSEXP, SEXP boundary_weightSEXP,
    SEXP wind_colSEXP, SEXP wind_rowSEXP, SEXP sample_heightSEXP, SEXP roughness_lengthSEXP,
    SEXP reference_heightSEXP, SEXP sample_rowSEXP, SEXP sample_colSEXP, SEXP toleranceSEXP,
    SEXP max_iterationsSEXP, SEXP test_vectorSEXP, SEXP targetsSEXP) {
    // It is identical to the registered entry except for the final true. The visibility attribute
    // keeps the symbol exported from the shared library even when the build hides symbols by
    // default.
    return modal_entry(terrainSEXP, n_rowsSEXP, n_colsSEXP, cell_sizeSEXP, inverse_scaleSEXP,
                       modal_metricSEXP, preconditionerSEXP, preconditioner_eigenvaluesSEXP,
                       forcingSEXP, boundary_weightSEXP, wind_colSEXP, wind_rowSEXP,
                       sample_heightSEXP, roughness_lengthSEXP, reference_heightSEXP,
                       sample_rowSEXP, sample_colSEXP, toleranceSEXP, max_iterationsSEXP,
                       test_vectorSEXP, targetsSEXP, true);
}

// Each row gives the name R looks up, the function and its argument count. The count must be kept
// equal to the wrapper's parameter list, and the all-NULL row must stay last because R stops
// reading the table there.
static const R_CallMethodDef CallEntries[] = {
    {"_pelmarok_memory_rose_native", (DL_FUNC) &_pelmarok_memory_rose_native, 17},
    {"_pelmarok_wind_apply_native", (DL_FUNC) &_pelmarok_wind_apply_native, 6},
    {"_pelmarok_modal_native", (DL_FUNC) &_pelmarok_modal_native, 21},
    {NULL, NULL, 0}
};

// R calls this on load only because its name is R_init_ followed by the shared library's name, so
// the suffix must stay equal to that name.
RcppExport void R_init_pelmarok(DllInfo* dll) {
    // Only .Call routines are registered, and the baseline modal entry is deliberately absent from
    // the table.
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    // With dynamic lookup off, .Call given a name string finds only the routines in CallEntries,
    // so a new wrapper is unreachable by name until it is added to the table.
    R_useDynamicSymbols(dll, FALSE);
}
