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

#include <cstddef>

#include "modal_kernels.h"

namespace {

// The caller's workspaces are exactly as long as the fields they could
// hold (K N or N doubles, and maybe not one more): the operator keeps
// its few rows of each packed one after another in them, so that it never
// reaches past their ends, whatever the grid. The solver's own calls use
// the same kernels with its padded workspaces; where the rows are stored
// changes no value.
void apply_exactly_sized(const ModalKernels& kernels, int n_modes, int n_rows, int n_cols,
                         double cell_size, double boundary_weight, const double* modal_metric,
                         const double* inverse_scale, const double* slope_col,
                         const double* slope_row, const double* normal_col,
                         const double* normal_row, const double* area_factor, const double* x,
                         double* mixed, double* mixed_scaled, double* flux_col,
                         double* flux_row, double* surface_value, double* surface_derivative,
                         double* boundary_residual, double* boundary_col, double* boundary_row,
                         double* y) {
    const OperatorProblem op{n_modes,       n_rows,         n_cols,         cell_size,
                             boundary_weight, modal_metric, inverse_scale,  nullptr,
                             nullptr,       slope_col,
                             slope_row,     normal_col,     normal_row,     area_factor,
                             mixed,         mixed_scaled,   flux_col,       flux_row,
                             surface_value, surface_derivative, boundary_residual,
                             boundary_col,  boundary_row,
                             packed_operator_layout(static_cast<std::size_t>(n_rows),
                                                    static_cast<std::size_t>(n_cols))};
    // Without an update the input is only read.
    kernels.apply(op, const_cast<double*>(x), nullptr, 0.0, y);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void modal_apply(
    int n_modes, int n_rows, int n_cols, double cell_size, double boundary_weight,
    const double* modal_metric, const double* inverse_scale, const double* slope_col,
    const double* slope_row, const double* normal_col, const double* normal_row,
    const double* area_factor, const double* x, double* mixed, double* mixed_scaled,
    double* flux_col, double* flux_row, double* surface_value, double* surface_derivative,
    double* boundary_residual, double* boundary_col, double* boundary_row, double* y) {
    apply_exactly_sized(modal_kernels(), n_modes, n_rows, n_cols, cell_size, boundary_weight,
                        modal_metric, inverse_scale, slope_col, slope_row, normal_col,
                        normal_row, area_factor, x, mixed, mixed_scaled, flux_col, flux_row,
                        surface_value, surface_derivative, boundary_residual, boundary_col,
                        boundary_row, y);
}

// The same function with the kernels built for the baseline instruction
// set, whatever the processor offers. It is exported but declared in no
// header: tests call it from C to check both builds of the kernels on
// exactly sized arrays.
extern "C" __attribute__((visibility("default"))) void modal_apply_baseline(
    int n_modes, int n_rows, int n_cols, double cell_size, double boundary_weight,
    const double* modal_metric, const double* inverse_scale, const double* slope_col,
    const double* slope_row, const double* normal_col, const double* normal_row,
    const double* area_factor, const double* x, double* mixed, double* mixed_scaled,
    double* flux_col, double* flux_row, double* surface_value, double* surface_derivative,
    double* boundary_residual, double* boundary_col, double* boundary_row, double* y) {
    apply_exactly_sized(modal_kernels(true), n_modes, n_rows, n_cols, cell_size,
                        boundary_weight, modal_metric, inverse_scale, slope_col, slope_row,
                        normal_col, normal_row, area_factor, x, mixed, mixed_scaled, flux_col,
                        flux_row, surface_value, surface_derivative, boundary_residual,
                        boundary_col, boundary_row, y);
}
