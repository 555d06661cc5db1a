#pragma once

#include <QRect>

namespace quill::ui {

// The layout is given in twips; Qt widgets work in device-independent pixels, at 15 twips
// to the pixel, so the window keeps its proportions on a screen of any density.
inline constexpr int kTwipsPerPixel = 15;

// Rounds to the nearest pixel, halves away from zero, so that -20000 twips lands as far
// outside the window as 20000 lands inside it.
constexpr int px(int twips) {
  const int magnitude = (2 * (twips < 0 ? -twips : twips) + kTwipsPerPixel) / (2 * kTwipsPerPixel);
  return twips < 0 ? -magnitude : magnitude;
}

// A control's left, top, width and height in twips.
struct TwipRect {
  int left;
  int top;
  int width;
  int height;

  constexpr QRect toPixels() const { return {px(left), px(top), px(width), px(height)}; }
};

}  // namespace quill::ui
