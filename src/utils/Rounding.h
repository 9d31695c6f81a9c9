#pragma once

namespace utils {

// The one rounding rule of the player's geometry and clock texts: the nearest integer, a value
// exactly halfway going up (160.5 → 161, -0.5 → 0).
double roundHalfUp(double value);

} // namespace utils
