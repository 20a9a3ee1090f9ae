#pragma once

#include <cstddef>

namespace orvane::test
{
/** Counts heap allocations made by the calling thread while an instance is alive. The test binary's
    global operator new and malloc-family replacements feed it (AllocationCounter.cpp). */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    std::size_t count() const noexcept;

private:
    std::size_t start;
};
} // namespace orvane::test
