// Construction of the modal solver: copies of the modal inputs, its
// workspaces and the sine tables of the preconditioner's denominators; and
// the terrain slopes that the solve and the sampling read at single cells
// or as the wind's climb.
#include "modal_solver.h"

#include <cmath>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Maps every whole page of [p, p + bytes) in one request (see
// allocate_array() in the header). Where the kernel does not know the
// request (before Linux 5.14) it fails, and the pages fault on first touch.
void map_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(size);
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

const std::size_t huge_page = std::size_t(2) << 20;

// Arrays this large get a mapping of their own.
bool own_mapping(std::size_t bytes) {
    return bytes >= 2 * huge_page;
}

std::size_t mapping_length(std::size_t bytes) {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

}  // namespace

void* allocate_array(std::size_t bytes) {
    if (bytes == 0) return nullptr;
#if defined(__linux__)
    if (own_mapping(bytes)) {
        // One huge page more than needed, so that a 2 MB boundary falls
        // inside; the slack before and after it is unmapped again.
        const std::size_t length = mapping_length(bytes);
        void* area = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(area);
        const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
        const std::uintptr_t end = start + length + huge_page;
        if (aligned > start) munmap(area, aligned - start);
        if (end > aligned + length) {
            munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
        }
        void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
        // Whole huge pages only: the tail keeps small pages, so the array
        // is resident at its own size.
        madvise(p, bytes / huge_page * huge_page, MADV_HUGEPAGE);
#endif
        map_pages(p, bytes);
        return p;
    }
#endif
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    map_pages(p, bytes);
    return p;
}

void release_array(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
#if defined(__linux__)
    if (own_mapping(bytes)) {
        munmap(p, mapping_length(bytes));
        return;
    }
#endif
    std::free(p);
}

ModalSolver::ModalSolver(const double* terrain_, int n_modes_, int n_rows_, int n_cols_,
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
      terrain(terrain_),
      terrain_rows(terrain_rows_size(padded_operator_layout(static_cast<std::size_t>(n_rows_),
                                                            static_cast<std::size_t>(n_cols_)))),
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
    fill_spectral_symbols();
}

void ModalSolver::climb(double wind_col, double wind_row, double* out) const {
    kernels.climb(terrain, static_cast<std::size_t>(n_rows), static_cast<std::size_t>(n_cols),
                  cell_size, wind_col, wind_row, out);
}

// Central differences that wrap around the grid, divided by 2 h: the
// operations the kernels' terrain rows use, so the same bits.
double ModalSolver::slope_col_at(std::size_t r, std::size_t c) const {
    const std::size_t cols = static_cast<std::size_t>(n_cols);
    const std::size_t row = r * cols;
    const std::size_t next = c + 1 == cols ? 0 : c + 1;
    const std::size_t previous = c == 0 ? cols - 1 : c - 1;
    return (terrain[row + next] - terrain[row + previous]) / (cell_size + cell_size);
}

double ModalSolver::slope_row_at(std::size_t r, std::size_t c) const {
    const std::size_t rows = static_cast<std::size_t>(n_rows);
    const std::size_t cols = static_cast<std::size_t>(n_cols);
    const std::size_t next = r + 1 == rows ? 0 : r + 1;
    const std::size_t previous = r == 0 ? rows - 1 : r - 1;
    return (terrain[next * cols + c] - terrain[previous * cols + c]) / (cell_size + cell_size);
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
                           terrain,
                           terrain_rows.data(),
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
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
