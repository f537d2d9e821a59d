// The modal kernels built for AVX2 without FMA: four doubles per vector
// operation in the operator, the mode mixing and the conjugate-gradient
// updates, and pocketfft's own vector loops four wide. The whole build sits
// in its own namespace, so none of its functions can stand in for the
// baseline build's at link time; the standard headers are included before
// the target switch, so their functions keep the baseline instruction set.
// FMA stays off: a fused multiply-add rounds once where the separate
// operations round twice, which would change the bits.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif
#include "modal_kernels.h"

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(__AVX__)
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
// pocketfft chooses its vector width from this macro, which the target
// switch above does not define.
#define __AVX__ 1
#define PELMAROK_LANE_WIDTH 4
namespace pelmarok_avx2 {
#include "fft_allocation.h"
#include <pocketfft_hdronly.h>
#include "modal_kernels_body.h"
}  // namespace pelmarok_avx2
#undef __AVX__
#pragma GCC pop_options

const ModalKernels* const modal_kernels_avx2 = &pelmarok_avx2::kernels;
#else
const ModalKernels* const modal_kernels_avx2 = nullptr;
#endif
