// The .Call entry layer: one wrapper per worker in Rcpp's export form, and
// the registration table. A wrapper converts its arguments (in argument
// order, so the first bad argument is the one reported), calls the worker
// and lets BEGIN_RCPP/END_RCPP turn exceptions into R conditions.
#include <Rcpp.h>
#include "workers.h"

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
    int mode = Rcpp::as<int>(modeSEXP);
    rcpp_result_gen = Rcpp::wrap(wind_apply_native(u_basis, v_basis, weights,
                                                   transfer_matrix, surface_factors, mode));
    return rcpp_result_gen;
END_RCPP
}

static const R_CallMethodDef CallEntries[] = {
    {"_pelmarok_wind_apply_native", (DL_FUNC) &_pelmarok_wind_apply_native, 6},
    {NULL, NULL, 0}
};

RcppExport void R_init_pelmarok(DllInfo* dll) {
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
