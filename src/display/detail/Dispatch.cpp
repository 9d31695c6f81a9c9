#include "display/detail/Dispatch.h"

#include "display/DisplayObject.h"

#include <vector>

namespace display::detail {

namespace {
// One thread runs the whole tree, so plain statics suffice.
int s_depth = 0;
std::vector<std::unique_ptr<DisplayObject>>& graveyard()
{
    static std::vector<std::unique_ptr<DisplayObject>> s_graveyard;
    return s_graveyard;
}
} // namespace

DispatchScope::DispatchScope()
{
    ++s_depth;
}

DispatchScope::~DispatchScope()
{
    if (--s_depth > 0)
        return;
    // Destructors raise no events, but keep the scope open while they run in case one removes more.
    ++s_depth;
    while (!graveyard().empty()) {
        auto dead = std::move(graveyard());
        graveyard().clear();
        dead.clear();
    }
    --s_depth;
}

void destroyWhenIdle(std::unique_ptr<DisplayObject> object)
{
    if (s_depth > 0)
        graveyard().push_back(std::move(object));
}

} // namespace display::detail
