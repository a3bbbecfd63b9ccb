// The display scale of the window's layout: 1 at 96 dots per inch and a quarter more for every
// further 24, from the mean of the horizontal and vertical densities; never below 1.
#pragma once

#include <cmath>

namespace kfp::ui {

inline double displayScale(int dpiX, int dpiY)
{
    const int mean = (dpiX + dpiY) / 2;
    const double scale = 1.0 + 0.25 * std::floor((mean - 96) / 24.0);
    return scale < 1.0 ? 1.0 : scale;
}

// A length of the layout at scale s, in whole pixels.
inline int scaled(int pixels, double s)
{
    return static_cast<int>(pixels * s);
}

} // namespace kfp::ui
