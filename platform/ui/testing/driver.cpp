/*
 * Plays the person's part in window tests. While a Driver lives, scripted presenters stand in for
 * the message, dialog and help services, and hooks catch modal forms and pop-up menus, so the
 * calling code gets queued answers instead of waiting for input. An answer must be queued before
 * the action that needs it, and it leaves its queue when used. Menu and toolbar clicks go through
 * the form objects, while keys, mouse and compositions are sent as Qt events after the form is
 * shown and activated. Separate helpers read the real help window, hide the desktop's browser and
 * operate the layer's own font dialog.
 */
#include "platform/ui/testing/driver.h"

#include "platform/ui/forms/forms_p.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <QInputMethodEvent>
#include <QMainWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; readHelpWindow copies the list to build the
// child's environment.
extern char** environ;

namespace kv::ui::testing {

namespace {
// The next scripted answer of a chooser; none left and a cancel (nullopt) both answer "not accepted".
template <class Result, class Answer>
Result nextAnswer(std::deque<std::optional<Answer>>& answers)
{
    if (answers.empty())
        return {};
    // A queued cancel is popped like any answer, so it uses up one dialog. With a colour and then
    // nullopt queued, the first dialog accepts the colour, the second is cancelled, and a third
    // finds the queue empty and is cancelled too.
    auto a = std::move(answers.front());
    answers.pop_front();
    return a ? Result{true, std::move(*a)} : Result{};
}
} // namespace

// Functions go before plain answers, whatever order they were queued in: after answer(1) and then
// answerWith(f), the first box runs f and the second returns 1.
int ScriptedMessages::present(const MessageRequest& r)
{
    shown.push_back(r);
    if (!m_fns.empty()) {
        // Off the queue before it runs, so a box opened from inside fn takes the next entry and
        // not this one again.
        auto fn = std::move(m_fns.front());
        m_fns.pop_front();
        return fn(r);
    }
    if (!m_answers.empty()) {
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    return decodeMessageFlags(r.flags).escapeButton;
}

// Goes through the steps of a dialog in order: the added controls are built, the initial filter is
// reported, one script runs, and then the queued answers are tried. A script may itself queue the
// answer, because the queue is read after it returns.
FileDialogResult ScriptedDialogs::fileDialog(const FileDialogRequest& r)
{
    fileRequests.push_back(r);
    // The added controls live as long as the dialog, in a window that is never shown.
    std::unique_ptr<QWidget> extra;
    if (r.extraWidgets && QApplication::instance()) {
        extra = std::make_unique<QWidget>();
        r.extraWidgets(extra.get());
    }
    int current = r.filterIndex;
    if (r.filterChanged)
        r.filterChanged(current);
    if (!m_fileScripts.empty()) {
        auto script = std::move(m_fileScripts.front());
        m_fileScripts.pop_front();
        script(r, extra.get());
    }
    // Like a user, keep answering until the dialog accepts or the script cancels.
    while (!m_files.empty()) {
        auto [names, filter] = m_files.front();
        m_files.pop_front();
        // cancelFile queues filter -1, which ends the dialog here and leaves later answers for the
        // next one.
        if (filter < 0)
            return {};
        // Filter 0 means the answer does not touch the filter. If the request starts at filter 1,
        // an answer with filter 2 reports 2 once; a further answer with 2 in the same dialog
        // reports nothing, as current is already 2.
        if (filter > 0 && filter != current && r.filterChanged)
            r.filterChanged(current = filter);
        // An empty result means the accept rules turned the names down, so the loop goes on to the
        // next queued answer; when none is left the dialog counts as cancelled.
        if (auto res = completeFileAnswer(r, names, filter > 0 ? filter : r.filterIndex))
            return *res;
    }
    return {};
}

FolderResult ScriptedDialogs::folderDialog(const FolderRequest& r)
{
    folderRequests.push_back(r);
    if (m_folders.empty())
        return {};
    FolderAnswer a = std::move(m_folders.front());
    m_folders.pop_front();
    if (!a.path)
        return {};
    // A negative choice keeps the entry the request started at: with r.choice 2, a choice of -1
    // returns 2 and a choice of 0 returns 0.
    return {true, std::move(*a.path), a.choice >= 0 ? a.choice : r.choice};
}

ColorResult ScriptedDialogs::colorDialog(const ColorRequest& request)
{
    colorRequests.push_back(request);
    ColorResult result = nextAnswer<ColorResult>(m_colors);
    // Filled in after the answer is taken, so the custom colours come back on a cancel as well as
    // on OK.
    result.customColors = request.customColors;
    for (const auto& [slot, colour] : m_customChanges)
        if (slot >= 0 && std::size_t(slot) < result.customColors.size())
            result.customColors[std::size_t(slot)] = colour;
    // The changes count for one dialog only; the next one starts from the colours in its own
    // request.
    m_customChanges.clear();
    return result;
}

FontResult ScriptedDialogs::fontDialog(const FontRequest& request)
{
    fontRequests.push_back(request);
    return nextAnswer<FontResult>(m_fonts);
}

Driver::Driver()
    : m_messages(std::make_shared<ScriptedMessages>()), m_dialogs(std::make_shared<ScriptedDialogs>()),
      m_help(std::make_shared<RecordingHelp>())
{
    // Each setter hands back the presenter it replaces, which the destructor needs to restore.
    // Drivers that overlap must therefore end in the reverse order of their creation.
    m_oldMessages = setMessagePresenter(m_messages);
    m_oldDialogs = setDialogPresenter(m_dialogs);
    m_oldHelp = setHelpPresenter(m_help);
    m_oldScale = forms::timeScale();
    forms::setTimeScale(0);
    forms::setModalHook([this](forms::Form& f) {
        // Names are compared in lower case, as onModal stores them. A form with no script left is
        // not touched here.
        auto it = m_modal.find(forms::lowerName(f.name()));
        if (it == m_modal.end() || it->second.empty())
            return;
        // Moved out and popped before the call, so a script that shows the same form again gets
        // the next script, and one that calls onModal does not disturb the entry in use.
        auto script = std::move(it->second.front());
        it->second.pop_front();
        script(f);
    });
    forms::setPopupHook([this](forms::Menu& m) {
        if (!m_popup)
            return;
        auto fn = std::move(m_popup);
        // A moved-from function has no specified state, so it is cleared explicitly. That makes
        // the choice good for one menu, and fn may set the next one with onPopup while it runs.
        m_popup = nullptr;
        if (forms::Menu* item = fn(m))
            if (item->enabled() && item->visible())
                item->fireClick();
    });
}

Driver::~Driver()
{
    // Both hooks capture this, so they are removed before the driver's members go away.
    forms::setModalHook(nullptr);
    forms::setPopupHook(nullptr);
    forms::setTimeScale(m_oldScale);
    setMessagePresenter(m_oldMessages);
    setDialogPresenter(m_oldDialogs);
    setHelpPresenter(m_oldHelp);
}

bool Driver::clickMenu(forms::Form& form, const std::string& name, int index)
{
    auto* item = form.findAs<forms::Menu>(name, index);
    if (!item)
        return false;
    // Built from the item upwards but stored outermost first, because menus have to be opened from
    // the top down.
    std::vector<forms::Menu*> chain;
    for (forms::Menu* m = item->parentMenu(); m; m = m->parentMenu())
        chain.insert(chain.begin(), m);
    for (forms::Menu* m : chain) {
        // Tested only after the menus above have been opened, since an open rule may enable,
        // disable or hide what lies below it. Menus opened before a refusal have already run their
        // rules.
        if (!m->enabled() || !m->visible())
            return false;
        m->open();
    }
    if (!item->enabled() || !item->visible() || item->isSeparator())
        return false;
    // An item with a submenu is opened instead of clicked, and that counts as success.
    if (!item->items().empty())
        item->open();
    else
        item->fireClick();
    return true;
}

// False when the form has no such toolbar, and otherwise whatever the toolbar answers for the key.
bool Driver::pressButton(forms::Form& form, const std::string& toolbar, const std::string& key)
{
    auto* t = form.findAs<forms::Toolbar>(toolbar);
    return t && t->press(key);
}

namespace {
void ensureShown(forms::Form& form)
{
    // Showing, activating and then processing events lets the window take focus before input is
    // sent; without it a setFocus that follows may not take effect yet.
    if (!form.window()->isVisible())
        form.show();
    QApplication::setActiveWindow(form.window());
    QCoreApplication::processEvents();
}
} // namespace

void Driver::type(forms::Control& c, const std::string& text)
{
    ensureShown(c.form());
    c.setFocus();
    QString all = QString::fromStdString(text);
    for (int i = 0; i < all.size();) {
        // A character outside the basic plane takes two UTF-16 units and must be sent whole:
        // U+20BB7 is D842 DFB7, so n is 2 and one event carries both. An unpaired high surrogate
        // at the end goes alone.
        int n = all.at(i).isHighSurrogate() && i + 1 < all.size() ? 2 : 1;
        QString ch = all.mid(i, n);
        i += n;
        // Printable ASCII, 0x20 to 0x7E, has real keys: "A" (0x41) becomes a key click, while "あ"
        // (U+3042) falls through to the events below, which carry key code 0 and the text.
        if (n == 1 && ch.at(0).unicode() >= 0x20 && ch.at(0).unicode() < 0x7F) {
            QTest::keyClick(c.widget(), ch.at(0).toLatin1());
            continue;
        }
        // Characters without a key of their own arrive as committed input would.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
        QCoreApplication::sendEvent(c.widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
        QCoreApplication::sendEvent(c.widget(), &release);
    }
}

void Driver::key(forms::Control& c, int qtKey, int mods)
{
    ensureShown(c.form());
    c.setFocus();
    QTest::keyClick(c.widget(), Qt::Key(qtKey), Qt::KeyboardModifiers(mods));
}

void Driver::clickHeader(forms::ListView& list, int column)
{
    ensureShown(list.form());
    auto* t = qobject_cast<QTreeWidget*>(list.widget());
    // Columns count from 1 here and from 0 in Qt. A column out of range, or a list not backed by a
    // tree widget, is left without a click.
    if (!t || column < 1 || column > t->columnCount())
        return;
    QHeaderView* h = t->header();
    // The middle of the section, away from the edges where a drag would resize it. A second column
    // that starts at 100 and is 80 wide is clicked at x = 100 + 40 = 140. The viewport position
    // takes horizontal scrolling into account.
    const int x = h->sectionViewportPosition(column - 1) + h->sectionSize(column - 1) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

void Driver::ime(forms::Control& c, const std::vector<std::string>& preedits, const std::string& commit)
{
    ensureShown(c.form());
    c.setFocus();
    for (const std::string& p : preedits) {
        QInputMethodEvent e(QString::fromStdString(p), {});
        QCoreApplication::sendEvent(c.widget(), &e);
    }
    // The empty preedit ends the composition and the commit string goes in its place, in a single
    // event. With no preedits given, the text is simply committed.
    QInputMethodEvent e(QString(), {});
    e.setCommitString(QString::fromStdString(commit));
    QCoreApplication::sendEvent(c.widget(), &e);
}

void Driver::mouse(forms::Control& c, Mouse kind, int x, int y, int button, int shift)
{
    ensureShown(c.form());
    QPoint local(c.fromScale(x), c.fromScale(y, true));
    forms::Control* target = &c;
    QPoint pos = local;
    // A press goes to the control it names. The two controls must share a form, because the
    // position is mapped through that form's client area, and the pressed one must live until its
    // release, as only a plain pointer to it is kept.
    if (kind != Mouse::Press && m_pressed && m_pressed != &c && m_pressed->widget()) {
        // The pressed control keeps the mouse until release, wherever the pointer is.
        pos = m_pressed->widget()->mapFrom(c.form().client(), c.widget()->mapTo(c.form().client(), local));
        target = m_pressed;
    }
    QWidget* w = target->widget();
    // A scroll area receives its mouse events on the viewport, whose origin is shifted by frames
    // and headers, so both the target and the position change.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        pos = area->viewport()->mapFrom(w, pos);
        w = area->viewport();
    }
    Qt::MouseButton b = button == forms::kRightButton ? Qt::RightButton
                      : button == forms::kMiddleButton ? Qt::MiddleButton
                                                       : Qt::LeftButton;
    Qt::KeyboardModifiers mods;
    if (shift & forms::kShiftMask)
        mods |= Qt::ShiftModifier;
    if (shift & forms::kCtrlMask)
        mods |= Qt::ControlModifier;
    if (shift & forms::kAltMask)
        mods |= Qt::AltModifier;
    QEvent::Type type = kind == Mouse::Press ? QEvent::MouseButtonPress
                      : kind == Mouse::Move  ? QEvent::MouseMove
                                             : QEvent::MouseButtonRelease;
    // Qt reports the buttons held after the event: a press includes its own button, a release does
    // not, and a move has one only while a press is outstanding.
    Qt::MouseButtons held = kind == Mouse::Release ? Qt::NoButton : Qt::MouseButtons(b);
    if (kind == Mouse::Move && !m_pressed)
        held = Qt::NoButton;
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), kind == Mouse::Move ? Qt::NoButton : b, held,
                   mods);
    QCoreApplication::sendEvent(w, &ev);
    if (kind == Mouse::Press)
        m_pressed = &c;
    else if (kind == Mouse::Release)
        m_pressed = nullptr;
}

// Scripts for one form queue up and run one per showing, in the order given.
void Driver::onModal(const std::string& formName, std::function<void(forms::Form&)> script)
{
    m_modal[forms::lowerName(formName)].push_back(std::move(script));
}

QImage Driver::grabImage(forms::Form& form)
{
    ensureShown(form);
    // A second round of events, so that what the first one set off, such as layout or repainting,
    // is done before the grab.
    QCoreApplication::processEvents();
    return form.window()->grab().toImage();
}

bool Driver::grab(forms::Form& form, const std::string& path)
{
    return grabImage(form).save(QString::fromStdString(path), "PNG");
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. The time is checked only between rounds of events, so a slow handler can overrun it.
bool Driver::waitFor(std::function<bool()> pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QWidget* shownHelpWindow()
{
    // Lets a pending show or close take effect before the widgets are searched.
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::allWidgets())
        if (w->isWindow() && w->isVisible() && w->objectName() == QLatin1String("kvHelpWindow"))
            return w;
    return nullptr;
}

std::string readHelpWindow(const std::string& pngPath)
{
    QWidget* w = shownHelpWindow();
    // The top of the window, its buttons and the page's heading: the reader takes far longer
    // over a whole page of text.
    if (!w || !w->grab(QRect(0, 0, w->width(), std::min(w->height(), 120))).toImage().save(QString::fromStdString(pngPath), "PNG"))
        return {};
    // The reader is waited for by its own process id: the programs' child handling may reap
    // children a process object would wait for.
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end and error messages are dropped,
    // so that only recognised text reaches raw.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string file = pngPath;
    std::vector<std::string> args = {"tesseract", file, "stdout", "-l", "jpn", "--psm", "6"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // One thread: the reader's thread pool only slows it on a machine the tests already keep busy.
    std::vector<char*> env;
    std::string oneThread = "OMP_THREAD_LIMIT=1";
    // An inherited limit is left out so that the variable appears once, with the value set here;
    // 17 is the length of the name with its equals sign.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0)
            env.push_back(*e);
    env.push_back(oneThread.data());
    env.push_back(nullptr);
    const int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), env.data());
    // The parent's write end is closed right after this. If it stayed open, the read loop would
    // never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The output is drained before the child is waited for, since a child blocked on a full pipe
    // would never exit. A read interrupted by a signal is tried again.
    std::string raw;
    if (spawned == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                raw.append(buf, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    // Dropping single bytes is fine in UTF-8, where these ASCII values never occur inside a longer
    // character: "ヘ ル プ" followed by a line break becomes "ヘルプ".
    std::string text;
    for (char c : raw)
        if (c != ' ' && c != '\n' && c != '\f')
            text += c;
    return text;
}

NoDesktopBrowser::NoDesktopBrowser()
{
    // mkdtemp writes the finished name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/kvnobrowser-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl))
        m_dir = made;
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        const char* old = std::getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv. nullopt records that
        // the variable was not set, so the destructor can unset it again.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, m_dir.c_str(), 1);
    }
}

NoDesktopBrowser::~NoDesktopBrowser()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir, ec);
}

// ---- the layer's font dialog ---------------------------------------------------------------------

RealFontDialog::RealFontDialog() : m_previous(setDialogPresenter(nullptr)) {}

RealFontDialog::~RealFontDialog() { setDialogPresenter(m_previous); }

void RealFontDialog::answer(int colourSteps, const std::string& pngPath) { arm(true, colourSteps, pngPath); }

void RealFontDialog::cancel() { arm(false, 0, {}); }

// Must be called before the dialog is opened: a modal dialog blocks its caller, so the work is
// done by a timer that fires inside the dialog's own event loop. The object has to live until
// then, because the callback writes to seen.
void RealFontDialog::arm(bool ok, int colourSteps, std::string pngPath)
{
    seen.reset();
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Shared, because the lambda holds its captures as constants and the count has to last from
    // tick to tick.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [this, timer, ok, colourSteps, pngPath, ticks] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Only ticks with another dialog in front are counted, so at 10 ms each it is rejected
        // after about 3 seconds. seen stays empty and opened() then tells the test that the font
        // dialog never came.
        if (d && d->objectName() != QLatin1String("kvFontDialog") && ++*ticks > 300) {
            // Some other dialog stands where the font dialog was awaited: put away, not seen.
            timer->stop();
            timer->deleteLater();
            d->reject();
            return;
        }
        if (!d || d->objectName() != QLatin1String("kvFontDialog"))
            return;
        // Stopped before anything below processes events, or another tick could enter this code
        // again. deleteLater is used because the timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        FontDialogView v;
        if (auto* list = d->findChild<QListWidget*>(QStringLiteral("fontFamilies"))) {
            for (int i = 0; i < list->count(); ++i)
                v.families.push_back(list->item(i)->text().toStdString());
            if (list->currentItem())
                v.family = list->currentItem()->text().toStdString();
        }
        if (auto* list = d->findChild<QListWidget*>(QStringLiteral("fontSizes")))
            for (int i = 0; i < list->count(); ++i)
                v.sizes.push_back(list->item(i)->text().toStdString());
        if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fontSizesEdit")))
            v.size = edit->text().toStdString();
        auto* effects = d->findChild<QGroupBox*>(QStringLiteral("fontEffects"));
        auto* colour = d->findChild<QComboBox*>(QStringLiteral("fontColour"));
        v.colourOffered = effects && colour && effects->isVisibleTo(d);
        // The key steps need focus on the list, and the name is read after them, so v.colour is
        // the colour reached and not the one the dialog started with.
        if (colour && v.colourOffered) {
            colour->setFocus();
            for (int i = 0; i < colourSteps; ++i)
                QTest::keyClick(colour, Qt::Key_Down);
            v.colour = colour->currentText().toStdString();
        }
        if (!pngPath.empty()) {
            QApplication::processEvents();
            d->grab().save(QString::fromStdString(pngPath));
        }
        // Stored before the dialog closes, so the view is ready when the caller gets control back.
        seen = v;
        auto* buttons = d->findChild<QDialogButtonBox*>();
        for (QAbstractButton* b : buttons ? buttons->buttons() : QList<QAbstractButton*>{})
            if ((buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) == ok) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        // Reached when no button fits, so the dialog still closes and the caller is not left
        // blocked.
        ok ? d->accept() : d->reject();
    });
    timer->start();
}

bool isJapaneseFace(const std::string& family)
{
    // Goes by the writing systems Qt reports for the family, not by how its name is spelt.
    return QFontDatabase::writingSystems(QString::fromStdString(family)).contains(QFontDatabase::Japanese);
}

} // namespace kv::ui::testing
