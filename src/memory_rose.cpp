// Directional exposure rose: for one target on a roughness map and a set of
// directions, three upwind rays per direction (the direction and +-2.5
// degrees), the roughness met along each weighted by an exponential upwind
// memory, and per direction a roughness factor relative to a reference
// surface and the share of the memory lying beyond the traced ray.
#include <Rcpp.h>
#include <cmath>
#include "finite.h"
#include "rose_ray.h"
#include "workers.h"

namespace {

const double ray_offsets[3] = {-2.5, 0.0, 2.5};

// Ratio of log-law wind speeds at `height` and at `blend_height` over a
// surface of roughness length z0.
struct ProfileRatio {
    double height;
    double blend_height;
    double operator()(double z0) const {
        return std::log(height / z0) / std::log(blend_height / z0);
    }
};

void raise_ray_failure(RayStatus status) {
    switch (status) {
    case RayStatus::no_upwind_support:
        Rcpp::stop("No upwind support");
    case RayStatus::insufficient_support:
        Rcpp::stop("Insufficient positive ray support");
    case RayStatus::midpoint_outside:
        Rcpp::stop("Ray midpoint outside clipped support");
    case RayStatus::ok:
        break;
    }
}

// Memory-weighted profile ratio of one traced ray: each segment weighs
// exp(-t / M) between its ends, the last one everything from its start on,
// with the memory length M set by the roughness next to the target.
// Returns the weighted ratio; *tail is the weight beyond the ray's end.
double weighted_ratio(const RayTrace& trace, const ProfileRatio& profile_ratio,
                      std::vector<double>* weights, double* tail) {
    const std::vector<double>& t = trace.breakpoints;
    const std::vector<double>& z = trace.roughness;
    const double z1 = z[0];
    const double memory_length = z1 * std::pow(profile_ratio.height / (0.75 * z1), 1.25);

    const std::size_t n = t.size();
    weights->resize(n);
    for (std::size_t k = 0; k < n - 1; ++k) (*weights)[k] = std::exp(-t[k] / memory_length);
    const std::vector<double>& w = *weights;

    double sum = 0.0;
    for (std::size_t k = 1; k < n - 1; ++k) {
        sum = sum + (w[k - 1] - w[k]) * profile_ratio(z[k - 1]);
    }
    sum = sum + w[n - 2] * profile_ratio(z[n - 2]);
    *tail = std::exp(-trace.length / memory_length);
    return sum;
}

}  // namespace

Rcpp::List memory_rose_native(Rcpp::NumericMatrix roughness, double x0, double y0,
                              double dx, double dy, double target_x, double target_y,
                              double z0_ref, double height, double blend_height,
                              double max_fetch, int n_dir,
                              Rcpp::Nullable<Rcpp::NumericVector> directions,
                              bool use_boundary, double z0_off_map, double boundary_x,
                              double z0_beyond_boundary) {
    const int n_rows = roughness.nrow();
    const int n_cols = roughness.ncol();

    Rcpp::NumericVector direction_list(0);
    if (directions.isNotNull()) {
        direction_list = Rcpp::as<Rcpp::NumericVector>(directions.get());
        n_dir = static_cast<int>(direction_list.size());
    }

    // No roughness may reach either height, so every log in a profile
    // ratio is positive.
    const double limit = blend_height < height ? blend_height : height;
    if (use_boundary) {
        if (!is_finite(z0_off_map) || !is_finite(z0_beyond_boundary) || !is_finite(boundary_x) ||
            !(z0_off_map > 0) || !(z0_beyond_boundary > 0) || z0_off_map >= limit ||
            z0_beyond_boundary >= limit) {
            Rcpp::stop("Invalid supplied boundary");
        }
    }
    const double scalars[10] = {x0, y0, dx, dy, target_x, target_y,
                                z0_ref, height, blend_height, max_fetch};
    for (double v : scalars) {
        if (!is_finite(v)) Rcpp::stop("Non-finite input");
    }
    if (!(n_cols >= 2 && n_rows >= 2 && dx > 0 && dy > 0 && z0_ref > 0 && height > z0_ref &&
          blend_height > z0_ref && max_fetch > 0 && n_dir >= 1)) {
        Rcpp::stop("Invalid geometry/profile");
    }
    const R_xlen_t n_cells = roughness.size();
    const double* cells = roughness.begin();
    for (R_xlen_t k = 0; k < n_cells; ++k) {
        const double v = cells[k];
        if (!is_finite(v) || !(v > 0) || !(v < limit)) Rcpp::stop("Invalid roughness cell");
    }
    const double x_min = x0 - 0.5 * dx;
    const double y_min = y0 - 0.5 * dy;
    const double x_max = static_cast<double>(n_cols) * dx + x_min;
    const double y_max = static_cast<double>(n_rows) * dy + y_min;
    if (x_min > target_x || target_x > x_max || y_min > target_y || target_y > y_max) {
        Rcpp::stop("Target outside map");
    }
    const ProfileRatio profile_ratio{height, blend_height};
    const double reference_ratio = profile_ratio(z0_ref);

    Rcpp::NumericVector direction(n_dir);
    Rcpp::NumericVector factor(n_dir);
    Rcpp::NumericVector tail_weight(n_dir);

    const RoughnessField field{cells, n_rows, n_cols, dx, dy, x_min, y_min, x_max, y_max,
                               use_boundary, boundary_x, z0_off_map, z0_beyond_boundary};
    RayTrace trace;
    std::vector<double> weights;
    for (int i = 0; i < n_dir; ++i) {
        const double theta = directions.isNull()
            ? static_cast<double>(i) * 360.0 / static_cast<double>(n_dir)
            : direction_list[i];
        direction[i] = theta;
        if (!is_finite(theta)) Rcpp::stop("Invalid direction");

        double log_sum = 0.0;
        double tail = 0.0;
        for (double offset : ray_offsets) {
            raise_ray_failure(trace_sub_ray(field, target_x, target_y, max_fetch,
                                            offset + theta, &trace));
            double ray_tail;
            log_sum = log_sum + std::log(weighted_ratio(trace, profile_ratio, &weights, &ray_tail));
            if (ray_tail > tail) tail = ray_tail;
        }
        factor[i] = std::exp(log_sum / 3.0) / reference_ratio;
        tail_weight[i] = tail;
    }

    Rcpp::List result = Rcpp::List::create(direction, factor, tail_weight);
    result.attr("names") = Rcpp::CharacterVector::create("direction", "factor", "tail_weight");
    return result;
}
