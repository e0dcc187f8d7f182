#pragma once

#include <cstddef>

// The test programs that measure heap use link AllocationMeter.cpp, which replaces the program's
// allocation functions (operator new and the C allocator: malloc, calloc, realloc and the aligned
// forms, which FFTW and expat use), so that every request made by our code, JUCE, FFTW, expat or
// the standard library is seen. A request that fails is recorded too.
namespace tavrin::test
{

/** Heap requests the calling thread has made since it started. */
std::size_t threadAllocationCount() noexcept;

/** Heap requests made while it is alive, on any thread: how many, how many bytes in all, and the
    largest single one (the largest is only tracked while a meter is alive). */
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

/** While it is alive, every heap request over the given size fails as if memory had run out:
    operator new throws std::bad_alloc, the C allocator returns null. Refusing only operator new
    reaches C++ code (JUCE's strings and trees) past C code that asks the C allocator (expat). */
class AllocationRefusal
{
public:
    enum class Requests { all, operatorNewOnly };

    explicit AllocationRefusal (std::size_t largestGranted, Requests refused = Requests::all) noexcept;
    ~AllocationRefusal();

    AllocationRefusal (const AllocationRefusal&) = delete;
    AllocationRefusal& operator= (const AllocationRefusal&) = delete;
};

} // namespace tavrin::test
