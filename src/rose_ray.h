// Upwind ray tracing over a roughness map, free of R: the map geometry,
// the roughness field with its optional boundary line, and the cutting of
// one straight ray into segments at cell edges and at the boundary line.
#ifndef PELMAROK_ROSE_RAY_H
#define PELMAROK_ROSE_RAY_H

#include <climits>
#include <cmath>
#include <vector>

// A roughness map (column-major, row index growing with y) with the
// straight line x = boundary_x beyond which the roughness is fixed.
struct RoughnessField {
    const double* cells;
    int n_rows;
    int n_cols;
    double dx;
    double dy;
    double x_min;
    double y_min;
    double x_max;
    double y_max;
    bool use_boundary;
    double boundary_x;
    double z0_off_map;
    double z0_beyond_boundary;
};

// Index of the cell along one axis holding coordinate v, or -1 when v is
// off the map on that axis. A floor result that does not fit a 32-bit
// integer (including NaN) counts as off the map.
inline int cell_index(double v, double low_edge, double size, int count) {
    const double f = std::floor((v - low_edge) / size);
    if (!(f >= static_cast<double>(INT_MIN) && f <= static_cast<double>(INT_MAX))) return -1;
    const int index = static_cast<int>(f);
    return (index >= 0 && index < count) ? index : -1;
}

// Roughness length at (x, y). Returns false when the point has none: it is
// off the map and there is no boundary line to supply a value.
inline bool roughness_at(const RoughnessField& field, double x, double y, double* z0) {
    if (field.use_boundary && x > field.boundary_x) {
        *z0 = field.z0_beyond_boundary;
        return true;
    }
    const int col = cell_index(x, field.x_min, field.dx, field.n_cols);
    const int row = cell_index(y, field.y_min, field.dy, field.n_rows);
    if (col >= 0 && row >= 0) {
        *z0 = field.cells[static_cast<std::size_t>(row) +
                          static_cast<std::size_t>(field.n_rows) * static_cast<std::size_t>(col)];
        return true;
    }
    if (field.use_boundary) {
        *z0 = field.z0_off_map;
        return true;
    }
    return false;
}

enum class RayStatus {
    ok,
    no_upwind_support,
    insufficient_support,
    midpoint_outside
};

// One traced ray: its length, the distances 0 = t_0 < ... < t_{n-1} = L at
// which it enters a new cell or crosses the boundary line, and the
// roughness length of each of the n - 1 segments between them. The vectors
// are reused from ray to ray; the crossing lists are scratch space.
struct RayTrace {
    double length;
    std::vector<double> breakpoints;
    std::vector<double> roughness;
    std::vector<double> x_crossings;
    std::vector<double> y_crossings;
};

// Traces the ray from (target_x, target_y) at `angle` degrees clockwise
// from +y, at most max_fetch long (and, without a boundary line, no longer
// than the map reaches).
RayStatus trace_sub_ray(const RoughnessField& field, double target_x, double target_y,
                        double max_fetch, double angle, RayTrace* trace);

#endif
