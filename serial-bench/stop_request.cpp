// The stop request: one lock-free flag.

#include "stop_request.h"

#include <atomic>

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RaiseStopRequest() noexcept
{
    requested.store(true);
}

bool StopRequested() noexcept
{
    return requested.load();
}
