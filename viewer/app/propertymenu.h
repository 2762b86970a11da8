#pragma once
// The annotation properties: the submenu "編集情報のプロパティ(&P)" of the annotation menu, whose
// first three places follow the selection (the default colours, fonts and line widths with
// nothing selected; the selected objects' colour, font and line width otherwise), and the arrow
// commands. Colours and fonts are asked through platform/ui's colour and font requests.

#include "viewer/docs/settings.h"
#include "viewer/logic/annotations.h"

#include "platform/ui/dialogs.h"

class CMainFrame;
class QMenu;

void addPropertyMenu(CMainFrame& frame, QMenu* annotationMenu);

// The defaults of new objects from the frame's settings.
kvview::AnnotationDefaults annotationDefaults(const kvview::FrameSettings& s);

// Fonts between the records (LOGFONT, face in CP932, height in pixels of a 96 dpi screen) and the
// font request (UTF-8 face, points). A chosen font without a face becomes "System", one of no
// height -19 pixels.
kv::ui::FontChoice fontChoiceOf(const LOGFONTA& font, COLORREF colour);
LOGFONTA logFontOf(const kv::ui::FontChoice& choice);
LOGFONTA logFontOf(const kvview::FontSetting& setting);
kvview::FontSetting fontSettingOf(const LOGFONTA& font, COLORREF colour);
