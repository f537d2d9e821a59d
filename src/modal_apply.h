// The modal operator y = A x, a plain function with C linkage so that it can
// be called from outside the package's own code. Every array is passed in:
// the function allocates nothing and keeps no state. Arrays of K x N doubles
// are mode-major; arrays of N doubles are per cell, row-major.
#ifndef PELMAROK_MODAL_APPLY_H
#define PELMAROK_MODAL_APPLY_H

#ifdef __cplusplus
extern "C" {
#endif

void modal_apply(int n_modes, int n_rows, int n_cols, double cell_size,
                 double boundary_weight, const double* modal_metric,
                 const double* inverse_scale, const double* slope_col,
                 const double* slope_row, const double* normal_col,
                 const double* normal_row, const double* area_factor,
                 const double* x, double* mixed, double* mixed_scaled,
                 double* flux_col, double* flux_row, double* surface_value,
                 double* surface_derivative, double* boundary_residual,
                 double* boundary_col, double* boundary_row, double* y);

#ifdef __cplusplus
}
#endif

#endif
