#pragma once
// The frame's joining and splitting of pages and its settings sheet: what frame.cpp calls of
// joinsplit.cpp and settingsheet.cpp.

#include "viewcomp/frame/settings.h"

#include <QImage>
#include <QRgb>

#include <string>

namespace ostcimgi {

// One join (or split) command of the frame on the selected pages or all of them: the annotation
// test, the direction dialog, then the page list's work. Shows its own reports. True when the page
// list changed and the views are to show the result.
bool runJoinSplit(IThumbView* thumbView, IScanLauncher* launcher, const std::string& helpFile, bool join,
                  bool allPages);

// The previews of the direction dialogs. The join of page 2 to page 1 on the side of a side button
// (671 left, 672 top, 673 right, 674 bottom): page 1 white, page 2 in kJoinedPageRgb. The split of
// a page by a button (677 top and bottom, 678 left and right): the cut in kCutRgb.
inline constexpr QRgb kJoinedPageRgb = 0xFFC0C0C0, kCutRgb = 0xFFD00000;
QImage joinPreview(int side);
QImage splitPreview(int choice);

// The settings sheet "動作設定画面" opened on a page (0 to 5). On OK the pages' values go into
// `settings` and the mail page's choice into the page list's mail record; true then.
bool runSettingsSheet(IImageFrame* frame, IThumbView* thumbView, ViewerSettings& settings, const std::string& helpFile,
                      int startPage);

} // namespace ostcimgi
