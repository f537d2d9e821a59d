// Bodies of the modal kernels (see modal_kernels.h). No include guard: each
// kernel file includes this once, inside its own namespace and after the
// FFT library, so that its build for one instruction set never meets the
// other's.
//
// Every value is computed with the operations, and every sum in the order,
// that the plain single-value loops would use: sums start at 0.0 and add in
// increasing index (or source mode); the vector loops only do several
// values side by side.

#include "lanes.h"

// Cells mixed together: the K source and K target chunks of a chunk stay
// in the first-level cache while all K x K mode pairs are formed.
const std::size_t mixing_chunk = mixing_chunk_cells;

// Where row r of an intermediate field lives among the few rows the
// operator keeps: grids of up to 7 rows keep every row; larger ones keep
// rows 0, 1, n - 2 and n - 1 (which the periodic wrap needs at both ends)
// and cycle the rows between them through three places.
struct RowSlots {
    std::size_t rows;
    std::size_t operator()(std::size_t r) const {
        if (rows <= 7 || r < 2) return r;
        if (r + 2 >= rows) return r + 4 - rows;
        return 4 + (r - 2) % 3;
    }
};

// The operator, one row at a time: mixing of row r + 2, surface residual
// and fluxes of row r + 1, output of row r, so that a step reads x and
// writes y once and everything in between stays in cache.
struct Operator {
    std::size_t K, rows, cols, N;
    double q, beta;
    const double* M;
    const double* lambda;
    const double* sc;
    const double* sr;
    const double* nc;
    const double* nr;
    const double* g;
    double* U;   // mixed: U_j = sum_a M(a, j) x_a
    double* V;   // mixed_scaled: V_j = sum_a M(a, j) l_a x_a
    double* Gc;  // flux_col
    double* Gr;  // flux_row
    double* S;   // surface_value: sum_a x_a
    double* L;   // surface_derivative: sum_a l_a x_a
    double* b;   // boundary_residual
    double* bc;  // boundary_col: b nc
    double* bd;  // boundary_row: b nr
    RowSlots slot;
    std::size_t mode_stride;  // doubles of one mode's rows in U, V, Gc, Gr

    double* mode_row(double* field, std::size_t j, std::size_t r) const {
        return field + j * mode_stride + slot(r) * cols;
    }
    double* cell_row(double* field, std::size_t r) const { return field + slot(r) * cols; }
    std::size_t above(std::size_t r) const { return r + 1 == rows ? 0 : r + 1; }
    std::size_t below(std::size_t r) const { return r == 0 ? rows - 1 : r - 1; }

    // Sums of row r over the source modes. Each sum starts from its first
    // term added to an explicit 0.0: the bits of adding it to a cleared
    // array (a -0.0 term still becomes +0.0), without clearing.
    void mix(std::size_t r, double* x, const double* update, double gamma) const {
        const std::size_t row = r * cols;
        double* Sr = cell_row(S, r);
        double* Lr = cell_row(L, r);
        for (std::size_t start = 0; start < cols; start += mixing_chunk) {
            const std::size_t end = start + mixing_chunk < cols ? start + mixing_chunk : cols;
            if (update != nullptr) {
                for (std::size_t a = 0; a < K; ++a) {
                    double* xa = x + a * N + row;
                    const double* ua = update + a * N + row;
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        store(xa + i, load<T>(xa + i) * gamma + load<T>(ua + i));
                    });
                }
            }
            if (K == 0) {
                for (std::size_t i = start; i < end; ++i) Sr[i] = Lr[i] = 0.0;
            }
            for (std::size_t a = 0; a < K; ++a) {
                const double* xa = x + a * N + row;
                const double la = lambda[a];
                if (a == 0) {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        const T xi = load<T>(xa + i);
                        store(Sr + i, 0.0 + xi);
                        store(Lr + i, xi * la + 0.0);
                    });
                } else {
                    for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        const T xi = load<T>(xa + i);
                        store(Sr + i, load<T>(Sr + i) + xi);
                        store(Lr + i, xi * la + load<T>(Lr + i));
                    });
                }
            }
            for (std::size_t j = 0; j < K; ++j) {
                double* Uj = mode_row(U, j, r);
                double* Vj = mode_row(V, j, r);
                for (std::size_t a = 0; a < K; ++a) {
                    const double* xa = x + a * N + row;
                    const double p = M[a + j * K];
                    const double w = lambda[a] * p;
                    if (a == 0) {
                        for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                            using T = decltype(lane);
                            const T xi = load<T>(xa + i);
                            store(Uj + i, xi * p + 0.0);
                            store(Vj + i, xi * w + 0.0);
                        });
                    } else {
                        for_each_lane(start, end, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                            using T = decltype(lane);
                            const T xi = load<T>(xa + i);
                            store(Uj + i, xi * p + load<T>(Uj + i));
                            store(Vj + i, xi * w + load<T>(Vj + i));
                        });
                    }
                }
            }
        }
    }

    // The surface residual b of row r and the metric-weighted fluxes
    // G_j = (Dc U_j + sc V_j, Dr U_j + sr V_j).
    void surface_and_fluxes(std::size_t r) const {
        const std::size_t row = r * cols;
        const std::size_t up = above(r);
        const std::size_t down = below(r);
        const double* Sr = cell_row(S, r);
        const double* Su = cell_row(S, up);
        const double* Sd = cell_row(S, down);
        const double* Lr = cell_row(L, r);
        double* br = cell_row(b, r);
        double* bcr = cell_row(bc, r);
        double* bdr = cell_row(bd, r);
        for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                  std::size_t cn) PELMAROK_INLINE {
            using T = decltype(lane);
            const std::size_t k = row + c;
            const T nck = load<T>(nc + k);
            const T nrk = load<T>(nr + k);
            T t1 = (load<T>(Sr + cn) - load<T>(Sr + cp)) * (-nck);
            t1 = t1 * q;
            T t2 = (load<T>(Su + c) - load<T>(Sd + c)) * nrk;
            t2 = t2 * q;
            const T bk = (t1 - t2) - load<T>(g + k) * load<T>(Lr + c);
            store(br + c, bk);
            store(bcr + c, bk * nck);
            store(bdr + c, bk * nrk);
        });
        for (std::size_t j = 0; j < K; ++j) {
            const double* Ur = mode_row(U, j, r);
            const double* Uu = mode_row(U, j, up);
            const double* Ud = mode_row(U, j, down);
            const double* Vr = mode_row(V, j, r);
            double* Gcr = mode_row(Gc, j, r);
            double* Grr = mode_row(Gr, j, r);
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const std::size_t k = row + c;
                const T Vk = load<T>(Vr + c);
                store(Gcr + c, (load<T>(Ur + cn) - load<T>(Ur + cp)) * q + load<T>(sc + k) * Vk);
                store(Grr + c, (load<T>(Uu + c) - load<T>(Ud + c)) * q + load<T>(sr + k) * Vk);
            });
        }
    }

    // y_j = l_j (sc Gc_j + sr Gr_j + V_j) - (Dc Gc_j + Dr Gr_j)
    //       + beta (Dc (nc b) + Dr (nr b) - l_j g b), for row r.
    void output(std::size_t r, double* y) const {
        const std::size_t row = r * cols;
        const std::size_t up = above(r);
        const std::size_t down = below(r);
        const double* br = cell_row(b, r);
        const double* bcr = cell_row(bc, r);
        const double* bdu = cell_row(bd, up);
        const double* bdd = cell_row(bd, down);
        for (std::size_t j = 0; j < K; ++j) {
            const double lj = lambda[j];
            const double* Vr = mode_row(V, j, r);
            const double* Gcr = mode_row(Gc, j, r);
            const double* Grr = mode_row(Gr, j, r);
            const double* Gru = mode_row(Gr, j, up);
            const double* Grd = mode_row(Gr, j, down);
            double* yj = y + j * N + row;
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const std::size_t k = row + c;
                // The same for every mode; recomputing it from rows in cache
                // is cheaper than keeping another field.
                const T D = ((load<T>(bcr + cn) - load<T>(bcr + cp)) +
                             (load<T>(bdu + c) - load<T>(bdd + c))) * q;
                const T e1 = ((load<T>(Gcr + c) * load<T>(sc + k) +
                               load<T>(Grr + c) * load<T>(sr + k)) + load<T>(Vr + c)) * lj;
                const T e2 = ((load<T>(Gcr + cn) - load<T>(Gcr + cp)) +
                              (load<T>(Gru + c) - load<T>(Grd + c))) * q;
                const T e3 = (D - (lj * load<T>(br + c)) * load<T>(g + k)) * beta;
                store(yj + c, (e1 - e2) + e3);
            });
        }
    }

    void run(double* x, const double* update, double gamma, double* y) const {
        if (N == 0) return;
        if (rows <= 7) {
            for (std::size_t r = 0; r < rows; ++r) mix(r, x, update, gamma);
            for (std::size_t r = 0; r < rows; ++r) surface_and_fluxes(r);
            for (std::size_t r = 0; r < rows; ++r) output(r, y);
            return;
        }
        // Rows 0 and n - 1 need each other's neighbours: the four rows at
        // the ends are mixed first and kept in their own places.
        mix(rows - 2, x, update, gamma);
        mix(rows - 1, x, update, gamma);
        mix(0, x, update, gamma);
        mix(1, x, update, gamma);
        surface_and_fluxes(rows - 1);
        surface_and_fluxes(0);
        for (std::size_t r = 0; r < rows; ++r) {
            if (r + 1 <= rows - 2) {
                if (r + 2 <= rows - 3) mix(r + 2, x, update, gamma);
                surface_and_fluxes(r + 1);
            }
            output(r, y);
        }
    }
};

Operator make_operator(const OperatorProblem& p) {
    const std::size_t rows = static_cast<std::size_t>(p.n_rows);
    const std::size_t cols = static_cast<std::size_t>(p.n_cols);
    return Operator{static_cast<std::size_t>(p.n_modes), rows, cols, rows * cols,
                    1.0 / (p.cell_size + p.cell_size), p.boundary_weight,
                    p.modal_metric, p.inverse_scale, p.slope_col, p.slope_row, p.normal_col,
                    p.normal_row, p.area_factor, p.mixed, p.mixed_scaled, p.flux_col,
                    p.flux_row, p.surface_value, p.surface_derivative, p.boundary_residual,
                    p.boundary_col, p.boundary_row, RowSlots{rows},
                    operator_rows(rows) * cols};
}

void apply(const OperatorProblem& p, double* x, const double* update, double gamma,
           double* y) {
    make_operator(p).run(x, update, gamma, y);
}

// out_m = sum_b in_b P(m, b) for every cell (transpose = false), or
// out_k = sum_j in_j P(j, k) (transpose = true); each sum starts from its
// first product added to an explicit 0.0 and adds in increasing source
// mode. A chunk of cells is finished in scratch (K x mixing_chunk doubles)
// before it is written, so out may be in.
void mix_modes(const double* in, double* out, const double* P, std::size_t K, std::size_t N,
               bool transpose, double* scratch) {
    for (std::size_t start = 0; start < N; start += mixing_chunk) {
        const std::size_t len = start + mixing_chunk < N ? mixing_chunk : N - start;
        for (std::size_t dst = 0; dst < K; ++dst) {
            double* o = scratch + dst * mixing_chunk;
            for (std::size_t src = 0; src < K; ++src) {
                const double p = transpose ? P[src + dst * K] : P[dst + src * K];
                const double* a = in + src * N + start;
                if (src == 0) {
                    for_each_lane(0, len, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        store(o + i, 0.0 + load<T>(a + i) * p);
                    });
                } else {
                    for_each_lane(0, len, [&](auto lane, std::size_t i) PELMAROK_INLINE {
                        using T = decltype(lane);
                        store(o + i, load<T>(o + i) + load<T>(a + i) * p);
                    });
                }
            }
        }
        for (std::size_t dst = 0; dst < K; ++dst) {
            std::memcpy(out + dst * N + start, scratch + dst * mixing_chunk, len * sizeof(double));
        }
    }
}

// z = P^T F^-1 [ F(P r)_m / D_m ]. The backward transform runs as its two
// halves, the column-wise complex transform in place in the spectrum and
// then the row-wise complex-to-real one into z: the steps pocketfft's
// two-axis c2r takes, without the spectrum-sized temporary it allocates on
// every call.
void precondition(const SpectralProblem& sp, const double* r, double* z) {
    const std::size_t K = sp.n_modes, rows = sp.n_rows, cols = sp.n_cols;
    const std::size_t N = rows * cols, half = cols / 2 + 1;
    const std::ptrdiff_t real = sizeof(double);
    const std::ptrdiff_t complex = sizeof(std::complex<double>);
    const pocketfft::shape_t real_shape{K, rows, cols};
    const pocketfft::shape_t complex_shape{K, rows, half};
    const pocketfft::stride_t real_stride{static_cast<std::ptrdiff_t>(N) * real,
                                          static_cast<std::ptrdiff_t>(cols) * real, real};
    const pocketfft::stride_t complex_stride{static_cast<std::ptrdiff_t>(rows * half) * complex,
                                             static_cast<std::ptrdiff_t>(half) * complex,
                                             complex};
    mix_modes(r, sp.spectral_in, sp.preconditioner, K, N, false, sp.mix_scratch);
    pocketfft::detail::r2c(real_shape, real_stride, complex_stride, pocketfft::shape_t{1, 2},
                           true, sp.spectral_in, sp.spectrum, 1.0, std::size_t(1));

    // Each coefficient divided by col_symbol[k]^2 + (eigenvalue + row_symbol[j]^2),
    // formed here instead of read from a table.
    double* coefficient = reinterpret_cast<double*>(sp.spectrum);
    std::size_t s = 0;
    for (std::size_t m = 0; m < K; ++m) {
        const double eigenvalue = sp.eigenvalues[m];
        for (std::size_t j = 0; j < rows; ++j) {
            const double a = sp.row_symbol[j];
            const double shifted = eigenvalue + a * a;
            for (std::size_t k = 0; k < half; ++k, ++s) {
                const double bk = sp.col_symbol[k];
                const double d = bk * bk + shifted;
                coefficient[2 * s] = coefficient[2 * s] / d;
                coefficient[2 * s + 1] = coefficient[2 * s + 1] / d;
            }
        }
    }

    pocketfft::detail::c2c(complex_shape, complex_stride, complex_stride, pocketfft::shape_t{1},
                           false, sp.spectrum, sp.spectrum, 1.0, std::size_t(1));
    pocketfft::detail::c2r(real_shape, complex_stride, real_stride, std::size_t(2), false,
                           sp.spectrum, z, 1.0 / static_cast<double>(N), std::size_t(1));
    mix_modes(z, z, sp.preconditioner, K, N, true, sp.mix_scratch);
}

double dot(const double* a, const double* b, std::size_t n) {
    double sum = 0.0;
    std::size_t i = 0;
#if PELMAROK_HAVE_LANES
    for (; i + lane_width <= n; i += lane_width) {
        const double_lanes product = load<double_lanes>(a + i) * load<double_lanes>(b + i);
        for (std::size_t l = 0; l < lane_width; ++l) sum += product[l];
    }
#endif
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

double update_solution(double* x, double* r, const double* p, const double* q, double alpha,
                       std::size_t n) {
    double rr = 0.0;
    std::size_t i = 0;
#if PELMAROK_HAVE_LANES
    for (; i + lane_width <= n; i += lane_width) {
        store(x + i, load<double_lanes>(p + i) * alpha + load<double_lanes>(x + i));
        const double_lanes ri = load<double_lanes>(r + i) - load<double_lanes>(q + i) * alpha;
        store(r + i, ri);
        const double_lanes square = ri * ri;
        for (std::size_t l = 0; l < lane_width; ++l) rr += square[l];
    }
#endif
    for (; i < n; ++i) {
        x[i] = p[i] * alpha + x[i];
        r[i] = r[i] - q[i] * alpha;
        rr += r[i] * r[i];
    }
    return rr;
}

void surface_residual(const OperatorProblem& p, const double* x, double* b, double* sum_squares,
                      double* largest) {
    const std::size_t K = static_cast<std::size_t>(p.n_modes);
    const std::size_t rows = static_cast<std::size_t>(p.n_rows);
    const std::size_t cols = static_cast<std::size_t>(p.n_cols);
    const std::size_t N = rows * cols;
    const double two_h = p.cell_size + p.cell_size;
    double s = 0.0;
    double bmax = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = r * cols;
        const std::size_t up = (r + 1 == rows ? 0 : r + 1) * cols;
        const std::size_t down = (r == 0 ? rows - 1 : r - 1) * cols;
        if (K == 0) std::memset(b, 0, cols * sizeof(double));
        for (std::size_t a = 0; a < K; ++a) {
            const double* xa = x + a * N;
            const double la = p.inverse_scale[a];
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const std::size_t k = row + c;
                const T ncoef = load<T>(xa + k) * la;
                const T dc = (load<T>(xa + row + cn) - load<T>(xa + row + cp)) / two_h;
                const T dr = (load<T>(xa + up + c) - load<T>(xa + down + c)) / two_h;
                const T term = (dc * load<T>(p.normal_col + k) + load<T>(p.normal_row + k) * dr) +
                               ncoef * load<T>(p.area_factor + k);
                // b starts at 0.0 in every cell.
                store(b + c, (a == 0 ? T() + 0.0 : load<T>(b + c)) - term);
            });
        }
        for (std::size_t c = 0; c < cols; ++c) {
            s = s + b[c] * b[c];
            if (std::fabs(b[c]) > bmax) bmax = std::fabs(b[c]);
        }
    }
    *sum_squares = s;
    *largest = bmax;
}

// Square roots of a group, each correctly rounded like std::sqrt.
inline double square_root(double v) {
    return std::sqrt(v);
}
#if PELMAROK_HAVE_LANES && PELMAROK_LANE_WIDTH == 4 && defined(__AVX__)
inline double_lanes square_root(double_lanes v) {
    return _mm256_sqrt_pd(v);
}
#elif PELMAROK_HAVE_LANES && PELMAROK_LANE_WIDTH == 2 && defined(__SSE2__)
inline double_lanes square_root(double_lanes v) {
    return _mm_sqrt_pd(v);
}
#elif PELMAROK_HAVE_LANES
inline double_lanes square_root(double_lanes v) {
    for (std::size_t l = 0; l < lane_width; ++l) v[l] = std::sqrt(v[l]);
    return v;
}
#endif

void terrain_fields(const double* z, std::size_t rows, std::size_t cols, double cell_size,
                    double* sc, double* sr, double* g, double* nc, double* nr) {
    const double delta = cell_size + cell_size;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = r * cols;
        const std::size_t up = (r + 1 == rows ? 0 : r + 1) * cols;
        const std::size_t down = (r == 0 ? rows - 1 : r - 1) * cols;
        for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                  std::size_t cn) PELMAROK_INLINE {
            using T = decltype(lane);
            const std::size_t i = row + c;
            const T sci = (load<T>(z + row + cn) - load<T>(z + row + cp)) / delta;
            const T sri = (load<T>(z + up + c) - load<T>(z + down + c)) / delta;
            const T gi = square_root(sri * sri + (sci * sci + 1.0));
            store(sc + i, sci);
            store(sr + i, sri);
            store(g + i, gi);
            store(nc + i, sci / gi);
            store(nr + i, sri / gi);
        });
    }
}

double right_hand_side(const double* sc, const double* sr, const double* forcing, std::size_t K,
                       std::size_t N, double wind_col, double wind_row, double* r) {
    double bb = 0.0;
    for (std::size_t m = 0; m < K; ++m) {
        const double f = -forcing[m];
        double* rm = r + m * N;
        std::size_t i = 0;
#if PELMAROK_HAVE_LANES
        for (; i + lane_width <= N; i += lane_width) {
            const double_lanes v =
                (load<double_lanes>(sc + i) * wind_col + load<double_lanes>(sr + i) * wind_row) * f;
            store(rm + i, v);
            const double_lanes square = v * v;
            for (std::size_t l = 0; l < lane_width; ++l) bb += square[l];
        }
#endif
        for (; i < N; ++i) {
            const double v = (sc[i] * wind_col + sr[i] * wind_row) * f;
            rm[i] = v;
            bb += v * v;
        }
    }
    return bb;
}

double residual_squares(const double* sc, const double* sr, const double* forcing, std::size_t K,
                        std::size_t N, double wind_col, double wind_row, const double* q) {
    double d = 0.0;
    for (std::size_t m = 0; m < K; ++m) {
        const double f = -forcing[m];
        const double* qm = q + m * N;
        std::size_t i = 0;
#if PELMAROK_HAVE_LANES
        for (; i + lane_width <= N; i += lane_width) {
            const double_lanes e =
                load<double_lanes>(qm + i) -
                (load<double_lanes>(sc + i) * wind_col + load<double_lanes>(sr + i) * wind_row) * f;
            const double_lanes square = e * e;
            for (std::size_t l = 0; l < lane_width; ++l) d += square[l];
        }
#endif
        for (; i < N; ++i) {
            const double e = qm[i] - (sc[i] * wind_col + sr[i] * wind_row) * f;
            d += e * e;
        }
    }
    return d;
}

const ModalKernels kernels = {apply,          precondition,    dot,
                              update_solution, surface_residual, terrain_fields,
                              right_hand_side, residual_squares};
