/*
 * Replaces the program's global new and delete with malloc and free, and counts the new calls of a
 * thread while an AllocationCount is alive on it, reporting the growth of a per-thread total since
 * its construction.
 */
#include "bench/media/counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::uint64_t count = 0;

void* allocate(std::size_t size) {
  if (counting) ++count;
  // malloc(0) may return null, which would look like exhaustion, so a zero-size request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vyn::bench {

AllocationCount::AllocationCount() : start_(count) { counting = true; }
// The flag is a plain bool, not a depth: when an inner scope ends, counting also stops for an
// outer one on the same thread.
AllocationCount::~AllocationCount() { counting = false; }
std::uint64_t AllocationCount::allocations() const { return count - start_; }

}  // namespace vyn::bench
