// Another program for the process tests: a window that takes a drop and keeps what it was given.
//
//     kvview_drop_receiver OUT X Y
//     kvview_drop_receiver --clipboard OUT
//
// The window stands at X, Y (200 x 200, titled "drop receiver"); a drop is accepted as a copy, the
// image it carries is written to OUT as PNG (an empty OUT when it carries none), the files it
// carries are printed ("file: PATH"), and the program ends. With --clipboard the clipboard's image
// is written to OUT at once.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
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
    if (argc != 4)
        return 2;
    Receiver window{QString::fromLocal8Bit(argv[1])};
    window.setWindowTitle(QStringLiteral("drop receiver"));
    window.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), 200, 200);
    window.show();
    return app.exec();
}
