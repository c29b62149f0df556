#pragma once
// The system metrics and colours the controls draw and measure with, from
// the application's style and palette (tests pin the Fusion style, so they
// are fixed there).

#include <QtGui/QColor>

namespace winlayer {

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;

inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;

// 0 for an index not listed above.
int GetSystemMetrics(int index);
// Black for an index not listed above.
QColor GetSysColor(int index);

}  // namespace winlayer
