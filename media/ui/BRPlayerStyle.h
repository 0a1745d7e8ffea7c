// The players' look (their palette as CSS), installed once for the display.
#pragma once

namespace BRPlayerStyle {

void install();

}  // namespace BRPlayerStyle
