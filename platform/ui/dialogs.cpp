/*
 * Shows file, folder, colour and font dialogs and turns the user's choice into plain result
 * records. Each show function goes through dispatch, which hands the request to the installed
 * presenter, else to a temporary QtDialogs when there is a GUI, else returns a default result that
 * reads as cancelled. In the file dialog, OK lands in FileDialog::accept, which has
 * completeFileAnswer finish and check the names and closes the dialog once they pass. The
 * presenter pointer is shared state, and g_dialogMutex is held just while it is copied or swapped.
 */
#include "platform/ui/dialogs.h"

#include "platform/ui/filelist_p.h"
#include "platform/ui/fontdialog_p.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace kv::ui {

namespace {
// Strips spaces and tabs at both ends; a string of nothing else comes back empty, which callers
// use as the test for a blank name.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Keeps empty fields, so positions stay meaningful: "a||b" gives "a", "", "b", and an empty string
// gives one empty field. parseFilter relies on this to pair descriptions with patterns.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return out;
}
} // namespace

std::vector<FileFilter> parseFilter(const std::string& filter)
{
    std::vector<FileFilter> out;
    std::vector<std::string> parts = split(filter, '|');
    // Testing i + 1 leaves out a last field without a partner: "A|*.a|" splits into three fields,
    // and the empty third one is not read as a description.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter f;
        f.description = parts[i];
        for (const std::string& p : split(parts[i + 1], ';'))
            if (!trim(p).empty())
                f.patterns.push_back(trim(p));
        if (f.patterns.empty())
            continue;
        out.push_back(std::move(f));
    }
    return out;
}

// Overwrites all four booleans, so one set by hand before this call is cleared when its bit is
// missing. Other bits are ignored.
void FileDialogRequest::applyFlags(DWORD f)
{
    overwritePrompt = f & OFN_OVERWRITEPROMPT;
    multiSelect = f & OFN_ALLOWMULTISELECT;
    pathMustExist = f & OFN_PATHMUSTEXIST;
    fileMustExist = f & OFN_FILEMUSTEXIST;
}

std::string FileDialogResult::folder() const
{
    return paths.empty() ? std::string() : fs::path(paths.front()).parent_path().string();
}

std::string FileDialogResult::fileTitle() const
{
    return paths.empty() ? std::string() : fs::path(paths.front()).filename().string();
}

// Works through the names in order, and the first one refused discards the whole choice, so a
// result holds either every chosen file or none. The checks look at the completed path, not at the
// text typed.
std::optional<FileDialogResult> completeFileAnswer(const FileDialogRequest& request,
                                                   const std::vector<std::string>& chosen, int filterIndex)
{
    FileDialogResult result;
    result.filterIndex = filterIndex;
    std::string ext = request.defaultExt;
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    for (const std::string& name : chosen) {
        if (trim(name).empty())
            return std::nullopt;
        fs::path p(name);
        if (p.is_relative())
            p = request.initDir.empty() ? fs::absolute(p) : fs::path(request.initDir) / p;
        // Only the last path component counts, and any extension will do: with "txt", "report"
        // becomes "report.txt" while "report.v2" stays as it is.
        if (!ext.empty() && !p.has_extension())
            p += "." + ext;
        // Folds "." and ".." by text alone, so the checks, the messages and the result share one
        // tidy path.
        p = p.lexically_normal();
        std::error_code ec;
        // The error_code overload reports a failed lookup as false instead of throwing out of the
        // dialog's OK handler.
        bool exists = fs::exists(p, ec);
        if (request.pathMustExist && !fs::is_directory(p.parent_path(), ec)) {
            messageBox(p.string() + "\rパスが存在しません。\rパスを確認してください。", request.title,
                       MB_OK | MB_ICONEXCLAMATION);
            return std::nullopt;
        }
        if (request.mode == FileDialogRequest::Mode::Open && request.fileMustExist && !exists) {
            messageBox(p.string() + "\rファイルが見つかりません。\rファイル名を確認して再実行してください。",
                       request.title, MB_OK | MB_ICONEXCLAMATION);
            return std::nullopt;
        }
        if (exists && fs::is_directory(p, ec))
            return std::nullopt;
        // MB_DEFBUTTON2 puts the default on No, so a stray Enter does not agree to overwriting.
        // With several names, each existing one is asked about.
        if (request.mode == FileDialogRequest::Mode::Save && request.overwritePrompt && exists
            && messageBox(p.string() + " は既に存在します。\r上書きしますか?", request.title,
                          MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
            return std::nullopt;
        result.paths.push_back(p.string());
    }
    if (result.paths.empty())
        return std::nullopt;
    // Runs last, so the hook sees complete paths that have passed every check and any overwrite
    // question.
    if (request.acceptHook && !request.acceptHook(result.paths))
        return std::nullopt;
    result.accepted = true;
    return result;
}

namespace {

class FileDialog : public QFileDialog {
public:
    FileDialog(const FileDialogRequest& r, QWidget* parent) : QFileDialog(parent), m_request(r) {}
    std::optional<FileDialogResult> result;

    // Replaces QFileDialog's own acceptance for files: the names go to completeFileAnswer, and
    // QDialog::done is called directly so that Qt's checks do not run as well. Without a result
    // the dialog simply stays open for another try.
    void accept() override
    {
        // A folder's path typed and Enter opens that folder, as the dialog does on its own, also
        // the one it stands in; the names matching what was typed are done with either way.
        const QStringList selected = selectedFiles();
        if (selected.size() == 1 && QFileInfo(selected.front()).isDir()) {
            QFileDialog::accept();
            closeNameList(*this);
            return;
        }
        std::vector<std::string> chosen;
        for (const QString& f : selected)
            chosen.push_back(f.toStdString());
        // indexOf gives -1 for an unknown filter, which becomes 0 here and is then reported as
        // filter 1.
        int index = nameFilters().indexOf(selectedNameFilter()) + 1;
        result = completeFileAnswer(m_request, chosen, index > 0 ? index : 1);
        if (result)
            QDialog::done(QDialog::Accepted);
    }

private:
    FileDialogRequest m_request;
};

class QtDialogs : public DialogPresenter {
public:
    FileDialogResult fileDialog(const FileDialogRequest& r) override
    {
        FileDialog dlg(r, QApplication::activeWindow());
        // A request without a title gets the common dialog's own.
        const bool save = r.mode == FileDialogRequest::Mode::Save;
        dlg.setWindowTitle(!r.title.empty() ? QString::fromStdString(r.title)
                                            : QString::fromUtf8(save ? "名前を付けて保存" : "開く"));
        // Our own dialog so that added controls and the accept rules apply everywhere.
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        // completeFileAnswer asks the overwrite question, so Qt must not ask it too.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(save ? QFileDialog::AnyFile
                             : r.multiSelect ? QFileDialog::ExistingFiles
                                             : r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        QStringList filters;
        for (const FileFilter& f : parseFilter(r.filter)) {
            QStringList pats;
            for (const auto& p : f.patterns)
                pats << QString::fromStdString(p);
            // Qt reads the patterns from the parentheses, separated by spaces: "TIFF|*.tif;*.tiff"
            // becomes "TIFF (*.tif *.tiff)".
            filters << QString::fromStdString(f.description) + " (" + pats.join(' ') + ")";
        }
        if (!filters.isEmpty()) {
            dlg.setNameFilters(filters);
            // From the request's 1-based index to a list position: 2 of 3 selects filters[1], and
            // 0 or 4 falls back to the first.
            int i = r.filterIndex >= 1 && r.filterIndex <= filters.size() ? r.filterIndex - 1 : 0;
            dlg.selectNameFilter(filters[i]);
        }
        if (!r.initDir.empty())
            dlg.setDirectory(QString::fromStdString(r.initDir));
        // Comes after setDirectory so that a full path in fileName decides the folder shown.
        if (!r.fileName.empty())
            dlg.selectFile(QString::fromStdString(r.fileName));
        if (r.extraWidgets) {
            if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
                auto* box = new QWidget(&dlg);
                r.extraWidgets(box);
                // Controls put in the box without a layout of its own (a dialog template made as a
                // child, placed or laid out inside itself): each takes the size it asks for, and
                // the row keeps room for all of them.
                if (!box->layout()) {
                    for (QWidget* c : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                        if (c->layout())
                            c->resize(c->size().expandedTo(c->sizeHint()));
                    const QRect used = box->childrenRect();
                    // QRect::right() is the last pixel inside, hence the + 1: a control at x 10
                    // with width 80 has right() 89 and needs a box 90 wide.
                    box->setMinimumSize(used.right() + 1, used.bottom() + 1);
                }
                // rowCount() is the index of the first free row, so the box lands below everything
                // else and spans all columns.
                grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
                // The layout has to take in the new row before sizeHint() is asked; expandedTo
                // then lets the dialog grow but not shrink.
                grid->activate();
                dlg.resize(dlg.size().expandedTo(dlg.sizeHint()));
            }
        }
        if (r.filterChanged) {
            // Capturing by reference works because dlg and r both outlive exec(), and the
            // connection ends with dlg.
            QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, &r](const QString& f) {
                const int index = int(dlg.nameFilters().indexOf(f)) + 1;
                if (index > 0)
                    r.filterChanged(index);
            });
            // Selecting the filter above happened before the connection, so the starting index is
            // reported by hand, once the added controls exist.
            const int index = int(dlg.nameFilters().indexOf(dlg.selectedNameFilter())) + 1;
            r.filterChanged(index > 0 ? index : 1);
        }
        // The answer comes from the result stored by accept(), so an accepted code without one
        // still counts as a cancel.
        if (dlg.exec() == QDialog::Accepted && dlg.result)
            return *dlg.result;
        return {};
    }

    FolderResult folderDialog(const FolderRequest& r) override
    {
        if (r.choices.empty()) {
            QString dir = QFileDialog::getExistingDirectory(
                QApplication::activeWindow(), QString::fromStdString(r.title), QString::fromStdString(r.initialDir),
                QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            if (dir.isEmpty())
                return {};
            return {true, dir.toStdString(), r.choice};
        }
        // The added list needs our own dialog: the platform's folder chooser has no room for it.
        QFileDialog dlg(QApplication::activeWindow(), QString::fromStdString(r.title),
                        QString::fromStdString(r.initialDir));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        dlg.setFileMode(QFileDialog::Directory);
        auto* list = new QComboBox(&dlg);
        list->setObjectName("folderChoices");
        for (const std::string& c : r.choices)
            list->addItem(QString::fromStdString(c));
        // A start entry outside the list falls back to the first one. The size comparison follows
        // the test for negatives because the cast would turn -1 into a huge number.
        list->setCurrentIndex(r.choice >= 0 && std::size_t(r.choice) < r.choices.size() ? r.choice : 0);
        if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
            grid->addWidget(list, grid->rowCount(), 0, 1, grid->columnCount());
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return {};
        // The combo box belongs to dlg, so its index is read here, before dlg goes out of scope.
        return {true, dlg.selectedFiles().front().toStdString(), list->currentIndex()};
    }

    ColorResult colorDialog(const ColorRequest& r) override
    {
        // A COLORREF keeps red in the low byte, then green, then blue: 0xFF8000 is red 0, green
        // 128, blue 255.
        const auto toQt = [](COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
        const auto fromQt = [](const QColor& c) { return COLORREF(RGB(c.red(), c.green(), c.blue())); };
        // Qt has a fixed number of custom slots, shared by all its colour dialogs. Colours beyond
        // that number are not offered and come back as the request gave them.
        const int custom = std::min<int>(int(r.customColors.size()), QColorDialog::customCount());
        for (int i = 0; i < custom; ++i)
            QColorDialog::setCustomColor(i, toQt(r.customColors[std::size_t(i)]));
        QColor c = QColorDialog::getColor(toQt(r.initial), QApplication::activeWindow(), QString::fromStdString(r.title),
                                          QColorDialog::DontUseNativeDialog);
        ColorResult result;
        result.customColors = r.customColors;
        // Done before looking at c, because edited custom colours are returned after a cancel too;
        // getColor reports a cancel as an invalid colour.
        for (int i = 0; i < custom; ++i)
            result.customColors[std::size_t(i)] = fromQt(QColorDialog::customColor(i));
        if (c.isValid()) {
            result.accepted = true;
            result.color = fromQt(c);
        }
        return result;
    }

    FontResult fontDialog(const FontRequest& r) override { return runFontDialog(r); }
};

std::mutex g_dialogMutex;
std::shared_ptr<DialogPresenter> g_dialogPresenter;

// Copies the pointer under the lock and calls through the copy after releasing it. The presenter
// thus stays alive if it is replaced while its dialog is up, and it may open another dialog or
// call setDialogPresenter without deadlocking. It is tried before hasGui(), so scripted answers
// work without a GUI.
template <class Result, class Fn>
Result dispatch(Fn fn)
{
    std::shared_ptr<DialogPresenter> p;
    {
        std::lock_guard lock(g_dialogMutex);
        p = g_dialogPresenter;
    }
    if (p)
        return fn(*p);
    if (!hasGui())
        return Result{};
    QtDialogs qt;
    return fn(qt);
}

} // namespace

// After the swap the parameter holds the previous presenter, which is returned so that the caller
// can put it back later.
std::shared_ptr<DialogPresenter> setDialogPresenter(std::shared_ptr<DialogPresenter> presenter)
{
    std::lock_guard lock(g_dialogMutex);
    std::swap(g_dialogPresenter, presenter);
    return presenter;
}

FileDialogResult showFileDialog(const FileDialogRequest& r)
{
    return dispatch<FileDialogResult>([&](DialogPresenter& p) { return p.fileDialog(r); });
}
FolderResult showFolderDialog(const FolderRequest& r)
{
    return dispatch<FolderResult>([&](DialogPresenter& p) { return p.folderDialog(r); });
}
ColorResult showColorDialog(const ColorRequest& r)
{
    return dispatch<ColorResult>([&](DialogPresenter& p) { return p.colorDialog(r); });
}
// Adding 48, half of 96, rounds to the nearest point: 19 pixels give (1368 + 48) / 96 = 14. The
// 64-bit step lets the lowest int32_t be negated without overflow.
int fontPointsOfHeight(int32_t lfHeight)
{
    const int64_t pixels = lfHeight < 0 ? -int64_t(lfHeight) : int64_t(lfHeight);
    return int((pixels * 72 + 48) / 96);
}

// 14 points are 18.67 pixels, giving -19, which fontPointsOfHeight turns back into 14. The clamp
// keeps the result well inside int32_t and turns negative sizes into 0.
int32_t fontHeightOfPoints(double points)
{
    const double pixels = std::clamp(points, 0.0, 1e6) * 96.0 / 72.0;
    return -int32_t(std::lround(pixels));
}

// The limits are applied after dispatch, so they hold for whichever presenter answered: with
// minSize 8, an accepted 6 comes back as 8. A cancelled result is left alone, and if the limits
// cross, maxSize wins because it is applied last.
FontResult showFontDialog(const FontRequest& r)
{
    FontResult out = dispatch<FontResult>([&](DialogPresenter& p) { return p.fontDialog(r); });
    if (out.accepted && r.minSize > 0 && out.font.pointSize < r.minSize)
        out.font.pointSize = r.minSize;
    if (out.accepted && r.maxSize > 0 && out.font.pointSize > r.maxSize)
        out.font.pointSize = r.maxSize;
    return out;
}

} // namespace kv::ui
