/*
 * Rounds by flooring value + 0.5: 2.4 gives 2, -1.5 gives -1.
 */
#include "utils/Rounding.h"

#include <cmath>

namespace utils {

double roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

} // namespace utils
