/*
 * Counts heap requests by standing in for the C allocator and operator new, then hands the
 * accepted ones to glibc's own entry points. A request is first recorded in process-wide atomic
 * counters and then compared with the size limits, which decide whether it goes on or fails.
 * Meters hold no list of requests: they note the counters when made and report the difference. A
 * refusal lowers a limit when made and lifts it when destroyed, so both kinds of object affect
 * threads throughout the program.
 */
#include "tests/support/AllocationMeter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions (AllocationMeter.h). Requests over a size fail while an
// AllocationRefusal is alive.

extern "C"
{
// Calling these instead of malloc and its relatives keeps the replacements below from calling
// themselves, and keeps an operator new from being counted a second time as a malloc.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// The two counts only grow and are not reset, so several meters can overlap without disturbing
// each other's differences.
std::atomic<std::size_t> requestCount { 0 };
std::atomic<std::size_t> byteCount { 0 };
std::atomic<std::size_t> largest { 0 };
std::atomic<int> activeMeters { 0 };
// The largest size_t value, so the size comparison passes for any request while no refusal is set.
constexpr std::size_t noRefusal = static_cast<std::size_t> (-1);
// This limit applies to both families of functions; the one below is an additional limit for
// operator new.
std::atomic<std::size_t> largestGranted { noRefusal };
std::atomic<std::size_t> largestGrantedByNew { noRefusal };
// Plain zero-initialised thread-local: reaching it allocates nothing in an executable.
thread_local std::size_t threadRequestCount = 0;

void record (std::size_t size) noexcept
{
    requestCount.fetch_add (1, std::memory_order_relaxed);
    ++threadRequestCount;
    byteCount.fetch_add (size, std::memory_order_relaxed);

    if (activeMeters.load (std::memory_order_relaxed) > 0)
    {
        // A failed exchange reloads current, so the loop ends as soon as another thread has stored
        // something larger: with size 64 against 32, a rival's 100 makes it stop and keeps the
        // 100.
        auto current = largest.load (std::memory_order_relaxed);
        while (size > current && ! largest.compare_exchange_weak (current, size, std::memory_order_relaxed)) {}
    }
}

/** Records the request; false when it is to fail. */
bool grant (std::size_t size) noexcept
{
    record (size);
    return size <= largestGranted.load (std::memory_order_relaxed);
}

bool grantNew (std::size_t size) noexcept
{
    // The request is recorded once, inside grant, even when the second limit is the one that
    // refuses it.
    return grant (size) && size <= largestGrantedByNew.load (std::memory_order_relaxed);
}

void* allocateOrThrow (std::size_t size)
{
    if (! grantNew (size))
        throw std::bad_alloc();
    // Operator new must return a non-null pointer even for zero bytes, so one byte is asked for;
    // the recorded size stays 0.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (! grantNew (size))
        throw std::bad_alloc();
    if (void* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace tavrin::test
{
std::size_t threadAllocationCount() noexcept { return threadRequestCount; }

AllocationMeter::AllocationMeter() noexcept
    : startRequests (requestCount.load()), startBytes (byteCount.load())
{
    // The largest size is cleared only when no other meter is alive, so an inner meter does not
    // wipe what an outer one has seen.
    if (activeMeters.fetch_add (1) == 0)
        largest.store (0);
}

AllocationMeter::~AllocationMeter() { activeMeters.fetch_sub (1); }

std::size_t AllocationMeter::requests() const noexcept { return requestCount.load() - startRequests; }
std::size_t AllocationMeter::totalBytes() const noexcept { return byteCount.load() - startBytes; }
std::size_t AllocationMeter::largestBytes() const noexcept { return largest.load(); }

AllocationRefusal::AllocationRefusal (std::size_t largest, Requests refused) noexcept
{
    (refused == Requests::all ? largestGranted : largestGrantedByNew).store (largest);
}

AllocationRefusal::~AllocationRefusal()
{
    // Both limits are lifted, whichever of them the constructor set.
    largestGranted.store (noRefusal);
    largestGrantedByNew.store (noRefusal);
}
} // namespace tavrin::test

extern "C"
{
void* malloc (std::size_t size) { return grant (size) ? __libc_malloc (size) : nullptr; }
void* calloc (std::size_t n, std::size_t size)
{
    // A product that would overflow is recorded as the largest size_t instead of its wrapped
    // value: 2 times 2^63 would wrap to 0 and slip under a limit. The original arguments are still
    // passed on, so glibc makes its own overflow check.
    const auto bytes = n != 0 && size > static_cast<std::size_t> (-1) / n ? static_cast<std::size_t> (-1) : n * size;
    return grant (bytes) ? __libc_calloc (n, size) : nullptr;
}
// A refused call leaves the old block valid and still owned by the caller, as C requires. The full
// new size is recorded, even when the block shrinks.
void* realloc (void* p, std::size_t size) { return grant (size) ? __libc_realloc (p, size) : nullptr; }
void free (void* p) { __libc_free (p); }
void* memalign (std::size_t alignment, std::size_t size) { return grant (size) ? __libc_memalign (alignment, size) : nullptr; }
void* aligned_alloc (std::size_t alignment, std::size_t size) { return grant (size) ? __libc_memalign (alignment, size) : nullptr; }
int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    // Failure is reported through the return value, and the caller's pointer is left as it was.
    void* p = grant (size) ? __libc_memalign (alignment, size) : nullptr;
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // A refusal gives null here, since this form may not throw.
    return grantNew (size) ? __libc_malloc (size == 0 ? 1 : size) : nullptr;
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return grantNew (size) ? __libc_malloc (size == 0 ? 1 : size) : nullptr;
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

// Plain and aligned blocks come from the same glibc heap, so one free serves each form of delete.
// Releases are not counted.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
