/*
 * Replaced allocation functions raise a per-thread total while at least one AllocationCounter is
 * alive on that thread. A counter notes the total when it is built and reports the growth since
 * then, so an inner counter does not disturb an outer one. As both variables belong to the thread,
 * a counter must be built, read and destroyed on the same one.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Every allocation of the test binary passes through here: operator new and, except under the
// address and thread sanitizers (which own malloc themselves), the C allocation functions that JUCE's
// HeapBlock uses.

namespace
{
thread_local std::size_t allocations = 0;
// A depth, not a flag: ending an inner counter leaves an outer one counting.
thread_local int watching = 0;

inline void noteAllocation() noexcept
{
    if (watching > 0)
        ++allocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ORVANE_COUNT_IN_NEW 1
#else
 // Here operator new reaches the malloc below, which already notes the call; noting it in both
 // would count one new twice.
 #define ORVANE_COUNT_IN_NEW 0
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Counts one allocation per call, even if the block is resized in place.
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t align, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (align, size);
    }

    int posix_memalign (void** out, std::size_t align, std::size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (align, size);
        return *out != nullptr ? 0 : 12;
    }
}
#endif

namespace
{
void* allocate (std::size_t size)
{
    if (ORVANE_COUNT_IN_NEW)
        noteAllocation();
    // One byte for a zero size: malloc (0) may return null, which would be taken for a failure
    // here.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (ORVANE_COUNT_IN_NEW)
        noteAllocation();
    const auto a = static_cast<std::size_t> (align);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 20
    // bytes at alignment 16 become 35 / 16 * 16 = 32.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
// Plain and aligned blocks both come from the malloc family, so free takes either.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace orvane::test
{
AllocationCounter::AllocationCounter() noexcept : start (allocations) { ++watching; }
AllocationCounter::~AllocationCounter() noexcept { --watching; }
std::size_t AllocationCounter::count() const noexcept { return allocations - start; }
} // namespace orvane::test
