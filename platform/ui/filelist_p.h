#pragma once
// The file list of every file dialog a program shows (the layer's own, one a program makes
// itself, Qt's static ones): its size, kind and time columns as the suite's Japanese windows
// show files, whatever locale the program runs in, and each of them whole; the list of names
// matching what was typed into the name box closed for good when the dialog opens another
// folder (a folder typed and Enter), until the person edits the box again.

#include <QString>

#include <cstdint>

class QDateTime;
class QFileDialog;

namespace kv::ui {

// Done once at start-up (services.cpp): each file dialog is dressed as it first shows.
void installFileListLook();
// One dialog dressed now (a second call does nothing).
void dressFileDialog(QFileDialog& dialog);
// The list of names matching what was typed into the dialog's name box closed until the person
// edits the box again; done by every dressed dialog as it opens another folder, and by a dialog
// that takes a typed folder where it already stands.
void closeNameList(QFileDialog& dialog);

// The texts of the columns: "944 バイト", "1.5 KB"; the MIME database's Japanese name of the
// file's type ("PNG 画像"), a type it does not name as "<EXT> ファイル"; "2023/12/18 12:50".
QString fileSizeText(int64_t bytes);
QString fileKindText(const QString& fileName, bool folder);
QString fileTimeText(const QDateTime& time);

} // namespace kv::ui
