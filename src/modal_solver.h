// The per-call object of the modal flow solver: the copied modal inputs,
// the terrain-derived fields, the spectral denominators of the
// preconditioner and every workspace the operator and the preconditioner
// write into. Everything is sized once here, so that a conjugate-gradient
// iteration allocates nothing of its own.
//
// Layouts: cell (row r, column c) is element r * n_cols + c; a modal field
// is mode-major (mode m, cell i at m * N + i); a K x K matrix is column-major
// (row i, column j at i + j * K); the grid is periodic in both directions.
//
// This header knows nothing of R.
#ifndef PELMAROK_MODAL_SOLVER_H
#define PELMAROK_MODAL_SOLVER_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

class ModalSolver {
public:
    // The inputs must already be valid: construction checks nothing.
    ModalSolver(const double* terrain, int n_modes, int n_rows, int n_cols,
                double cell_size, double boundary_weight,
                const double* modal_metric, const double* inverse_scale,
                const double* preconditioner,
                const double* preconditioner_eigenvalues,
                const double* forcing);

    ModalSolver(const ModalSolver&) = delete;
    ModalSolver& operator=(const ModalSolver&) = delete;

    // y := A x with the modal operator; returns the length of y.
    std::uint64_t apply(const double* x, double* y);

    // How the FFT sees the real and the half-spectrum modal arrays. Built
    // once per solve so that the iteration does not rebuild it.
    struct SpectralLayout {
        std::vector<std::size_t> shape;
        std::vector<std::size_t> axes;
        std::vector<std::ptrdiff_t> real_stride;
        std::vector<std::ptrdiff_t> complex_stride;
    };
    SpectralLayout spectral_layout() const;

    // z := preconditioner applied to r; both hold n_unknowns doubles and
    // every element of z is overwritten.
    void precondition(const double* r, double* z);
    void precondition(const SpectralLayout& layout, const double* r, double* z);

    const int n_modes;
    const int n_rows;
    const int n_cols;
    const std::uint64_t n_cells;
    const std::uint64_t n_unknowns;
    const double cell_size;
    const double boundary_weight;
    std::vector<double> modal_metric;
    std::vector<double> inverse_scale;
    std::vector<double> preconditioner;
    std::vector<double> preconditioner_eigenvalues;
    std::vector<double> forcing;
    std::vector<double> slope_col;
    std::vector<double> slope_row;
    std::vector<double> normal_col;
    std::vector<double> normal_row;
    std::vector<double> area_factor;
    std::vector<double> mixed;
    std::vector<double> mixed_scaled;
    std::vector<double> flux_col;
    std::vector<double> flux_row;
    std::vector<double> surface_value;
    std::vector<double> surface_derivative;
    std::vector<double> boundary_residual;
    std::vector<double> boundary_col;
    std::vector<double> boundary_row;
    std::vector<double> spectral_in;
    std::vector<double> spectral_out;
    std::vector<double> spectral_denominator;
    std::vector<std::complex<double>> spectrum;

private:
    void derive_terrain_fields(const double* terrain);
    void fill_spectral_denominators();
};

// Number of half-spectrum coefficients of all modes, K * n_rows *
// (n_cols / 2 + 1), in 64 bits.
inline std::uint64_t half_spectrum_size(int n_modes, int n_rows, int n_cols) {
    return static_cast<std::uint64_t>(n_modes) * static_cast<std::uint64_t>(n_rows) *
           static_cast<std::uint64_t>(n_cols / 2 + 1);
}

#endif
