/*
 * Turns a Windows-style message-box call into an ID* answer. The convenience overloads pack their
 * arguments into a MessageRequest and end in one function, which picks the installed presenter,
 * else a Qt box when there is a GUI, else a log line. Both built-in presenters decode the flags
 * through the same function, so the buttons on screen and the answer given without a display
 * cannot drift apart. The one piece of shared state is the installed presenter, kept behind a
 * mutex that is released before a box is shown.
 */
#include "platform/ui/msgbox.h"

#include "platform/base/log.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <mutex>

namespace kv::ui {

// Splits the flags into independent fields: buttons in bits 0-3, icon in bits 4-7, preset button
// in bits 8-11, help in a bit of its own. MB_OK and unknown button values both end in the default
// branch, so the button list is never empty, which the preset lookup below relies on.
MessageLayout decodeMessageFlags(UINT flags)
{
    MessageLayout l;
    switch (flags & 0xF) {
    case MB_OKCANCEL: l.buttons = {IDOK, IDCANCEL}; l.escapeButton = IDCANCEL; break;
    case MB_ABORTRETRYIGNORE: l.buttons = {IDABORT, IDRETRY, IDIGNORE}; l.escapeButton = IDABORT; break;
    case MB_YESNOCANCEL: l.buttons = {IDYES, IDNO, IDCANCEL}; l.escapeButton = IDCANCEL; break;
    // A Yes/No box cannot be escaped on Windows; when it must be answered without a user the
    // safe answer is No, which every caller treats as "do not go on".
    case MB_YESNO: l.buttons = {IDYES, IDNO}; l.escapeButton = IDNO; break;
    case MB_RETRYCANCEL: l.buttons = {IDRETRY, IDCANCEL}; l.escapeButton = IDCANCEL; break;
    default: l.buttons = {IDOK}; l.escapeButton = IDOK; break;
    }
    // The icon nibble is compared as a whole because its values are not separate bits: 0x30 is an
    // exclamation, though it contains both 0x10 and 0x20.
    switch (flags & 0xF0) {
    case MB_ICONSTOP: l.icon = MessageIcon::Stop; break;
    case MB_ICONQUESTION: l.icon = MessageIcon::Question; break;
    case MB_ICONEXCLAMATION: l.icon = MessageIcon::Exclamation; break;
    case MB_ICONINFORMATION: l.icon = MessageIcon::Information; break;
    default: l.icon = MessageIcon::None; break;
    }
    // The preset is a zero-based index into the buttons. Flags 0x103 give Yes, No, Cancel and
    // index 1, so No; flags 0x200 give index 2 on a lone OK, which is out of range and falls back
    // to the first button.
    size_t def = (flags & 0xF00) >> 8;
    l.defaultButton = l.buttons[def < l.buttons.size() ? def : 0];
    l.help = (flags & MB_HELP) != 0;
    return l;
}

// A CR always yields one "\n" and swallows an LF right after it, so "a\r\nb\rc" becomes "a\nb\nc".
// The output never outgrows the input, so the one reserve is enough.
std::string normalizeLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// Answers without a user by returning the escape button. With flags 0x14 (Yes/No, stop icon) it
// logs an error and answers 7, IDNO; icons other than stop are logged as warnings.
class LogPresenter : public MessagePresenter {
public:
    int present(const MessageRequest& r) override
    {
        MessageLayout l = decodeMessageFlags(r.flags);
        std::string line = "message box [" + r.caption + "] " + normalizeLineBreaks(r.text)
            + " (flags " + std::to_string(r.flags) + ", help " + std::to_string(r.helpContext)
            + ", answered " + std::to_string(l.escapeButton) + " without a display)";
        kv::log::write(l.icon == MessageIcon::Stop ? kv::log::Level::Error : kv::log::Level::Warning,
                       "ui", line);
        return l.escapeButton;
    }
};

// Must cover every answer decodeMessageFlags can put in a layout, and the switch after exec must
// map each one back.
QMessageBox::StandardButton standardFor(int answer)
{
    switch (answer) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

// Captions of the buttons as the system shows them in Japanese.
QString captionFor(int answer)
{
    switch (answer) {
    case IDOK: return QStringLiteral("OK");
    case IDCANCEL: return QStringLiteral("キャンセル");
    case IDABORT: return QStringLiteral("中止(&A)");
    case IDRETRY: return QStringLiteral("再試行(&R)");
    case IDIGNORE: return QStringLiteral("無視(&I)");
    case IDYES: return QStringLiteral("はい(&Y)");
    case IDNO: return QStringLiteral("いいえ(&N)");
    }
    return {};
}

class QtPresenter : public MessagePresenter {
public:
    int present(const MessageRequest& r) override
    {
        // Checked here as well as in messageBox, because this presenter can also be installed or
        // wrapped directly and a QMessageBox needs a QApplication.
        if (!hasGui())
            return LogPresenter().present(r);
        MessageLayout l = decodeMessageFlags(r.flags);
        // The owner's window when the caller named one of ours, else whatever is active.
        QWidget* owner = widgetForHandle(r.owner);
        QMessageBox box(owner ? owner : QApplication::activeWindow());
        box.setWindowTitle(QString::fromStdString(r.caption));
        box.setText(QString::fromStdString(normalizeLineBreaks(r.text)));
        switch (l.icon) {
        case MessageIcon::Stop: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::None: break;
        }
        for (int answer : l.buttons) {
            QPushButton* b = box.addButton(standardFor(answer));
            // Only the label changes; the button keeps its standard identity, which is how the
            // click is recognised later.
            b->setText(captionFor(answer));
            if (answer == l.defaultButton)
                box.setDefaultButton(b);
            // A lone OK is Esc's button too, as on Windows; the toolkit finds it only while it
            // is the box's one button, and a ヘルプ beside it hides it.
            if (answer == l.escapeButton && answer != IDNO)
                box.setEscapeButton(b);
        }
        QPushButton* help = nullptr;
        if (l.help) {
            help = box.addButton(QStringLiteral("ヘルプ"), QMessageBox::HelpRole);
            // The Help button shows the topic and keeps the box open.
            help->disconnect();
            // Connected after the disconnect, which would otherwise drop this handler too. The
            // request is captured by copy.
            QObject::connect(help, &QPushButton::clicked, [r] {
                showHelp(r.helpFile, HELP_CONTEXT, r.helpContext);
            });
        }
        // Every box shown is also a line of the log: what a user was told stays on record.
        kv::log::info("ui", "message box [" + r.caption + "] " + normalizeLineBreaks(r.text));
        // Runs a nested event loop, so other window code, including further message boxes, can run
        // before this returns.
        box.exec();
        auto* clicked = box.clickedButton();
        // With no button recorded as clicked, the box counts as escaped.
        if (!clicked)
            return l.escapeButton;
        switch (box.standardButton(clicked)) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Cancel: return IDCANCEL;
        case QMessageBox::Abort: return IDABORT;
        case QMessageBox::Retry: return IDRETRY;
        case QMessageBox::Ignore: return IDIGNORE;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default: return l.escapeButton;
        }
    }
};

std::mutex g_messageMutex;
std::shared_ptr<MessagePresenter> g_messagePresenter;

// Hands out a shared_ptr copy, so a presenter replaced while its box is open stays alive until
// present returns. Holding the non-recursive mutex during present would deadlock a nested box.
std::shared_ptr<MessagePresenter> current()
{
    std::lock_guard lock(g_messageMutex);
    return g_messagePresenter;
}

} // namespace

std::shared_ptr<MessagePresenter> qtMessagePresenter() { return std::make_shared<QtPresenter>(); }
std::shared_ptr<MessagePresenter> logMessagePresenter() { return std::make_shared<LogPresenter>(); }

std::shared_ptr<MessagePresenter> setMessagePresenter(std::shared_ptr<MessagePresenter> presenter)
{
    std::lock_guard lock(g_messageMutex);
    // After the swap the parameter holds the previous presenter, so the caller can put it back
    // later.
    std::swap(g_messagePresenter, presenter);
    return presenter;
}

int messageBox(const MessageRequest& request)
{
    if (auto p = current())
        return p->present(request);
    if (hasGui())
        return QtPresenter().present(request);
    return LogPresenter().present(request);
}

int messageBox(const std::string& text, const std::string& caption, UINT flags, const std::string& helpFile,
               DWORD helpContext)
{
    MessageRequest r;
    r.text = text;
    r.caption = caption;
    r.flags = flags;
    r.helpFile = helpFile;
    r.helpContext = helpContext;
    return messageBox(r);
}

int messageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags)
{
    MessageRequest r;
    r.text = text;
    r.caption = caption;
    r.flags = flags;
    r.owner = owner;
    return messageBox(r);
}

} // namespace kv::ui
