#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <typeinfo>

namespace vyn::runtime {

using AnyStrand = asio::strand<asio::any_io_executor>;

// The strand an executor is, or null when it is no strand.
inline const AnyStrand* strand_of(const asio::any_io_executor& ex) {
    // This Asio's target() does not check the type itself.
    return ex.target_type() == typeid(AnyStrand) ? ex.target<AnyStrand>() : nullptr;
}

}  // namespace vyn::runtime
