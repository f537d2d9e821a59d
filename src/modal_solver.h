// The per-call object of the modal flow solver: the copied modal inputs,
// what the preconditioner's denominators are formed from and every
// workspace the operator and the preconditioner write into. Everything is
// sized once here, so that a conjugate-gradient iteration allocates nothing
// of its own (apart from pocketfft's small per-transform buffers).
//
// The terrain stays the caller's: the solver reads it where it is and
// forms its slopes, area factors and normals from it a row at a time where
// they are needed (the operator, the right-hand side, the sampling), the
// same values every time, rather than keeping five grids of them. The
// caller's terrain must outlive the solver and stay unchanged.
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
#include <memory>
#include <vector>
#include "modal_kernels.h"

// An array of doubles (or complex doubles) that owns its memory but, unlike
// std::vector, does not fill it: every one below is written before it is
// read, and filling would cost a pass over fresh memory.
//
// What a call pays for its memory is mostly the first touch of fresh
// pages, not the filling. On this virtual machine a fresh 4 kB page costs
// about 15 us when touched: a fault in the kernel and, on the first write
// from the program, as much again outside the kernel. The four solve
// vectors of a 512^2 grid with 3 modes are 6150 such pages, 90 ms, about
// nine steps of the solve. So large arrays (4 MB and more) get a mapping
// of their own on a 2 MB boundary, whose whole 2 MB pages are advised for
// huge pages, and every array's pages are mapped in one request as it is
// made (it is about to be written in full anyway): the same 25 MB then
// cost about 4 ms. A mapping of its own goes back to the system whole when
// the array is released, advice and all, and the tail past the last whole
// huge page keeps small pages, so no array is resident beyond its size.
// Both requests are hints: where the kernel refuses them, pages come small
// at first touch, as before. (An earlier build dropped the huge-page
// advice when compaction at fault time tripled the system time of large
// calls; on the current machine huge pages are served without compaction
// and cost a sixth of what small ones do at 470 MB too.)
void* allocate_array(std::size_t bytes);
void release_array(void* p, std::size_t bytes) noexcept;

template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t n)
        : data_(static_cast<T*>(allocate_array(n * sizeof(T))), Release{n * sizeof(T)}),
          size_(n) {}
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }
    // Gives the memory back early; the buffer is empty afterwards.
    void release() {
        data_.reset();
        size_ = 0;
    }

private:
    struct Release {
        std::size_t bytes;
        void operator()(T* p) const noexcept { release_array(p, bytes); }
    };
    std::unique_ptr<T, Release> data_;
    std::size_t size_;
};

class ModalSolver {
public:
    // The inputs must already be valid: construction checks nothing. With
    // baseline_only, the kernels built for the baseline instruction set run
    // even where the processor has wider vectors (same bits, more time).
    ModalSolver(const double* terrain, int n_modes, int n_rows, int n_cols,
                double cell_size, double boundary_weight,
                const double* modal_metric, const double* inverse_scale,
                const double* preconditioner,
                const double* preconditioner_eigenvalues,
                const double* forcing, bool baseline_only = false);

    ModalSolver(const ModalSolver&) = delete;
    ModalSolver& operator=(const ModalSolver&) = delete;

    // y := A x with the modal operator; returns the length of y.
    std::uint64_t apply(const double* x, double* y);
    // p := p gamma + z, then y := A p: the search-direction update of
    // conjugate gradients in the operator's own pass over p.
    void update_and_apply(double* p, const double* z, double gamma, double* y);

    // z := preconditioner applied to r; r and z hold n_unknowns doubles
    // each, and every element of z is overwritten.
    void precondition(const double* r, double* z);

    // Lets the preconditioner keep its half spectrum in `storage` (at least
    // spectrum_doubles() doubles) instead of an array of its own: a solve
    // lends it the memory of q, which the preconditioner may then also write
    // z into (see CgVectors). K N doubles fewer for every call.
    void lend_spectrum(double* storage);
    std::size_t spectrum_doubles() const;

    // Frees the preconditioner's half spectrum once no more preconditioning
    // follows (the sampling of a finished solve), so that the result is
    // allocated in its place rather than on top of it.
    void release_spectrum() {
        spectrum.release();
        spill.release();
        lent_spectrum = nullptr;
    }

    const int n_modes;
    const int n_rows;
    const int n_cols;
    const std::uint64_t n_cells;
    const std::uint64_t n_unknowns;
    const double cell_size;
    const double boundary_weight;
    const ModalKernels& kernels;
    std::vector<double> modal_metric;
    std::vector<double> inverse_scale;
    std::vector<double> preconditioner;
    std::vector<double> preconditioner_eigenvalues;
    std::vector<double> forcing;
    const double* terrain;  // n_cells heights, row-major; the caller's
    // The terrain fields of the rows the operator keeps (and of the row the
    // surface residual works on): five row sets like a per-cell workspace.
    Buffer<double> terrain_rows;
    // The operator's intermediate fields, a few rows of each at a time
    // (operator_rows(n_rows) rows; K such row sets for the first four).
    Buffer<double> mixed;
    Buffer<double> mixed_scaled;
    Buffer<double> flux_col;
    Buffer<double> flux_row;
    Buffer<double> surface_value;
    Buffer<double> surface_derivative;
    Buffer<double> boundary_residual;
    Buffer<double> boundary_col;
    Buffer<double> boundary_row;
    // The preconditioner's: the half spectrum, the sine symbols its
    // denominators are formed from, the scratch of its passes.
    // The solver's own half spectrum, made on first use when none is lent.
    Buffer<std::complex<double>> spectrum;
    std::complex<double>* lent_spectrum = nullptr;
    Buffer<double> spill;  // rows of z kept aside when z is over the spectrum
    std::vector<double> row_symbol;
    std::vector<double> col_symbol;
    std::vector<double> spectral_scratch;

    // The operator's and the preconditioner's view of this solver.
    OperatorProblem operator_problem();
    SpectralProblem spectral_problem();

    // The background wind's climb over the terrain slopes, slope_col
    // wind_col + slope_row wind_row, at every cell into `out` (n_cells
    // doubles).
    void climb(double wind_col, double wind_row, double* out) const;
    // The slopes at one cell, as the operator forms them.
    double slope_col_at(std::size_t r, std::size_t c) const;
    double slope_row_at(std::size_t r, std::size_t c) const;

private:
    void fill_spectral_symbols();
};

// Number of half-spectrum coefficients of all modes, K * n_rows *
// (n_cols / 2 + 1), in 64 bits.
inline std::uint64_t half_spectrum_size(int n_modes, int n_rows, int n_cols) {
    return static_cast<std::uint64_t>(n_modes) * static_cast<std::uint64_t>(n_rows) *
           static_cast<std::uint64_t>(n_cols / 2 + 1);
}

#endif
