#pragma once
// CImageInfoDlg: the image information dialog ("イメージ情報") with the facts the view collects of
// its page. Each value sits in a label named by its field ("SIZE", "COLOR", "Used Color", "XDPI",
// "YDPI", "TIME", "MAKE", "MODEL", "PEOPLE", "TITLE").

#include "viewer/docs/imageinfo.h"

#include <QDialog>

class CImageInfoDlg : public QDialog {
public:
    CImageInfoDlg(const kvview::ImageInfo& info, QWidget* parent = nullptr);
    // The text shown for a field, empty for an unknown name.
    QString field(const QString& name) const;
};
