// The file dialogs' list in Japanese, its columns whole (see filelist_p.h).
#include "platform/ui/filelist_p.h"

#include "platform/ui/desktopassoc.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace kv::ui {

namespace {

const QLocale& japanese()
{
    static const QLocale locale(QLocale::Japanese, QLocale::Japan);
    return locale;
}

constexpr int kSizeColumn = 1, kKindColumn = 2, kTimeColumn = 3;
constexpr const char* kDressed = "kvFileListDressed";

// The size, kind and time columns of the file system model under the view's proxies, drawn
// with the texts above; the sizes the header measures are those of the same texts.
class JapaneseColumns : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        QModelIndex source = index;
        const QAbstractItemModel* model = index.model();
        while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) {
            source = proxy->mapToSource(source);
            model = proxy->sourceModel();
        }
        const auto* files = qobject_cast<const QFileSystemModel*>(model);
        if (!files || !source.isValid())
            return;
        const bool folder = files->isDir(source);
        switch (index.column()) {
        case kSizeColumn: option->text = folder ? QString() : fileSizeText(files->size(source)); break;
        // (the model's fileName() is the text of the column asked: the name's own column)
        case kKindColumn: option->text = fileKindText(files->fileName(source.siblingAtColumn(0)), folder); break;
        case kTimeColumn: option->text = fileTimeText(files->lastModified(source)); break;
        default: break;
        }
    }
};

// The list of names matching what the person typed into the name box is done with once the
// dialog opens another folder (the folder typed and Enter, most often). Left to itself it would
// come back as the dialog reads the folders on the way, stand over the dialog and its type box,
// and stay there. The box lets go of it (so that its getting the focus back, as the list closes,
// does not call it up again) and takes it back with the person's next edit: the box's own signal
// comes before the box asks the list for names.
void quietNames(QLineEdit* edit)
{
    QCompleter* names = edit->completer();
    if (!names)
        return;
    edit->setCompleter(nullptr); // hides the list; folders read now ask it for nothing
    QObject::connect(
        edit, &QLineEdit::textEdited, names,
        [edit, names] {
            if (!edit->completer())
                edit->setCompleter(names);
        },
        Qt::SingleShotConnection);
}

class FileDialogDresser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                dressFileDialog(*dialog);
        return false;
    }
};

} // namespace

void closeNameList(QFileDialog& dialog)
{
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        quietNames(edit);
}

QString fileSizeText(int64_t bytes)
{
    return japanese().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString fileKindText(const QString& fileName, bool folder)
{
    // The database's files are read once for each type.
    static QHash<QString, QString> kinds;
    static const QMimeDatabase types;
    const QMimeType type = folder ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                                  : types.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    auto known = kinds.constFind(type.name());
    if (known == kinds.constEnd()) {
        QString kind;
        if (type.isValid() && !type.isDefault())
            kind = QString::fromStdString(kv::desktop::typeDisplayName(type.name().toStdString(), "ja"));
        known = kinds.insert(type.name(), kind);
    }
    if (!known->isEmpty())
        return *known;
    if (folder)
        return QStringLiteral("フォルダー");
    const QString suffix = QFileInfo(fileName).suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("ファイル") : suffix + QStringLiteral(" ファイル");
}

QString fileTimeText(const QDateTime& time)
{
    return time.isValid() ? japanese().toString(time, QLocale::ShortFormat) : QString();
}

void dressFileDialog(QFileDialog& dialog)
{
    if (dialog.property(kDressed).toBool())
        return;
    dialog.setProperty(kDressed, true);
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list)
        return; // the platform's own dialog: not ours to dress
    auto* columns = new JapaneseColumns(list);
    for (int column : {kSizeColumn, kKindColumn, kTimeColumn})
        list->setItemDelegateForColumn(column, columns);
    // The name takes what the others leave; they take what their texts need, again as each
    // folder's files come in.
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {kSizeColumn, kKindColumn, kTimeColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        QObject::connect(files, &QFileSystemModel::directoryLoaded, header,
                         [header] { QMetaObject::invokeMethod(header, "resizeSections"); }, Qt::QueuedConnection);
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            QObject::connect(files, &QFileSystemModel::rootPathChanged, edit, [edit] { quietNames(edit); });
    }
    // Wide enough for a name beside a long kind, a size and a time.
    const QFontMetrics metrics(list->font());
    const int wanted = metrics.horizontalAdvance(QStringLiteral("OpenDocument テキストドキュメント")) +
                       metrics.horizontalAdvance(QStringLiteral("1023.9 バイト")) +
                       metrics.horizontalAdvance(QStringLiteral("2000/12/31 23:59")) +
                       metrics.horizontalAdvance(QStringLiteral("M")) * 36 + 2 * list->frameWidth() + 40;
    if (dialog.width() < wanted)
        dialog.resize(wanted, dialog.height());
}

void installFileListLook()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    static QPointer<QObject> dresser;
    if (dresser && dresser->parent() == app)
        return;
    dresser = new FileDialogDresser(app);
    app->installEventFilter(dresser);
}

} // namespace kv::ui
