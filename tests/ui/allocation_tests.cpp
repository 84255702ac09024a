// Counts every heap allocation the process makes while the real window
// ticks on the headless surface: nothing may be allocated per tick. The
// count sees operator new and malloc alike, in our code and in the libraries
// underneath (FreeType, fontconfig, the C++ library).
//
// Without AddressSanitizer the binary replaces the allocation functions and
// hands them on to glibc's own; with it the sanitizer owns them and calls
// hooks of ours instead.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/simulation.h"
#include "platform/testing/driver.h"
#include "tests/station/window_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVARO_COUNT_BY_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARO_COUNT_BY_HOOKS 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void counted()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef KELVARO_COUNT_BY_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void onMalloc(const volatile void*, size_t)
{
    counted();
}
void onFree(const volatile void*)
{
}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size)
{
    counted();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    counted();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    counted();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size)
{
    counted();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *block = p;
    return 0;
}
void free(void* block)
{
    __libc_free(block);
}
}

// operator new goes through malloc above and is counted there.
void* operator new(size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return ::operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), size_t(alignment)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#endif

namespace {

class AllocationTest : public WindowTest {
protected:
    template <class Work> long allocationsDuring(Work work)
    {
        allocations = 0;
        counting = true;
        work();
        counting = false;
        return allocations;
    }
};

// Kept out of reach of the optimiser, which may drop a new whose result is
// never used.
void* volatile sink;

// The count must see both kinds of allocation, or a 0 below means nothing.
TEST_F(AllocationTest, CountsOperatorNewAndMalloc)
{
    EXPECT_EQ(allocationsDuring([] {
                  int* p = new int(7);
                  sink = p;
                  delete p;
              }),
              1);
    EXPECT_EQ(allocationsDuring([] {
                  void* p = std::malloc(40);
                  sink = p;
                  std::free(p);
              }),
              1);
}

// 10,000 ticks at 20 a second, as the program's own timers deliver them,
// after a warm-up in which the fields, fonts and chart have all been used.
TEST_F(AllocationTest, TenThousandTicksAllocateNothing)
{
    openWindow();
    advance(200 * tickPeriod);
    std::memset(trendHistory[0], 0, historyDepth);
    const uint64_t start = headless::now();

    EXPECT_EQ(allocationsDuring([this] {
                  for (int i = 0; i < 10000; ++i)
                      advance(tickPeriod);
              }),
              0);

    EXPECT_EQ(headless::now() - start, 10000u * tickPeriod);
    // Every tick stores a sample of tag 1, never 0 while the flow runs: the
    // cleared row is full again, so the ticks did run.
    EXPECT_EQ(ticksSeen(), historyDepth);
}

}  // namespace
