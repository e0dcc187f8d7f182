#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions, operator new and the C allocator
// (malloc, calloc, realloc and the aligned forms, which FFTW uses), so that every
// heap allocation made by our code, JUCE, FFTW or the standard library is counted.

extern "C"
{
// glibc's internal entry points. The replacements must call these, since calling malloc by its
// usual name would lead back into the replacement and recurse.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
std::atomic<std::size_t> counter { 0 };
// Plain zero-initialised thread-local: reaching it allocates nothing in an executable.
thread_local std::size_t threadCounter = 0;

void count() noexcept
{
    counter.fetch_add (1, std::memory_order_relaxed);
    ++threadCounter;
}

void* allocateOrThrow (std::size_t size)
{
    count();
    // operator new must return a non-null pointer even for size 0, so one byte is requested. Going
    // to __libc_malloc directly also keeps one new from counting twice.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    count();
    if (void* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

std::size_t tavrin::test::allocationCount() noexcept { return counter.load (std::memory_order_relaxed); }
std::size_t tavrin::test::threadAllocationCount() noexcept { return threadCounter; }

extern "C"
{
void* malloc (std::size_t size) { count(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size) { count(); return __libc_calloc (n, size); }
// Counts every call, including one that shrinks a block or leaves it in place.
void* realloc (void* p, std::size_t size) { count(); return __libc_realloc (p, size); }
void free (void* p) { __libc_free (p); }
void* memalign (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    // Reports failure through the return value and leaves *out untouched then.
    count();
    void* p = __libc_memalign (alignment, size);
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
    // Same as the throwing form, but failure is returned as null.
    count();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    count();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

// Every delete form can end in __libc_free, because the memory came from glibc whichever new was
// used; size and alignment are not needed.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
