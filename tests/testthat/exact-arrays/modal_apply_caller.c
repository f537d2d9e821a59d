/* Calls the package's exported operator the way an outside C caller would:
 * every array on the heap, exactly as long as the operator's contract
 * states (K x N doubles for modal fields, N for per-cell ones, K x K and K
 * for the metric and the inverse scales), none of them longer, so that a
 * memory checker sees any access past an end. The workspaces and the output
 * are left as malloc gives them, so that a checker that tracks definedness
 * also sees any read of a workspace before it is written and any output
 * value that is never written.
 *
 *   modal_apply_caller LIBRARY INPUT OUTPUT
 *
 * INPUT holds doubles: the number of cases, then for each case K, n_rows,
 * n_cols, cell_size, boundary_weight, modal_metric (K K), inverse_scale (K),
 * slope_col, slope_row, normal_col, normal_row, area_factor (N each) and x
 * (K N). OUTPUT receives, for each case, y from modal_apply and then y from
 * modal_apply_baseline (K N doubles each). Exit status 0 on success. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*apply_fn)(int, int, int, double, double, const double*, const double*,
                         const double*, const double*, const double*, const double*,
                         const double*, const double*, double*, double*, double*, double*,
                         double*, double*, double*, double*, double*, double*);

static int read_doubles(FILE* in, double* to, size_t n) {
    return fread(to, sizeof(double), n, in) == n;
}

/* n doubles on the heap, no more; malloc(0) may give NULL, which the
 * operator must then never touch. */
static double* exact(size_t n) {
    double* p = malloc(n * sizeof(double));
    if (p == NULL && n > 0) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    return p;
}

static double* read_exact(FILE* in, size_t n) {
    double* p = exact(n);
    if (n > 0 && !read_doubles(in, p, n)) {
        fprintf(stderr, "input ends early\n");
        exit(2);
    }
    return p;
}

static void run_case(apply_fn apply, FILE* in_case, long start, FILE* out) {
    double head[5];
    fseek(in_case, start, SEEK_SET);
    if (!read_doubles(in_case, head, 5)) {
        fprintf(stderr, "input ends early\n");
        exit(2);
    }
    const int K = (int)head[0], rows = (int)head[1], cols = (int)head[2];
    const size_t N = (size_t)rows * (size_t)cols, KN = (size_t)K * N;
    double* metric = read_exact(in_case, (size_t)K * (size_t)K);
    double* lambda = read_exact(in_case, (size_t)K);
    double* sc = read_exact(in_case, N);
    double* sr = read_exact(in_case, N);
    double* nc = read_exact(in_case, N);
    double* nr = read_exact(in_case, N);
    double* g = read_exact(in_case, N);
    double* x = read_exact(in_case, KN);
    double* mixed = exact(KN);
    double* mixed_scaled = exact(KN);
    double* flux_col = exact(KN);
    double* flux_row = exact(KN);
    double* surface_value = exact(N);
    double* surface_derivative = exact(N);
    double* boundary_residual = exact(N);
    double* boundary_col = exact(N);
    double* boundary_row = exact(N);
    double* y = exact(KN);
    apply(K, rows, cols, head[3], head[4], metric, lambda, sc, sr, nc, nr, g, x, mixed,
          mixed_scaled, flux_col, flux_row, surface_value, surface_derivative,
          boundary_residual, boundary_col, boundary_row, y);
    if (KN > 0 && fwrite(y, sizeof(double), KN, out) != KN) {
        fprintf(stderr, "cannot write the output\n");
        exit(2);
    }
    double* arrays[] = {metric, lambda, sc, sr, nc, nr, g, x, mixed, mixed_scaled, flux_col,
                        flux_row, surface_value, surface_derivative, boundary_residual,
                        boundary_col, boundary_row, y};
    for (size_t i = 0; i < sizeof arrays / sizeof arrays[0]; ++i) free(arrays[i]);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s LIBRARY INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    apply_fn processor = (apply_fn)dlsym(library, "modal_apply");
    apply_fn baseline = (apply_fn)dlsym(library, "modal_apply_baseline");
    if (processor == NULL || baseline == NULL) {
        fprintf(stderr, "the operator's symbols were not found in %s\n", argv[1]);
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    FILE* out = fopen(argv[3], "wb");
    if (in == NULL || out == NULL) {
        fprintf(stderr, "cannot open the input or the output\n");
        return 2;
    }
    double n_cases;
    if (!read_doubles(in, &n_cases, 1)) return 2;
    for (int c = 0; c < (int)n_cases; ++c) {
        /* Both builds read the same case, each into arrays of its own. */
        const long start = ftell(in);
        run_case(processor, in, start, out);
        run_case(baseline, in, start, out);
    }
    fclose(in);
    if (fclose(out) != 0) return 2;
    dlclose(library);
    return 0;
}
