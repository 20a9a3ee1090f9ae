#pragma once

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace orvane
{

/** While alive, the processor flushes denormal numbers to zero: a filter's state decaying toward zero
    would otherwise slow to a crawl. The previous mode comes back at the end of the scope. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // flush to zero, denormals are zero
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        asm volatile ("msr fpcr, %0" : : "r"(saved | (1ull << 24))); // FZ
#endif
    }

    ~ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__aarch64__)
    unsigned long long saved = 0;
#else
    unsigned int saved = 0;
#endif
};

} // namespace orvane
