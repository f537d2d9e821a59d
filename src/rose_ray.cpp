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

// The grid lines low_edge + j * size, j = 0 ... count, of one axis, met by
// a ray that advances `step` (non-zero) along that axis per unit length.
//
// The crossing distance of line j is j * size + low_edge - origin, divided
// by step. Each of those operations is correctly rounded and monotone in
// its operand, so the computed distances are monotone in j (rising for
// step > 0, falling for step < 0): the lines crossed within (0, length)
// form one run of consecutive j, and a guess of where the run starts or
// ends can be corrected by stepping until the distance test flips. That
// visits the lines the ray crosses plus a few, never the whole axis.
class AxisLines {
public:
    AxisLines(double low_edge, double size, int count, double origin, double step)
        : low_edge_(low_edge), size_(size), count_(count), origin_(origin), step_(step) {}

    double crossing(int j) const {
        return (static_cast<double>(j) * size_ + low_edge_ - origin_) / step_;
    }

    // Appends the crossings in (0, length) in ascending order.
    void append_crossings(double length, std::vector<double>* out) const {
        // Fractional line indices where the distance is 0 and `length`.
        const double at_zero = (origin_ - low_edge_) / size_;
        const double at_length = (origin_ + length * step_ - low_edge_) / size_;
        if (step_ > 0) {
            const int first = first_where([&](int j) { return crossing(j) > 0; }, at_zero);
            const int end = first_where([&](int j) { return !(crossing(j) < length); }, at_length);
            for (int j = first; j < end; ++j) append_if_inside(crossing(j), length, out);
        } else {
            const int end = first_where([&](int j) { return !(crossing(j) > 0); }, at_zero);
            const int first = first_where([&](int j) { return crossing(j) < length; }, at_length);
            for (int j = end - 1; j >= first; --j) append_if_inside(crossing(j), length, out);
        }
    }

private:
    static void append_if_inside(double t, double length, std::vector<double>* out) {
        if (0 < t && t < length) out->push_back(t);
    }

    // Smallest j in 0 ... count + 1 where `holds` is true (count + 1 when it
    // holds nowhere), for a test that is false up to some j and true from
    // there on. Starts at the line nearest `guess` and steps to the answer.
    template <typename Test>
    int first_where(Test holds, double guess) const {
        const double top = static_cast<double>(count_) + 1.0;
        double start = std::floor(guess);
        if (!(start >= 0)) start = 0;
        if (!(start <= top)) start = top;
        int j = static_cast<int>(start);
        while (j > 0 && holds(j - 1)) --j;
        while (j <= count_ && !holds(j)) ++j;
        return j;
    }

    double low_edge_;
    double size_;
    int count_;
    double origin_;
    double step_;
};

// Walks ascending values, keeping each that lies more than `tolerance`
// beyond the last value kept.
void keep_distinct(double value, double tolerance, std::vector<double>* kept) {
    if (value - kept->back() > tolerance) kept->push_back(value);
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

    // Crossings of the vertical and of the horizontal grid lines, each in
    // ascending order, and of the boundary line; merged with 0 and L they
    // give the ascending list of every crossing.
    std::vector<double>& across_x = trace->x_crossings;
    std::vector<double>& across_y = trace->y_crossings;
    across_x.clear();
    across_y.clear();
    if (s != 0) {
        AxisLines(field.x_min, field.dx, field.n_cols, target_x, s).append_crossings(length, &across_x);
    }
    if (c != 0) {
        AxisLines(field.y_min, field.dy, field.n_rows, target_y, c).append_crossings(length, &across_y);
    }
    double boundary_crossing = length;  // stands for "none": nothing below L
    if (s != 0 && field.use_boundary) {
        const double t = (field.boundary_x - target_x) / s;
        if (0 < t && t < length) boundary_crossing = t;
    }

    const double merge_tolerance = (length > 1 ? length : 1.0) * merge_factor;
    std::vector<double>& kept = trace->breakpoints;
    kept.clear();
    kept.push_back(0.0);
    bool boundary_pending = boundary_crossing < length;
    std::size_t ix = 0;
    std::size_t iy = 0;
    while (ix < across_x.size() || iy < across_y.size()) {
        double next;
        if (iy == across_y.size() || (ix < across_x.size() && across_x[ix] <= across_y[iy])) {
            next = across_x[ix++];
        } else {
            next = across_y[iy++];
        }
        if (boundary_pending && boundary_crossing <= next) {
            keep_distinct(boundary_crossing, merge_tolerance, &kept);
            boundary_pending = false;
        }
        keep_distinct(next, merge_tolerance, &kept);
    }
    if (boundary_pending) keep_distinct(boundary_crossing, merge_tolerance, &kept);
    keep_distinct(length, merge_tolerance, &kept);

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
