#pragma once

#include <QImage>

#include <string>

// The 16 x 16 pictures of the main window's tool bar buttons, drawn for this suite, one per button
// key. An unknown key gives a transparent picture.
QImage NinToolPicture(const std::string& key);

// Whether the key has a picture of its own.
bool NinToolPictureDrawn(const std::string& key);
