#pragma once

#include <memory>

namespace display {
class DisplayObject;
}

namespace display::detail {

// Marks a dispatch (or a batch of input, frames or timer ticks) in progress. Display objects removed
// from the tree meanwhile are kept alive until the outermost scope ends, so that code still running for
// them (the rest of a dispatch, the caller's loop) never touches freed memory.
class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
};

// Destroys the object now, or at the end of the outermost running DispatchScope.
void destroyWhenIdle(std::unique_ptr<DisplayObject> object);

} // namespace display::detail
