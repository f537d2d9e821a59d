// A double is finite when its magnitude is at most the largest finite
// double; NA, NaN and both infinities fail (every comparison with NaN is
// false).
#ifndef PELMAROK_FINITE_H
#define PELMAROK_FINITE_H

#include <cfloat>
#include <cmath>

inline bool is_finite(double value) {
    return std::fabs(value) <= DBL_MAX;
}

#endif
