#pragma once

#include <cstddef>

namespace tavrin::test
{

/** Heap requests made while it is alive, on any thread: how many, how many bytes in all, and the
    largest single one. The program's allocation functions (operator new and the C allocator) are
    replaced to record them (AllocationMeter.cpp). A request that fails is recorded too. */
class AllocationMeter
{
public:
    AllocationMeter() noexcept;
    ~AllocationMeter();

    std::size_t requests() const noexcept;
    std::size_t totalBytes() const noexcept;
    std::size_t largestBytes() const noexcept;

    AllocationMeter (const AllocationMeter&) = delete;
    AllocationMeter& operator= (const AllocationMeter&) = delete;

private:
    std::size_t startRequests, startBytes;
};

} // namespace tavrin::test
