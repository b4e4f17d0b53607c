#pragma once
// The arithmetic of a scroll view's motion: how far content goes past an edge
// under a finger (rubber-banding), and how a released fling decelerates.
// Offsets in points, times in milliseconds, speeds in points per millisecond.
//
// Pure functions; any thread.

#include <algorithm>
#include <cmath>

namespace uikit_detail {

// How stiffly content past an edge resists: near the edge it moves 0.55 of the
// finger's travel, less the further it goes, never a whole view length.
inline constexpr double kRubberBandStiffness = 0.55;

// How far past the edge content shows when the finger is `overshoot` points past it, in a view
// `dimension` points long on that axis: (1 − 1 / (overshoot × 0.55 / dimension + 1)) × dimension.
inline double rubberBandOffset(double overshoot, double dimension) {
    if (overshoot <= 0 || dimension <= 0) return 0;
    return (1 - 1 / (overshoot * kRubberBandStiffness / dimension + 1)) * dimension;
}

// The finger's overshoot that shows `offset` points past the edge (the inverse of
// rubberBandOffset). Content set further out than the formula reaches (a whole dimension) is
// taken at the furthest place it reaches within 1%.
inline double rubberBandOvershoot(double offset, double dimension) {
    if (offset <= 0 || dimension <= 0) return 0;
    offset = std::min(offset, 0.99 * dimension);
    return offset / (kRubberBandStiffness * (1 - offset / dimension));
}

// An offset on one axis with the part past [lower, upper] rubber-banded, and back.
inline double rubberBanded(double raw, double lower, double upper, double dimension) {
    if (raw < lower) return lower - rubberBandOffset(lower - raw, dimension);
    if (raw > upper) return upper + rubberBandOffset(raw - upper, dimension);
    return raw;
}
inline double unRubberBanded(double offset, double lower, double upper, double dimension) {
    if (offset < lower) return lower - rubberBandOvershoot(lower - offset, dimension);
    if (offset > upper) return upper + rubberBandOvershoot(offset - upper, dimension);
    return offset;
}

// Decelerating content keeps `rate` of its speed each millisecond: released at `speed`, it
// travels speed × rate / (1 − rate) in all, and after t ms it has gone that distance times
// (1 − rate^t).
inline double decelerationDistance(double speed, double rate) { return speed * rate / (1 - rate); }
inline double decelerationTravelled(double distance, double rate, double milliseconds) {
    return distance * (1 - std::pow(rate, milliseconds));
}

}  // namespace uikit_detail
