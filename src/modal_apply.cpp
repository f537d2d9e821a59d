// The modal operator y = A x, a plain function with C linkage so that it can
// be called from outside the package's own code. With a symmetric metric M
// it is the gradient of
//
//   E(x) = 1/2 sum_cells sum_ij M(i, j) (F_i . F_j + l_i l_j x_i x_j)
//          + 1/2 beta sum_cells b^2,
//
// where F_j = (Dc x_j + sc l_j x_j, Dr x_j + sr l_j x_j) is the horizontal
// gradient of mode j taken at constant elevation (the mode decays as
// exp(-l_j * height above terrain)), and b is the derivative of the summed
// field along the upward surface normal. Periodic central differences are
// antisymmetric, which is what makes A symmetric. The loops themselves are in
// modal_kernels_body.h.
#include "modal_apply.h"

#include "modal_kernels.h"

extern "C" __attribute__((visibility("default"))) void modal_apply(
    int n_modes, int n_rows, int n_cols, double cell_size, double boundary_weight,
    const double* modal_metric, const double* inverse_scale, const double* slope_col,
    const double* slope_row, const double* normal_col, const double* normal_row,
    const double* area_factor, const double* x, double* mixed, double* mixed_scaled,
    double* flux_col, double* flux_row, double* surface_value, double* surface_derivative,
    double* boundary_residual, double* boundary_col, double* boundary_row, double* y) {
    // The workspaces hold whole fields; the operator needs only a few rows
    // of each, which fit in them.
    const OperatorProblem op{n_modes,       n_rows,         n_cols,         cell_size,
                             boundary_weight, modal_metric, inverse_scale,  slope_col,
                             slope_row,     normal_col,     normal_row,     area_factor,
                             mixed,         mixed_scaled,   flux_col,       flux_row,
                             surface_value, surface_derivative, boundary_residual,
                             boundary_col,  boundary_row};
    // Without an update the input is only read.
    modal_kernels().apply(op, const_cast<double*>(x), nullptr, 0.0, y);
}
