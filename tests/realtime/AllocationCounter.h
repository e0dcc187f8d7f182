#pragma once

#include <atomic>
#include <cstddef>

namespace tavrin::test
{

/** Heap allocations counted since the program started (operator new and malloc family). */
std::size_t allocationCount() noexcept;

/** Heap allocations the calling thread has made since it started. */
std::size_t threadAllocationCount() noexcept;

/** Counts the allocations made while it is alive, on any thread. */
class AllocationScope
{
public:
    AllocationScope() noexcept : start (allocationCount()) {}
    std::size_t allocations() const noexcept { return allocationCount() - start; }

private:
    std::size_t start;
};

} // namespace tavrin::test
