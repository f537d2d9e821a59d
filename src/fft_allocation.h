// pocketfft's buffers on any conforming allocator.
//
// Built as C++17, pocketfft takes its work buffers from
// aligned_alloc(64, bytes) with bytes any multiple of the element size, but
// C11 (whose aligned_alloc C++17 adopts) requires the size to be a multiple
// of the alignment. glibc's allocator does not mind; a strict one
// (AddressSanitizer's, for one) returns null, and pocketfft then throws
// std::bad_alloc from every plan and transform.
//
// This aligned_alloc rounds the size up to the alignment and hands the
// request to the C library's. Declared in the namespace that
// pocketfft_hdronly.h is then included in, it is what the header's
// unqualified call finds first. The header's code is used as it is, still
// on 64-byte aligned memory freed with free(), and the transforms keep
// their bits: only the unused tail of a buffer grows. The other ways to
// the header's plain-malloc path were no better: POCKETFFT_NO_VECTORS
// would also take away the vector transforms the kernels are built on, and
// compiling the kernel files to an older C++ standard needs per-file
// language flags that R's build does not offer.
//
// No include guard: each kernel file includes this header once, inside its
// own namespace, just before pocketfft.

inline void* aligned_alloc(std::size_t alignment, std::size_t size) {
    const std::size_t whole = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, whole);
}
