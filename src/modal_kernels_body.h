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

// Where row r of a terrain of `cols` columns starts, and its neighbours
// above and below. They wrap around: the terrain is one period of a doubly
// periodic surface, exactly as the operator and the FFT see it.
struct RowNeighbours {
    std::size_t row;
    std::size_t up;
    std::size_t down;
};

inline RowNeighbours row_neighbours(std::size_t rows, std::size_t cols, std::size_t r) {
    return {r * cols, (r + 1 == rows ? 0 : r + 1) * cols, (r == 0 ? rows - 1 : r - 1) * cols};
}

// The central-difference slopes along columns and rows at column c (and
// the columns beside it, cp and cn, as for_each_column() gives them), over
// `delta`, twice the cell size.
template <typename T>
struct Slopes {
    T col;
    T row;
};

template <typename T>
inline Slopes<T> central_slopes(const double* z, const RowNeighbours& at, std::size_t c,
                                std::size_t cp, std::size_t cn, double delta) {
    return {(load<T>(z + at.row + cn) - load<T>(z + at.row + cp)) / delta,
            (load<T>(z + at.up + c) - load<T>(z + at.down + c)) / delta};
}

// The terrain fields of row r, into per-column arrays: the periodic
// central-difference slopes along columns and rows, the area factor
// sqrt(slope_row^2 + (slope_col^2 + 1)) and the normals, the slopes divided
// by it.
void terrain_row(const double* z, std::size_t rows, std::size_t cols, std::size_t r,
                 double delta, double* sc, double* sr, double* g, double* nc, double* nr) {
    const RowNeighbours at = row_neighbours(rows, cols, r);
    for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                              std::size_t cn) PELMAROK_INLINE {
        using T = decltype(lane);
        const Slopes<T> slope = central_slopes<T>(z, at, c, cp, cn, delta);
        const T scc = slope.col;
        const T src = slope.row;
        const T gc = square_root(src * src + (scc * scc + 1.0));
        store(sc + c, scc);
        store(sr + c, src);
        store(g + c, gc);
        store(nc + c, scc / gc);
        store(nr + c, src / gc);
    });
}

// The five terrain fields of one row, each indexed by column.
struct TerrainRow {
    const double* sc;
    const double* sr;
    const double* nc;
    const double* nr;
    const double* g;
};

// Row r of the terrain fields of an operator problem: read from the whole
// fields when it has them, else formed from the terrain into `out` (five
// rows, `stride` doubles apart).
TerrainRow terrain_fields_of_row(const OperatorProblem& p, std::size_t r, double* out,
                                 std::size_t stride) {
    const std::size_t rows = static_cast<std::size_t>(p.n_rows);
    const std::size_t cols = static_cast<std::size_t>(p.n_cols);
    if (p.terrain == nullptr) {
        const std::size_t row = r * cols;
        return {p.slope_col + row, p.slope_row + row, p.normal_col + row, p.normal_row + row,
                p.area_factor + row};
    }
    double* sc = out;
    double* sr = out + stride;
    double* g = out + 2 * stride;
    double* nc = out + 3 * stride;
    double* nr = out + 4 * stride;
    terrain_row(p.terrain, rows, cols, r, p.cell_size + p.cell_size, sc, sr, g, nc, nr);
    return {sc, sr, nc, nr, g};
}

// Cells the operator mixes together: the K source and 2K + 2 target chunks
// of a chunk stay in the first-level cache.
const std::size_t mixing_chunk = 64;

// out[d][i] = sum over s of in[s][i] * C[d * n_in + s] for i from first to
// first + count - 1 and every d: each sum starts from its first product
// added to an explicit 0.0 and adds the sources in increasing order. Eight
// groups of cells are formed side by side, so every accumulator stays in a
// register while the sources go by, enough independent sums are in flight
// to hide the adder's latency, and every input is read once per output
// from the first-level cache.
void mix_lines(const double* const* in, std::size_t n_in, double* const* out, std::size_t n_out,
               const double* C, std::size_t first, std::size_t count) {
    const std::size_t end = first + count;
    std::size_t i = first;
#if PELMAROK_HAVE_LANES
    const std::size_t w = lane_width;
    for (; i + 8 * w <= end; i += 8 * w) {
        for (std::size_t d = 0; d < n_out; ++d) {
            const double* coef = C + d * n_in;
            double_lanes a0 = double_lanes() + 0.0, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0,
                         a6 = a0, a7 = a0;
            if (n_in > 0) {
                const double c = coef[0];
                const double* x = in[0] + i;
                a0 = 0.0 + load<double_lanes>(x) * c;
                a1 = 0.0 + load<double_lanes>(x + w) * c;
                a2 = 0.0 + load<double_lanes>(x + 2 * w) * c;
                a3 = 0.0 + load<double_lanes>(x + 3 * w) * c;
                a4 = 0.0 + load<double_lanes>(x + 4 * w) * c;
                a5 = 0.0 + load<double_lanes>(x + 5 * w) * c;
                a6 = 0.0 + load<double_lanes>(x + 6 * w) * c;
                a7 = 0.0 + load<double_lanes>(x + 7 * w) * c;
            }
            for (std::size_t s = 1; s < n_in; ++s) {
                const double c = coef[s];
                const double* x = in[s] + i;
                a0 = a0 + load<double_lanes>(x) * c;
                a1 = a1 + load<double_lanes>(x + w) * c;
                a2 = a2 + load<double_lanes>(x + 2 * w) * c;
                a3 = a3 + load<double_lanes>(x + 3 * w) * c;
                a4 = a4 + load<double_lanes>(x + 4 * w) * c;
                a5 = a5 + load<double_lanes>(x + 5 * w) * c;
                a6 = a6 + load<double_lanes>(x + 6 * w) * c;
                a7 = a7 + load<double_lanes>(x + 7 * w) * c;
            }
            double* o = out[d] + i;
            store(o, a0);
            store(o + w, a1);
            store(o + 2 * w, a2);
            store(o + 3 * w, a3);
            store(o + 4 * w, a4);
            store(o + 5 * w, a5);
            store(o + 6 * w, a6);
            store(o + 7 * w, a7);
        }
    }
    for (; i + w <= end; i += w) {
        for (std::size_t d = 0; d < n_out; ++d) {
            const double* coef = C + d * n_in;
            double_lanes a0 = double_lanes() + 0.0;
            if (n_in > 0) a0 = 0.0 + load<double_lanes>(in[0] + i) * coef[0];
            for (std::size_t s = 1; s < n_in; ++s) a0 = a0 + load<double_lanes>(in[s] + i) * coef[s];
            store(out[d] + i, a0);
        }
    }
#endif
    for (; i < end; ++i) {
        for (std::size_t d = 0; d < n_out; ++d) {
            const double* coef = C + d * n_in;
            double a = 0.0;
            if (n_in > 0) a = 0.0 + in[0][i] * coef[0];
            for (std::size_t s = 1; s < n_in; ++s) a = a + in[s][i] * coef[s];
            out[d][i] = a;
        }
    }
}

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
    const double* lambda;
    // Where the terrain fields come from (see OperatorProblem); with the
    // terrain, terrain_rows holds the five fields of the kept rows, row
    // slot s of field f at f * mode_stride + s * pitch.
    const OperatorProblem* problem;
    double* terrain_rows;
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
    std::size_t pitch;        // doubles from one kept row to the next
    // (2K + 2) x K coefficients of the mixing, row by row: U_j's are
    // M(a, j), V_j's l_a M(a, j), S's 1.0, L's l_a; and the source and
    // target rows of the row being mixed.
    std::vector<double> mixing;
    mutable std::vector<const double*> sources;
    mutable std::vector<double*> targets;
    mutable std::vector<double> divergence;  // one row: the boundary term's divergence

    double* mode_row(double* field, std::size_t j, std::size_t r) const {
        return field + j * mode_stride + slot(r) * pitch;
    }
    double* cell_row(double* field, std::size_t r) const { return field + slot(r) * pitch; }
    // Row r of the terrain fields. Formed (when they come from the terrain)
    // where the row's surface residual and fluxes are, and read again by its
    // output, which comes before the row's place is taken by another.
    TerrainRow form_terrain(std::size_t r) const {
        return terrain_fields_of_row(*problem, r, terrain_rows + slot(r) * pitch, mode_stride);
    }
    TerrainRow formed_terrain(std::size_t r) const {
        if (problem->terrain == nullptr) return form_terrain(r);
        const double* at = terrain_rows + slot(r) * pitch;
        return {at, at + mode_stride, at + 3 * mode_stride, at + 4 * mode_stride,
                at + 2 * mode_stride};
    }
    std::size_t above(std::size_t r) const { return r + 1 == rows ? 0 : r + 1; }
    std::size_t below(std::size_t r) const { return r == 0 ? rows - 1 : r - 1; }

    // Row r of U_j, V_j, S and L: sums over the source modes, each from
    // its first term added to an explicit 0.0 (the bits of adding it to a
    // cleared array: a -0.0 term still becomes +0.0), through mix_lines()
    // with the coefficients of mixing (S's are 1.0, whose products are the
    // terms themselves). With an update, each chunk of x is first replaced
    // by x gamma + update, in cache just before it is mixed.
    void mix(std::size_t r, double* x, const double* update, double gamma) const {
        const std::size_t row = r * cols;
        for (std::size_t a = 0; a < K; ++a) sources[a] = x + a * N + row;
        for (std::size_t j = 0; j < K; ++j) {
            targets[j] = mode_row(U, j, r);
            targets[K + j] = mode_row(V, j, r);
        }
        targets[2 * K] = cell_row(S, r);
        targets[2 * K + 1] = cell_row(L, r);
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
            mix_lines(sources.data(), K, targets.data(), 2 * K + 2, mixing.data(), start,
                      end - start);
        }
    }

    // The surface residual b of row r and the metric-weighted fluxes
    // G_j = (Dc U_j + sc V_j, Dr U_j + sr V_j).
    void surface_and_fluxes(std::size_t r) const {
        const std::size_t up = above(r);
        const std::size_t down = below(r);
        const TerrainRow t = form_terrain(r);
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
            const T nck = load<T>(t.nc + c);
            const T nrk = load<T>(t.nr + c);
            T t1 = (load<T>(Sr + cn) - load<T>(Sr + cp)) * (-nck);
            t1 = t1 * q;
            T t2 = (load<T>(Su + c) - load<T>(Sd + c)) * nrk;
            t2 = t2 * q;
            const T bk = (t1 - t2) - load<T>(t.g + c) * load<T>(Lr + c);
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
                const T Vk = load<T>(Vr + c);
                store(Gcr + c, (load<T>(Ur + cn) - load<T>(Ur + cp)) * q + load<T>(t.sc + c) * Vk);
                store(Grr + c, (load<T>(Uu + c) - load<T>(Ud + c)) * q + load<T>(t.sr + c) * Vk);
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
        const TerrainRow t = formed_terrain(r);
        const double* gr = t.g;
        const double* scr = t.sc;
        const double* srr = t.sr;
        // The boundary term's divergence is the same for every mode: formed
        // once per row.
        {
            const double* bcr = cell_row(bc, r);
            const double* bdu = cell_row(bd, up);
            const double* bdd = cell_row(bd, down);
            double* Dr = divergence.data();
            const double h = q;
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                store(Dr + c, ((load<T>(bcr + cn) - load<T>(bcr + cp)) +
                               (load<T>(bdu + c) - load<T>(bdd + c))) * h);
            });
        }
        const double* Dr = divergence.data();
        for (std::size_t j = 0; j < K; ++j) {
            const double lj = lambda[j];
            const double h = q;
            const double weight = beta;
            const double* Vr = mode_row(V, j, r);
            const double* Gcr = mode_row(Gc, j, r);
            const double* Grr = mode_row(Gr, j, r);
            const double* Gru = mode_row(Gr, j, up);
            const double* Grd = mode_row(Gr, j, down);
            double* yj = y + j * N + row;
            for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                      std::size_t cn) PELMAROK_INLINE {
                using T = decltype(lane);
                const T Gc_c = load<T>(Gcr + c);
                const T e1 = ((Gc_c * load<T>(scr + c) + load<T>(Grr + c) * load<T>(srr + c)) +
                              load<T>(Vr + c)) * lj;
                const T e2 = ((load<T>(Gcr + cn) - load<T>(Gcr + cp)) +
                              (load<T>(Gru + c) - load<T>(Grd + c))) * h;
                const T e3 = (load<T>(Dr + c) - (lj * load<T>(br + c)) * load<T>(gr + c)) * weight;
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
    const std::size_t K = static_cast<std::size_t>(p.n_modes);
    Operator op{K, rows, cols, rows * cols,
                1.0 / (p.cell_size + p.cell_size), p.boundary_weight,
                p.inverse_scale, &p, p.terrain_rows, p.mixed, p.mixed_scaled, p.flux_col,
                p.flux_row, p.surface_value, p.surface_derivative, p.boundary_residual,
                p.boundary_col, p.boundary_row, RowSlots{rows},
                p.layout.mode_stride, p.layout.pitch,
                std::vector<double>((2 * K + 2) * K), std::vector<const double*>(K),
                std::vector<double*>(2 * K + 2), std::vector<double>(cols)};
    for (std::size_t j = 0; j < K; ++j) {
        for (std::size_t a = 0; a < K; ++a) {
            const double m = p.modal_metric[a + j * K];
            op.mixing[j * K + a] = m;
            op.mixing[(K + j) * K + a] = p.inverse_scale[a] * m;
        }
    }
    for (std::size_t a = 0; a < K; ++a) {
        op.mixing[2 * K * K + a] = 1.0;
        op.mixing[(2 * K + 1) * K + a] = p.inverse_scale[a];
    }
    return op;
}

void apply(const OperatorProblem& p, double* x, const double* update, double gamma,
           double* y) {
    make_operator(p).run(x, update, gamma, y);
}

// Lines of one transform carried side by side in pocketfft's vectors: W
// rows (or columns) of the same mode go through a transform together, each
// in its own lane, with exactly the operations it would get alone. Moving
// values between lines in memory and lanes is pure data movement, done a
// W x W block at a time where the compiler offers shuffles.
template <class T>
struct FftLanes {
    static constexpr std::size_t width = 1;
    static double get(const T& v, std::size_t) { return v; }
    static void set(T& v, std::size_t, double x) { v = x; }
    // to[q] = lane data of from[0][offset + q], q < count.
    static void gather(const double* const* from, std::size_t offset, T* to, std::size_t count) {
        std::memcpy(to, from[0] + offset, count * sizeof(double));
    }
    // to[0][offset + q] = from[q], q < count.
    static void scatter(const T* from, std::size_t count, double* const* to, std::size_t offset) {
        std::memcpy(to[0] + offset, from, count * sizeof(double));
    }
    // Complex values at p (real, imaginary, real, ...) into lanes, and back.
    static void split(const double* p, T& re, T& im) {
        re = p[0];
        im = p[1];
    }
    static void join(const T& re, const T& im, double* p) {
        p[0] = re;
        p[1] = im;
    }
};
#ifndef POCKETFFT_NO_VECTORS
using fft_vector = pocketfft::detail::vtype_t<double>;

// The block moves of FftLanes (a W x W block of lines, or W complex values)
// as shuffles in registers, for the widths GCC's __builtin_shuffle serves
// here; each returns false where it has none, and the caller moves the
// values one at a time.
template <class T, std::size_t W>
struct FftShuffles {
    static bool gather(const double* const*, std::size_t, T*) { return false; }
    static bool scatter(const T*, double* const*, std::size_t) { return false; }
    static bool split(const double*, T&, T&) { return false; }
    static bool join(const T&, const T&, double*) { return false; }
};
#if defined(__GNUC__) && !defined(__clang__)
template <class T>
struct FftShuffles<T, 4> {
    typedef long long index __attribute__((vector_size(4 * sizeof(long long))));
    typedef double unaligned __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double))));
    static T at(const double* p) { return *reinterpret_cast<const unaligned*>(p); }
    static void put(double* p, const T& v) { *reinterpret_cast<unaligned*>(p) = v; }
    static void transpose(T& a, T& b, T& c, T& d) {
        const T t0 = __builtin_shuffle(a, b, index{0, 4, 2, 6});
        const T t1 = __builtin_shuffle(a, b, index{1, 5, 3, 7});
        const T t2 = __builtin_shuffle(c, d, index{0, 4, 2, 6});
        const T t3 = __builtin_shuffle(c, d, index{1, 5, 3, 7});
        a = __builtin_shuffle(t0, t2, index{0, 1, 4, 5});
        b = __builtin_shuffle(t1, t3, index{0, 1, 4, 5});
        c = __builtin_shuffle(t0, t2, index{2, 3, 6, 7});
        d = __builtin_shuffle(t1, t3, index{2, 3, 6, 7});
    }
    static bool gather(const double* const* from, std::size_t offset, T* to) {
        T a = at(from[0] + offset), b = at(from[1] + offset), c = at(from[2] + offset),
          d = at(from[3] + offset);
        transpose(a, b, c, d);
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
        return true;
    }
    static bool scatter(const T* from, double* const* to, std::size_t offset) {
        T a = from[0], b = from[1], c = from[2], d = from[3];
        transpose(a, b, c, d);
        put(to[0] + offset, a);
        put(to[1] + offset, b);
        put(to[2] + offset, c);
        put(to[3] + offset, d);
        return true;
    }
    static bool split(const double* p, T& re, T& im) {
        const T a = at(p), b = at(p + 4);
        re = __builtin_shuffle(a, b, index{0, 2, 4, 6});
        im = __builtin_shuffle(a, b, index{1, 3, 5, 7});
        return true;
    }
    static bool join(const T& re, const T& im, double* p) {
        put(p, __builtin_shuffle(re, im, index{0, 4, 1, 5}));
        put(p + 4, __builtin_shuffle(re, im, index{2, 6, 3, 7}));
        return true;
    }
};
template <class T>
struct FftShuffles<T, 2> {
    typedef long long index __attribute__((vector_size(2 * sizeof(long long))));
    typedef double unaligned __attribute__((vector_size(2 * sizeof(double)), aligned(sizeof(double))));
    static T at(const double* p) { return *reinterpret_cast<const unaligned*>(p); }
    static void put(double* p, const T& v) { *reinterpret_cast<unaligned*>(p) = v; }
    static bool gather(const double* const* from, std::size_t offset, T* to) {
        const T a = at(from[0] + offset), b = at(from[1] + offset);
        to[0] = __builtin_shuffle(a, b, index{0, 2});
        to[1] = __builtin_shuffle(a, b, index{1, 3});
        return true;
    }
    static bool scatter(const T* from, double* const* to, std::size_t offset) {
        const T a = from[0], b = from[1];
        put(to[0] + offset, __builtin_shuffle(a, b, index{0, 2}));
        put(to[1] + offset, __builtin_shuffle(a, b, index{1, 3}));
        return true;
    }
    static bool split(const double* p, T& re, T& im) {
        const T a = at(p), b = at(p + 2);
        re = __builtin_shuffle(a, b, index{0, 2});
        im = __builtin_shuffle(a, b, index{1, 3});
        return true;
    }
    static bool join(const T& re, const T& im, double* p) {
        put(p, __builtin_shuffle(re, im, index{0, 2}));
        put(p + 2, __builtin_shuffle(re, im, index{1, 3}));
        return true;
    }
};
#endif
template <>
struct FftLanes<fft_vector> {
    using T = fft_vector;
    static constexpr std::size_t width = pocketfft::detail::VLEN<double>::val;
    static double get(const T& v, std::size_t l) { return v[l]; }
    static void set(T& v, std::size_t l, double x) { v[l] = x; }
    static void gather(const double* const* from, std::size_t offset, T* to, std::size_t count) {
        std::size_t q = 0;
        for (; q + width <= count; q += width) {
            if (!FftShuffles<T, width>::gather(from, offset + q, to + q)) break;
        }
        for (; q < count; ++q) {
            for (std::size_t l = 0; l < width; ++l) to[q][l] = from[l][offset + q];
        }
    }
    static void scatter(const T* from, std::size_t count, double* const* to, std::size_t offset) {
        std::size_t q = 0;
        for (; q + width <= count; q += width) {
            if (!FftShuffles<T, width>::scatter(from + q, to, offset + q)) break;
        }
        for (; q < count; ++q) {
            for (std::size_t l = 0; l < width; ++l) to[l][offset + q] = from[q][l];
        }
    }
    static void split(const double* p, T& re, T& im) {
        if (FftShuffles<T, width>::split(p, re, im)) return;
        for (std::size_t l = 0; l < width; ++l) {
            re[l] = p[2 * l];
            im[l] = p[2 * l + 1];
        }
    }
    static void join(const T& re, const T& im, double* p) {
        if (FftShuffles<T, width>::join(re, im, p)) return;
        for (std::size_t l = 0; l < width; ++l) {
            p[2 * l] = re[l];
            p[2 * l + 1] = im[l];
        }
    }
};
#endif
const std::size_t fft_widest = 8;  // no pocketfft vector is wider

// The preconditioner's view of one call: the problem, the 1-D plans and
// the scratch its passes share.
struct Spectral {
    const SpectralProblem& sp;
    std::size_t K, rows, cols, N, half;
    pocketfft::detail::pocketfft_r<double> row_plan;
    pocketfft::detail::pocketfft_c<double> col_plan;
    std::size_t pitch;     // doubles from one of the lines to the next
    double* lines;         // K * fft_widest lines: mixed rows, mode-major
    double* transform;     // fft_widest * max(cols, 2 * rows), 64-byte aligned
    double* coefficients;  // K * K: the mixing matrix of the current pass
    std::vector<const double*> sources;
    std::vector<double*> targets;
    // With z over the spectrum: rows of mode m below spilled[m] go to the
    // spill, from spill_start[m] rows into it, and are moved to z at the end.
    std::vector<std::size_t> spilled;
    std::vector<std::size_t> spill_start;

    double* z_row(double* z, std::size_t m, std::size_t j) const {
        if (j < spilled[m]) return sp.spill + (spill_start[m] + j) * cols;
        return z + m * N + j * cols;
    }

    double* coefficient(std::size_t m, std::size_t j, std::size_t k) const {
        return reinterpret_cast<double*>(sp.spectrum) + 2 * ((m * rows + j) * half + k);
    }

    // Rows first to first + W - 1 (W the lanes of T): the K residual rows
    // mixed by P into `lines`, then each mode's W rows transformed together
    // and stored as half spectra, exactly as a real-to-complex transform of
    // the whole field stores them.
    template <class T>
    void forward_rows(const double* r, std::size_t first) {
        const std::size_t W = FftLanes<T>::width;
        for (std::size_t m = 0; m < K; ++m) {
            for (std::size_t s = 0; s < K; ++s) coefficients[m * K + s] = sp.preconditioner[m + s * K];
        }
        for (std::size_t l = 0; l < W; ++l) {
            for (std::size_t s = 0; s < K; ++s) sources[s] = r + s * N + (first + l) * cols;
            for (std::size_t m = 0; m < K; ++m) targets[m] = lines + (m * W + l) * pitch;
            mix_lines(sources.data(), K, targets.data(), K, coefficients, 0, cols);
        }
        T* buffer = reinterpret_cast<T*>(transform);
        const double* from[fft_widest];
        double* to[fft_widest];
        for (std::size_t m = 0; m < K; ++m) {
            for (std::size_t l = 0; l < W; ++l) from[l] = lines + (m * W + l) * pitch;
            FftLanes<T>::gather(from, 0, buffer, cols);
            row_plan.exec(buffer, 1.0, true);
            // The half spectrum of a row, as (real, imaginary) pairs: the
            // transform's first value with imaginary part 0, then its
            // values in order, and a 0 after the last for an even length.
            for (std::size_t l = 0; l < W; ++l) {
                to[l] = coefficient(m, first + l, 0);
                to[l][0] = FftLanes<T>::get(buffer[0], l);
                to[l][1] = 0.0;
                if (cols % 2 == 0) to[l][cols + 1] = 0.0;
            }
            FftLanes<T>::scatter(buffer + 1, cols - 1, to, 2);
        }
    }

    // Columns first to first + W - 1 of mode m: the forward column
    // transform, the division by the denominators, the backward column
    // transform, in one visit to the column.
    template <class T>
    void filter_columns(std::size_t m, std::size_t first) {
        const std::size_t W = FftLanes<T>::width;
        using Complex = pocketfft::detail::cmplx<T>;
        Complex* buffer = reinterpret_cast<Complex*>(transform);
        for (std::size_t j = 0; j < rows; ++j) {
            FftLanes<T>::split(coefficient(m, j, first), buffer[j].r, buffer[j].i);
        }
        col_plan.exec(buffer, 1.0, true);
        // Each coefficient divided by col_symbol[k]^2 + (eigenvalue +
        // row_symbol[j]^2), formed here instead of read from a table.
        const double eigenvalue = sp.eigenvalues[m];
        T bk2;
        for (std::size_t l = 0; l < W; ++l) {
            const double bk = sp.col_symbol[first + l];
            FftLanes<T>::set(bk2, l, bk * bk);
        }
        for (std::size_t j = 0; j < rows; ++j) {
            const double a = sp.row_symbol[j];
            const double shifted = eigenvalue + a * a;
            const T d = bk2 + shifted;
            buffer[j].r = buffer[j].r / d;
            buffer[j].i = buffer[j].i / d;
        }
        col_plan.exec(buffer, 1.0, false);
        for (std::size_t j = 0; j < rows; ++j) {
            FftLanes<T>::join(buffer[j].r, buffer[j].i, coefficient(m, j, first));
        }
    }

    // Rows first to first + W - 1: each mode's half spectra transformed
    // back to W real rows (scaled by 1 / N), then mixed by P^T into z.
    template <class T>
    void backward_rows(double* z, std::size_t first) {
        const std::size_t W = FftLanes<T>::width;
        const double scale = 1.0 / static_cast<double>(N);
        T* buffer = reinterpret_cast<T*>(transform);
        const double* from[fft_widest];
        double* to[fft_widest];
        for (std::size_t m = 0; m < K; ++m) {
            // The inverse of the forward layout: the first real part, then
            // every value after the first imaginary part up to the length.
            for (std::size_t l = 0; l < W; ++l) {
                from[l] = coefficient(m, first + l, 0);
                FftLanes<T>::set(buffer[0], l, from[l][0]);
            }
            FftLanes<T>::gather(from, 2, buffer + 1, cols - 1);
            row_plan.exec(buffer, scale, false);
            for (std::size_t l = 0; l < W; ++l) to[l] = lines + (m * W + l) * pitch;
            FftLanes<T>::scatter(buffer, cols, to, 0);
        }
        for (std::size_t m = 0; m < K; ++m) {
            for (std::size_t s = 0; s < K; ++s) coefficients[m * K + s] = sp.preconditioner[s + m * K];
        }
        for (std::size_t l = 0; l < W; ++l) {
            for (std::size_t s = 0; s < K; ++s) sources[s] = lines + (s * W + l) * pitch;
            for (std::size_t m = 0; m < K; ++m) targets[m] = z_row(z, m, first + l);
            mix_lines(sources.data(), K, targets.data(), K, coefficients, 0, cols);
        }
    }
};

// z = P^T F^-1 [ F(P r)_m / D_m ] in three passes over the grid: rows
// forward (with the mixing by P on the way in), columns forward, divided
// and back, rows back (with the mixing by P^T on the way out). Every
// transform is pocketfft's one-dimensional one on the lines a two-axis
// transform would give it, so the results are those of mixing, a
// two-dimensional real transform, the division, the inverse transform and
// mixing again, in fewer passes over memory.
void precondition(const SpectralProblem& sp, const double* r, double* z) {
    const std::size_t K = sp.n_modes, rows = sp.n_rows, cols = sp.n_cols;
    if (K == 0 || rows == 0 || cols == 0) return;
    const std::size_t line = cols > 2 * rows ? cols : 2 * rows;
    // pocketfft's vectors must sit on their own size in memory.
    double* lines = sp.scratch;
    const std::uintptr_t after_lines =
        reinterpret_cast<std::uintptr_t>(lines + K * fft_widest * scratch_pitch(cols));
    double* transform = reinterpret_cast<double*>((after_lines + 63) / 64 * 64);
    Spectral f{sp, K, rows, cols, rows * cols, cols / 2 + 1,
               pocketfft::detail::pocketfft_r<double>(cols),
               pocketfft::detail::pocketfft_c<double>(rows), scratch_pitch(cols),
               lines, transform, transform + fft_widest * line,
               std::vector<const double*>(K), std::vector<double*>(K),
               std::vector<std::size_t>(K, 0), std::vector<std::size_t>(K, 0)};
    const bool over_spectrum = static_cast<void*>(z) == static_cast<void*>(sp.spectrum);
    if (over_spectrum) {
        std::size_t start = 0;
        for (std::size_t m = 0; m < K; ++m) {
            f.spilled[m] = spectrum_spill_rows(m, rows, cols);
            f.spill_start[m] = start;
            start += f.spilled[m];
        }
    }
    std::size_t j = 0;
#ifndef POCKETFFT_NO_VECTORS
    const std::size_t W = FftLanes<fft_vector>::width;
    for (; j + W <= rows; j += W) f.forward_rows<fft_vector>(r, j);
#endif
    for (; j < rows; ++j) f.forward_rows<double>(r, j);
    for (std::size_t m = 0; m < K; ++m) {
        std::size_t k = 0;
#ifndef POCKETFFT_NO_VECTORS
        for (; k + W <= f.half; k += W) f.filter_columns<fft_vector>(m, k);
#endif
        for (; k < f.half; ++k) f.filter_columns<double>(m, k);
    }
    j = 0;
#ifndef POCKETFFT_NO_VECTORS
    for (; j + W <= rows; j += W) f.backward_rows<fft_vector>(z, j);
#endif
    for (; j < rows; ++j) f.backward_rows<double>(z, j);
    if (over_spectrum) {
        for (std::size_t m = 0; m < K; ++m) {
            for (std::size_t row = 0; row < f.spilled[m]; ++row) {
                const double* from = f.z_row(z, m, row);
                std::copy(from, from + cols, z + m * f.N + row * cols);
            }
        }
    }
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
        const TerrainRow t = terrain_fields_of_row(p, r, p.terrain_rows, p.layout.mode_stride);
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
                const T term = (dc * load<T>(t.nc + c) + load<T>(t.nr + c) * dr) +
                               ncoef * load<T>(t.g + c);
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

void climb(const double* z, std::size_t rows, std::size_t cols, double cell_size,
           double wind_col, double wind_row, double* out) {
    const double delta = cell_size + cell_size;
    for (std::size_t r = 0; r < rows; ++r) {
        const RowNeighbours at = row_neighbours(rows, cols, r);
        for_each_column(cols, [&](auto lane, std::size_t c, std::size_t cp,
                                  std::size_t cn) PELMAROK_INLINE {
            using T = decltype(lane);
            const Slopes<T> slope = central_slopes<T>(z, at, c, cp, cn, delta);
            store(out + at.row + c, slope.col * wind_col + slope.row * wind_row);
        });
    }
}

double right_hand_side(const double* s, const double* forcing, std::size_t K, std::size_t N,
                       double* r) {
    double bb = 0.0;
    for (std::size_t m = 0; m < K; ++m) {
        const double f = -forcing[m];
        double* rm = r + m * N;
        std::size_t i = 0;
#if PELMAROK_HAVE_LANES
        for (; i + lane_width <= N; i += lane_width) {
            const double_lanes v = load<double_lanes>(s + i) * f;
            store(rm + i, v);
            const double_lanes square = v * v;
            for (std::size_t l = 0; l < lane_width; ++l) bb += square[l];
        }
#endif
        for (; i < N; ++i) {
            const double v = s[i] * f;
            rm[i] = v;
            bb += v * v;
        }
    }
    return bb;
}

double residual_squares(const double* s, const double* forcing, std::size_t K, std::size_t N,
                        const double* q) {
    double d = 0.0;
    for (std::size_t m = 0; m < K; ++m) {
        const double f = -forcing[m];
        const double* qm = q + m * N;
        std::size_t i = 0;
#if PELMAROK_HAVE_LANES
        for (; i + lane_width <= N; i += lane_width) {
            const double_lanes e = load<double_lanes>(qm + i) - load<double_lanes>(s + i) * f;
            const double_lanes square = e * e;
            for (std::size_t l = 0; l < lane_width; ++l) d += square[l];
        }
#endif
        for (; i < N; ++i) {
            const double e = qm[i] - s[i] * f;
            d += e * e;
        }
    }
    return d;
}

const ModalKernels kernels = {apply,           precondition,     dot,
                              update_solution, surface_residual, climb,
                              right_hand_side, residual_squares};
