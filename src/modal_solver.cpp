// Construction of the modal solver: copies of the modal inputs, periodic
// terrain slopes, surface area factors and normals, zero-filled workspaces
// and the spectral denominators of the preconditioner.
#include "modal_solver.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// 2 pi as a double.
const double tau = 6.283185307179586;

std::uint64_t cell_count(int n_rows, int n_cols) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(n_rows)) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(n_cols));
}

}  // namespace

namespace {

std::size_t operator_field(int n_rows, int n_cols) {
    return operator_workspace_size(static_cast<std::size_t>(n_rows),
                                   static_cast<std::size_t>(n_cols));
}

}  // namespace

void* allocate_array(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = nullptr;
#if defined(__linux__)
    const std::size_t huge_page = std::size_t(2) << 20;
    if (bytes >= 2 * huge_page) {
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        if (posix_memalign(&p, huge_page, rounded) != 0) throw std::bad_alloc();
        return p;
    }
#endif
    p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release_array(void* p) noexcept {
    std::free(p);
}

ModalSolver::ModalSolver(const double* terrain, int n_modes_, int n_rows_, int n_cols_,
                         double cell_size_, double boundary_weight_,
                         const double* modal_metric_, const double* inverse_scale_,
                         const double* preconditioner_,
                         const double* preconditioner_eigenvalues_,
                         const double* forcing_, bool baseline_only)
    : n_modes(n_modes_),
      n_rows(n_rows_),
      n_cols(n_cols_),
      n_cells(cell_count(n_rows_, n_cols_)),
      n_unknowns(static_cast<std::uint64_t>(static_cast<std::int64_t>(n_modes_)) * n_cells),
      cell_size(cell_size_),
      boundary_weight(boundary_weight_),
      kernels(modal_kernels(baseline_only)),
      modal_metric(modal_metric_, modal_metric_ + static_cast<std::size_t>(n_modes_) * n_modes_),
      inverse_scale(inverse_scale_, inverse_scale_ + n_modes_),
      preconditioner(preconditioner_,
                     preconditioner_ + static_cast<std::size_t>(n_modes_) * n_modes_),
      preconditioner_eigenvalues(preconditioner_eigenvalues_,
                                 preconditioner_eigenvalues_ + n_modes_),
      forcing(forcing_, forcing_ + n_modes_),
      slope_col(n_cells),
      slope_row(n_cells),
      normal_col(n_cells),
      normal_row(n_cells),
      area_factor(n_cells),
      mixed(static_cast<std::size_t>(n_modes_) * operator_field(n_rows_, n_cols_)),
      mixed_scaled(static_cast<std::size_t>(n_modes_) * operator_field(n_rows_, n_cols_)),
      flux_col(static_cast<std::size_t>(n_modes_) * operator_field(n_rows_, n_cols_)),
      flux_row(static_cast<std::size_t>(n_modes_) * operator_field(n_rows_, n_cols_)),
      surface_value(operator_field(n_rows_, n_cols_)),
      surface_derivative(operator_field(n_rows_, n_cols_)),
      boundary_residual(operator_field(n_rows_, n_cols_)),
      boundary_col(operator_field(n_rows_, n_cols_)),
      boundary_row(operator_field(n_rows_, n_cols_)),
      spectrum(0),
      spill(0),
      row_symbol(static_cast<std::size_t>(n_rows_)),
      col_symbol(static_cast<std::size_t>(n_cols_ / 2 + 1)),
      spectral_scratch(spectral_scratch_size(static_cast<std::size_t>(n_modes_),
                                             static_cast<std::size_t>(n_rows_),
                                             static_cast<std::size_t>(n_cols_))) {
    derive_terrain_fields(terrain);
    fill_spectral_symbols();
}

// Central differences wrap around the grid: the terrain is one period of a
// doubly periodic surface, exactly as the operator and the FFT see it.
// area_factor = sqrt(slope_row^2 + (slope_col^2 + 1)), the normals are the
// slopes divided by it.
void ModalSolver::derive_terrain_fields(const double* z) {
    kernels.terrain_fields(z, static_cast<std::size_t>(n_rows), static_cast<std::size_t>(n_cols),
                           cell_size, slope_col.data(), slope_row.data(), area_factor.data(),
                           normal_col.data(), normal_row.data());
}

// The denominator of mode m at wavenumbers (j, k) is its eigenvalue plus
// the Fourier symbols of minus the squared periodic central differences,
// (sin(2 pi j / n_rows) / h)^2 + (sin(2 pi k / n_cols) / h)^2. Only the two
// sine tables are kept; the preconditioner forms each denominator from them
// as it divides, which is cheaper than reading a table as large as the
// spectrum.
void ModalSolver::fill_spectral_symbols() {
    for (std::size_t k = 0; k < col_symbol.size(); ++k) {
        col_symbol[k] = std::sin((static_cast<double>(k) * tau) / static_cast<double>(n_cols)) /
                        cell_size;
    }
    for (std::size_t j = 0; j < row_symbol.size(); ++j) {
        row_symbol[j] = std::sin((static_cast<double>(j) * tau) / static_cast<double>(n_rows)) /
                        cell_size;
    }
}

OperatorProblem ModalSolver::operator_problem() {
    return OperatorProblem{n_modes,
                           n_rows,
                           n_cols,
                           cell_size,
                           boundary_weight,
                           modal_metric.data(),
                           inverse_scale.data(),
                           slope_col.data(),
                           slope_row.data(),
                           normal_col.data(),
                           normal_row.data(),
                           area_factor.data(),
                           mixed.data(),
                           mixed_scaled.data(),
                           flux_col.data(),
                           flux_row.data(),
                           surface_value.data(),
                           surface_derivative.data(),
                           boundary_residual.data(),
                           boundary_col.data(),
                           boundary_row.data(),
                           padded_operator_layout(static_cast<std::size_t>(n_rows),
                                                  static_cast<std::size_t>(n_cols))};
}

std::size_t ModalSolver::spectrum_doubles() const {
    return 2 * static_cast<std::size_t>(half_spectrum_size(n_modes, n_rows, n_cols));
}

void ModalSolver::lend_spectrum(double* storage) {
    lent_spectrum = reinterpret_cast<std::complex<double>*>(storage);
    spill = Buffer<double>(spectrum_spill_size(static_cast<std::size_t>(n_modes),
                                               static_cast<std::size_t>(n_rows),
                                               static_cast<std::size_t>(n_cols)));
}

SpectralProblem ModalSolver::spectral_problem() {
    if (lent_spectrum == nullptr && spectrum.size() == 0) {
        spectrum = Buffer<std::complex<double>>(half_spectrum_size(n_modes, n_rows, n_cols));
    }
    return SpectralProblem{static_cast<std::size_t>(n_modes),
                           static_cast<std::size_t>(n_rows),
                           static_cast<std::size_t>(n_cols),
                           preconditioner.data(),
                           preconditioner_eigenvalues.data(),
                           row_symbol.data(),
                           col_symbol.data(),
                           spectral_scratch.data(),
                           lent_spectrum != nullptr ? lent_spectrum : spectrum.data(),
                           spill.data()};
}

std::uint64_t ModalSolver::apply(const double* x, double* y) {
    // Without an update the operator only reads its input.
    kernels.apply(operator_problem(), const_cast<double*>(x), nullptr, 0.0, y);
    return n_unknowns;
}

void ModalSolver::update_and_apply(double* p, const double* z, double gamma, double* y) {
    kernels.apply(operator_problem(), p, z, gamma, y);
}

void ModalSolver::precondition(const double* r, double* z) {
    kernels.precondition(spectral_problem(), r, z);
}
