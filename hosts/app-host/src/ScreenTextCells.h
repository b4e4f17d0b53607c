#pragma once
// The size in points of one cell of the screen text the host draws (UIScreenText's grid): a
// column is 5 points wide, a row 22 points tall.

inline constexpr double kScreenTextColumnPoints = 5;
inline constexpr double kScreenTextRowPoints = 22;
