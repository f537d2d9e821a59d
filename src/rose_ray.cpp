// Cutting an upwind ray into segments at cell edges and at the boundary
// line, each segment taking the roughness found at its midpoint.
#include "rose_ray.h"

#include <algorithm>
#include <cmath>

namespace {

const double pi = 3.141592653589793;
// Direction components below this are rounding noise of sin/cos at the
// cardinal angles; zeroing them makes those rays exactly axis-parallel.
const double axis_epsilon = 1e-14;
// Crossings closer than max(1, L) * 2^-46 are one breakpoint.
const double merge_factor = 1.4210854715202004e-14;

// Length of the ray: max_fetch, cut where the ray leaves the map unless a
// boundary line supplies roughness off the map.
double ray_length(const RoughnessField& field, double target_x, double target_y,
                  double max_fetch, double s, double c) {
    double length = max_fetch;
    if (field.use_boundary) return length;
    if (s > 0) length = std::min(length, (field.x_max - target_x) / s);
    if (s < 0) length = std::min(length, (field.x_min - target_x) / s);
    if (c > 0) length = std::min(length, (field.y_max - target_y) / c);
    if (c < 0) length = std::min(length, (field.y_min - target_y) / c);
    return length;
}

// Appends the distances in (0, length) at which the ray crosses grid lines
// low_edge + j * size, j = 0 ... count, along an axis where it advances
// `step` per unit length.
void append_line_crossings(double low_edge, double size, int count, double origin,
                           double step, double length, std::vector<double>* out) {
    for (int j = 0; j <= count; ++j) {
        const double t = (static_cast<double>(j) * size + low_edge - origin) / step;
        if (0 < t && t < length) out->push_back(t);
    }
}

}  // namespace

RayStatus trace_sub_ray(const RoughnessField& field, double target_x, double target_y,
                        double max_fetch, double angle, RayTrace* trace) {
    const double radians = pi * angle / 180.0;
    double s = std::sin(radians);
    double c = std::cos(radians);
    if (std::fabs(s) < axis_epsilon) s = 0;
    if (std::fabs(c) < axis_epsilon) c = 0;

    const double length = ray_length(field, target_x, target_y, max_fetch, s, c);
    if (!field.use_boundary && length <= 0) return RayStatus::no_upwind_support;

    std::vector<double> crossings;
    crossings.reserve(static_cast<std::size_t>(field.n_cols) +
                      static_cast<std::size_t>(field.n_rows) + 4);
    crossings.push_back(0.0);
    crossings.push_back(length);
    if (s != 0) {
        append_line_crossings(field.x_min, field.dx, field.n_cols, target_x, s, length, &crossings);
    }
    if (c != 0) {
        append_line_crossings(field.y_min, field.dy, field.n_rows, target_y, c, length, &crossings);
    }
    if (s != 0 && field.use_boundary) {
        const double t = (field.boundary_x - target_x) / s;
        if (0 < t && t < length) crossings.push_back(t);
    }
    std::sort(crossings.begin(), crossings.end());

    const double merge_tolerance = (length > 1 ? length : 1.0) * merge_factor;
    std::vector<double>& kept = trace->breakpoints;
    kept.clear();
    kept.push_back(crossings[0]);
    for (std::size_t k = 1; k < crossings.size(); ++k) {
        if (crossings[k] - kept.back() > merge_tolerance) kept.push_back(crossings[k]);
    }
    if (kept.size() < 2) return RayStatus::insufficient_support;
    if (std::fabs(length - kept.back()) <= merge_tolerance) kept.back() = length;

    std::vector<double>& roughness = trace->roughness;
    roughness.clear();
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const double m = (kept[k - 1] + kept[k]) * 0.5;
        double z0;
        if (!roughness_at(field, m * s + target_x, target_y + m * c, &z0)) {
            return RayStatus::midpoint_outside;
        }
        roughness.push_back(z0);
    }
    trace->length = length;
    return RayStatus::ok;
}
