// The inner loops of the modal solver, built twice: once for the baseline
// x86-64 instruction set (or whatever the compiler targets by default) and,
// where the compiler can, once more for AVX2 without FMA. Both builds do the
// same IEEE operations on every value in the same order, so they give the
// same bits; the wider one only gets through them faster. Which one runs is
// decided at every call from what the processor reports, so nothing is
// remembered between calls.
#ifndef PELMAROK_MODAL_KERNELS_H
#define PELMAROK_MODAL_KERNELS_H

#include <complex>
#include <cstddef>
#include <vector>

// The arrays and sizes the preconditioner works on. Modal arrays are
// mode-major; the half spectrum is [mode][row wavenumber][column
// wavenumber]. row_symbol[j] = sin(2 pi j / n_rows) / h and col_symbol[k] =
// sin(2 pi k / n_cols) / h give the denominator of mode m at (j, k) as
// col_symbol[k]^2 + (eigenvalue[m] + row_symbol[j]^2).
struct SpectralProblem {
    std::size_t n_modes, n_rows, n_cols;
    const double* preconditioner;  // K x K, column-major
    const double* eigenvalues;     // K
    const double* row_symbol;      // n_rows
    const double* col_symbol;      // n_cols / 2 + 1
    double* scratch;               // spectral_scratch_size(K, n_rows, n_cols)
    std::complex<double>* spectrum;  // K * n_rows * (n_cols / 2 + 1)
    // Where the rows of z go that would overwrite spectrum rows still to be
    // read, when z is the spectrum's own memory (spectrum_spill_rows() of
    // them); unused otherwise.
    double* spill;
};

// Rows 0 to this - 1 of mode m of a field written over the half spectrum
// that it comes from (same start, mode-major both): row j of mode m would
// begin before the end of mode m - 1's spectrum, whose rows are a little
// longer (n_cols / 2 + 1 complex values against n_cols doubles), and so
// overwrite rows of it not yet read, whenever j n_cols < m n_rows (2 (n_cols
// / 2 + 1) - n_cols). Every later row starts after the spectrum of every
// lower mode and ends before the unread rows of its own and higher modes.
inline std::size_t spectrum_spill_rows(std::size_t m, std::size_t n_rows, std::size_t n_cols) {
    const std::size_t longer = m * n_rows * (2 * (n_cols / 2 + 1) - n_cols);
    const std::size_t rows = (longer + n_cols - 1) / n_cols;
    return rows < n_rows ? rows : n_rows;
}

inline std::size_t spectrum_spill_size(std::size_t n_modes, std::size_t n_rows, std::size_t n_cols) {
    std::size_t total = 0;
    for (std::size_t m = 0; m < n_modes; ++m) total += spectrum_spill_rows(m, n_rows, n_cols);
    return total * n_cols;
}


// Rows of each intermediate field the operator keeps at once.
inline std::size_t operator_rows(std::size_t n_rows) {
    return n_rows < 7 ? n_rows : 7;
}

// Doubles from one scratch row to the next: a little more than a row, so
// that the many rows a kernel works through together do not all sit at
// addresses a multiple of 4 kB apart (as they would for power-of-two
// widths), where they would compete for the same few cache sets.
inline std::size_t scratch_pitch(std::size_t n_cols) {
    return n_cols + 8;
}

// Doubles of one mode's rows in the operator's workspaces, again offset so
// that the modes' rows fall on different cache sets.
inline std::size_t operator_mode_stride(std::size_t n_rows, std::size_t n_cols) {
    return operator_rows(n_rows) * scratch_pitch(n_cols) + 24;
}

// Where the operator puts the rows it keeps in its workspaces: row slot s
// of mode j of a modal workspace begins j * mode_stride + s * pitch doubles
// in, slot s of a per-cell one s * pitch doubles in. The layout decides
// only where values are stored, never which operations make them.
struct OperatorLayout {
    std::size_t pitch;        // doubles from one kept row to the next
    std::size_t mode_stride;  // doubles from one mode's rows to the next
};

// The solver's own layout: rows and modes spread apart to keep them off
// the same cache sets. Its workspaces are sized for it
// (operator_workspace_size).
inline OperatorLayout padded_operator_layout(std::size_t n_rows, std::size_t n_cols) {
    return OperatorLayout{scratch_pitch(n_cols), operator_mode_stride(n_rows, n_cols)};
}

// Doubles of one per-cell workspace in the padded layout; a modal one is
// K times as long.
inline std::size_t operator_workspace_size(std::size_t n_rows, std::size_t n_cols) {
    return operator_mode_stride(n_rows, n_cols);
}

// The kept rows one straight after another and the modes
// operator_rows(n_rows) rows apart: the last double it touches is below N
// for a per-cell workspace and below K N for a modal one, because no more
// rows are kept than the grid has. This is the layout for workspaces that
// are exactly as long as the fields they could hold, as callers of the
// exported operator allocate them.
inline OperatorLayout packed_operator_layout(std::size_t n_rows, std::size_t n_cols) {
    return OperatorLayout{n_cols, operator_rows(n_rows) * n_cols};
}

// The operator's tables and workspaces. The workspaces hold a few rows of
// each intermediate field at a time (operator_rows(n_rows) of them, placed
// as `layout` says), not whole grids: mixed, mixed_scaled, flux_col and
// flux_row K of those row sets each, the five per-cell ones one row set
// each.
//
// The terrain enters in one of two ways. Either the five terrain fields
// are given whole (slope_col to area_factor, N doubles each; terrain and
// terrain_rows null), as callers of the exported operator pass them; or
// the terrain itself is given (N heights) and the five pointers are null:
// the fields are then formed from it a row at a time, with the same
// operations as terrain_row(), into terrain_rows (terrain_rows_size()
// doubles), which keeps five row sets in the layout of a per-cell
// workspace. The second way holds a few rows of the fields instead of
// five whole grids; the values, and so the results, are the same.
struct OperatorProblem {
    int n_modes, n_rows, n_cols;
    double cell_size, boundary_weight;
    const double* modal_metric;
    const double* inverse_scale;
    const double* terrain;
    double* terrain_rows;
    const double* slope_col;
    const double* slope_row;
    const double* normal_col;
    const double* normal_row;
    const double* area_factor;
    double* mixed;
    double* mixed_scaled;
    double* flux_col;
    double* flux_row;
    double* surface_value;
    double* surface_derivative;
    double* boundary_residual;
    double* boundary_col;
    double* boundary_row;
    OperatorLayout layout;
};

// Doubles of scratch the preconditioner works in: the mixed rows of a group
// of up to 8 rows of every mode, one group of lines being transformed (a
// row, or a column of complex values, per lane), the mixing matrix, and
// room to align the group on 64 bytes.
inline std::size_t spectral_scratch_size(std::size_t n_modes, std::size_t n_rows,
                                         std::size_t n_cols) {
    const std::size_t line = n_cols > 2 * n_rows ? n_cols : 2 * n_rows;
    return n_modes * 8 * scratch_pitch(n_cols) + 8 * line + n_modes * n_modes + 8;
}

// Doubles of the row sets in which the operator forms the terrain fields
// from the terrain (five per-cell workspaces of `layout`).
inline std::size_t terrain_rows_size(const OperatorLayout& layout) {
    return 5 * layout.mode_stride;
}

struct ModalKernels {
    // y := A x. When update is given, x is first replaced, element by
    // element, by x * gamma + update (the search-direction update of
    // conjugate gradients, done in the pass that reads x anyway).
    void (*apply)(const OperatorProblem& op, double* x, const double* update, double gamma,
                  double* y);
    // z := the preconditioner applied to r. z may be the spectrum's own
    // memory (then sp.spill is used).
    void (*precondition)(const SpectralProblem& sp, const double* r, double* z);
    // Sum of a[i] * b[i], i increasing, from 0.0.
    double (*dot)(const double* a, const double* b, std::size_t n);
    // x := p alpha + x; r := r - q alpha; returns the sum of the new r[i]^2.
    double (*update_solution)(double* x, double* r, const double* p, const double* q,
                              double alpha, std::size_t n);
    // The surface residual of the solution x at every cell (minus the
    // derivative of the summed field along the upward surface normal, with
    // differences divided by 2 h): the sum of its squares, cells in
    // increasing order, and its largest magnitude (a residual that is not a
    // number is passed over). row_buffer holds n_cols doubles.
    void (*surface_residual)(const OperatorProblem& op, const double* x, double* row_buffer,
                             double* sum_squares, double* largest);
    // climb[i] := slope_col[i] wind_col + slope_row[i] wind_row at every
    // cell, the slopes the terrain's periodic central differences (as
    // terrain_row() forms them): how fast the background wind climbs the
    // terrain, from which every mode's right-hand side follows.
    void (*climb)(const double* terrain, std::size_t n_rows, std::size_t n_cols,
                  double cell_size, double wind_col, double wind_row, double* climb);
    // r := the right-hand side climb[i] (-forcing[m]) of every mode m and
    // cell i; returns the sum of its squares, modes and cells in increasing
    // order. climb may be the last mode's part of r itself.
    double (*right_hand_side)(const double* climb, const double* forcing, std::size_t n_modes,
                              std::size_t n_cells, double* r);
    // Sum of (q - rhs)^2 with the right-hand side formed as above.
    double (*residual_squares)(const double* climb, const double* forcing, std::size_t n_modes,
                               std::size_t n_cells, const double* q);
};

// The build of the kernels for this processor; with baseline_only, always
// the baseline build.
const ModalKernels& modal_kernels(bool baseline_only = false);

// Defined in the per-instruction-set kernel files.
extern const ModalKernels modal_kernels_baseline;
extern const ModalKernels* const modal_kernels_avx2;  // null where not built

#endif
