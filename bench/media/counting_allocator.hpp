#pragma once

// Counts heap allocations made on this thread while counting is switched on, so a
// benchmark can check that a steady-state path allocates nothing.

#include <cstdint>

namespace vyn::bench {

struct AllocationCount {
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  std::uint64_t allocations() const;

 private:
  std::uint64_t start_;
};

}  // namespace vyn::bench
