// Another program for the process tests: a window that takes a drop and keeps what it was given,
// or a file manager's window that drags a file.
//
//     kvview_drop_receiver OUT X Y
//     kvview_drop_receiver --clipboard OUT
//     kvview_drop_receiver --source FILE X Y
//
// The window stands at X, Y (200 x 200, titled "drop receiver"); a drop is accepted as a copy, the
// image it carries is written to OUT as PNG (an empty OUT when it carries none), the files it
// carries are printed ("file: PATH"), and the program ends. With --clipboard the clipboard's image
// is written to OUT at once. With --source the window (titled "drag source") drags FILE as a file
// manager does (text/uri-list) once the button is pressed in it and the pointer moves, prints what
// the drop did ("dropped: copy", "dropped: none", ...) and ends a moment later.
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Receiver final : public QWidget {
public:
    explicit Receiver(QString out) : m_out(std::move(out)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
        std::printf("formats: %s (png %d bytes)\n", qPrintable(e->mimeData()->formats().join(QLatin1Char(' '))), int(e->mimeData()->data(QStringLiteral("image/png")).size()));
        for (const QUrl& url : e->mimeData()->urls())
            std::printf("file: %s\n", qPrintable(url.toLocalFile()));
        const QImage image = qvariant_cast<QImage>(e->mimeData()->imageData());
        if (image.isNull()) {
            QFile empty(m_out);
            empty.open(QIODevice::WriteOnly);
        } else {
            image.save(m_out, "PNG");
        }
        std::fflush(stdout);
        QApplication::quit();
    }

private:
    QString m_out;
};

class Source final : public QWidget {
public:
    explicit Source(QString file) : m_file(std::move(file)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override { m_pressed = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || (e->position().toPoint() - m_pressed).manhattanLength() < 4)
            return;
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(m_file)});
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("dropped: %s\n", done == Qt::CopyAction   ? "copy"
                                     : done == Qt::MoveAction ? "move"
                                     : done == Qt::LinkAction ? "link"
                                                              : "none");
        std::fflush(stdout);
        // The receiver reads the file's name from this program after the drop: a file manager
        // stays.
        QTimer::singleShot(3000, qApp, &QApplication::quit);
    }

private:
    QString m_file;
    QPoint m_pressed;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--clipboard") {
        const QImage image = QApplication::clipboard()->image();
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (image.isNull())
            return out.open(QIODevice::WriteOnly) ? 0 : 1;
        return image.save(out.fileName(), "PNG") ? 0 : 1;
    }
    if (argc == 5 && QByteArray(argv[1]) == "--source") {
        Source source{QString::fromLocal8Bit(argv[2])};
        source.setWindowTitle(QStringLiteral("drag source"));
        source.setGeometry(std::atoi(argv[3]), std::atoi(argv[4]), 200, 200);
        source.show();
        return app.exec();
    }
    if (argc != 4)
        return 2;
    Receiver window{QString::fromLocal8Bit(argv[1])};
    window.setWindowTitle(QStringLiteral("drop receiver"));
    window.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), 200, 200);
    window.show();
    return app.exec();
}
