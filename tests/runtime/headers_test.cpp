/*
 * Compiles the runtime headers together and explicitly instantiates two templates, so that their
 * ordinary members are compiled even where no test calls them.
 */
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "core/runtime/interval.hpp"
#include "core/runtime/named_thread.hpp"
#include "core/runtime/poison_mutex.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

#include <gtest/gtest.h>

template class vyn::runtime::Channel<int>;
template class vyn::runtime::PoisonMutex<int>;
