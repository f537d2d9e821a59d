// The modal kernels for the instruction set the compiler targets by
// default (on x86-64 the baseline SSE2), and the choice between them and
// the AVX2 build at run time.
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

namespace pelmarok_baseline {
#include "fft_allocation.h"
#include <pocketfft_hdronly.h>
#include "modal_kernels_body.h"
}  // namespace pelmarok_baseline

const ModalKernels modal_kernels_baseline = pelmarok_baseline::kernels;

const ModalKernels& modal_kernels(bool baseline_only) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (!baseline_only && modal_kernels_avx2 != nullptr) {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return *modal_kernels_avx2;
    }
#else
    (void)baseline_only;
#endif
    return modal_kernels_baseline;
}
