#pragma once
// The tri-state tree's two image lists, drawn at the small-icon size: eight
// check images (unchecked, checked, partly checked, no box, then the same
// four greyed) and three expand glyphs (leaf dot, plus, minus). What lies
// outside a drawing is transparent, as the platform's mask colour makes it.
// Each list is drawn once per size, style and palette, then shared.

#include <QtGui/QImage>

#include <vector>

std::vector<QImage> BuildTriStateCheckImages(int width, int height);
std::vector<QImage> BuildTriStateGlyphImages(int width, int height);
