#pragma once
// The launcher's own pictures: the backgrounds of the bar and the chooser, the picture buttons in
// their three looks, the chooser's arrows and the tray icon. Drawn at start, no files.

#include <QImage>

namespace klaunchz::artwork {

inline constexpr int kBarWidth = 140, kBarHeight = 385;
inline constexpr int kChooserWidth = 169, kChooserHeight = 321;
inline constexpr int kArrowWidth = 13, kArrowHeight = 15;

QImage barBackground();
QImage chooserBackground();
// look: 0 normal, 1 highlighted, 2 pressed; the caption is drawn under a glyph of the function.
QImage button(int width, int height, const char* caption, int look);
QImage arrow(bool pointsLeft);
QImage trayIcon();

} // namespace klaunchz::artwork
