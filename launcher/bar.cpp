// The bar, the chooser and the version box: their controls, the buttons' looks, the pointer and
// the keyboard.
#include "launcher/bar.h"

#include "launcher/artwork.h"

#include <QMainWindow>

namespace klaunchz {

namespace fm = kv::ui::forms;

namespace {

// One row describes a picture button completely: its number for the handlers, its control name,
// its place in the form and its texts. The pictures are drawn at exactly this width and height.
struct ButtonDef {
    int number;
    const char* control;
    const char* holder; // prefix of the look holders
    int left, top, width, height;
    const char* caption;
    const char* hint;
};

// Control and holder names differ for most bar buttons, as with imgScanBtn and imgScan, so setLook
// has to look the prefix up here.
constexpr ButtonDef kBarButtons[] = {
    {kScanButton, "imgScanBtn", "imgScan", 35, 23, 65, 65, "スキャン", "スキャンアプリを起動します"},
    {kCopyButton, "imgCopyBtn", "imgCopy", 35, 94, 65, 65, "コピー", "コピーアプリを起動します"},
    {kFaxButton, "imgFaxBtn", "imgFax", 35, 165, 65, 65, "ＦＡＸ", "ＦＡＸアプリを起動します"},
    {kStartButton, "imgStart", "imgStart", 35, 237, 65, 65, "アプリ選択", "アプリケーションの選択画面を表示します"},
    {kSetButton, "imgSetBtn", "imgSet", 35, 308, 65, 65, "環境設定", "環境設定画面を表示します"},
    {kQuitButton, "imgQuitBtn", "imgQuit", 112, 8, 17, 17, "×", "メニューを非表示にして、タスクトレイに格納します"},
};

// Rows have to stay in number order, because chooserButton takes number n from index n - 1. Odd
// numbers form the left column and even ones the right, which the arrow keys rely on.
constexpr ButtonDef kChooserButtons[] = {
    {1, "imgImage", "imgImage", 16, 24, 65, 65, "画像表示", "イメージアプリを起動します"},
    {2, "imgManager", "imgManager", 88, 24, 65, 65, "ファイル管理", "ファイリングアプリを起動します"},
    {3, "imgRetouch", "imgRetouch", 16, 96, 65, 65, "画像編集", "画像編集アプリを起動します"},
    {4, "imgUser", "imgUser", 88, 96, 65, 65, "ユーザ指定", "USER設定アプリを起動します"},
    {5, "imgOCR", "imgOCR", 16, 168, 65, 65, "活字認識", "活字認識アプリを起動します"},
    {6, "imgCard", "imgCard", 88, 168, 65, 65, "名刺管理", "名刺管理＆認識アプリを起動します"},
    {7, "imgCopy", "imgCopy", 16, 240, 65, 65, "コピー", "コピーアプリを起動します"},
    {8, "imgFAX", "imgFAX", 88, 240, 65, 65, "ＦＡＸ送信", "ＦＡＸアプリを起動します"},
};

// The position is the look's number, used both for drawing the holder's picture and, through a
// cast of Look, for finding it again.
constexpr const char* kLookEndings[] = {"NoPush", "Select", "Push"};

// Gives null for a number that is no bar button, which is how barHover notices that no button was
// current before.
const ButtonDef* barButton(int number)
{
    for (const ButtonDef& b : kBarButtons)
        if (b.number == number)
            return &b;
    return nullptr;
}

// There is no range check: the number has to be 1 to 8, so callers test m_selection before passing
// it.
const ButtonDef& chooserButton(int number) { return kChooserButtons[number - 1]; }

// The button, hidden holders of its three looks, its hint and its mouse events.
fm::PictureBox& addPictureButton(fm::Form& f, const ButtonDef& b)
{
    // Each look is drawn once and kept in a hidden holder, so changing a look later means copying
    // a picture and not painting it again.
    for (int look = 0; look < 3; ++look) {
        auto& holder = f.place<fm::PictureBox>(std::string(b.holder) + kLookEndings[look], -1, nullptr, b.left, b.top,
                                               b.width, b.height);
        holder.setPicture(artwork::button(b.width, b.height, b.caption, look));
        holder.setVisible(false);
    }
    auto& button = f.place<fm::PictureBox>(b.control, -1, nullptr, b.left, b.top, b.width, b.height);
    button.setPicture(artwork::button(b.width, b.height, b.caption, 0));
    if (button.widget()) {
        button.widget()->setToolTip(QString::fromUtf8(b.hint));
        // The looks follow the pointer over the button without a button held.
        button.widget()->setMouseTracking(true);
    }
    return button;
}

// The range test covers the four arrow keys because their virtual key codes are consecutive, from
// Left through Up and Right to Down.
bool navigationKey(int key)
{
    return key == kVkReturn || key == kVkSpace || (key >= kVkLeft && key <= kVkDown);
}

void frameless(fm::Form& f)
{
    f.window()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

// The background takes the keyboard, so that the window's keys reach its key handler.
void takeKeys(fm::Control& back)
{
    if (back.widget())
        back.widget()->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

// Has to run before buildMenus, which hangs its popup menu on the tray icon created here. The two
// arrows get no position yet; arrangeBar places them and placeChooser picks the one to show.
void Launcher::buildBar()
{
    fm::Form& f = *m_bar;
    f.setCaption("KLAUNCHZ1");
    frameless(f);
    f.setKeyPreview(true);
    f.setClientSize(artwork::kBarWidth, artwork::kBarHeight);
    auto& back = f.place<fm::PictureBox>("ImageBack", -1, nullptr, 0, 0, artwork::kBarWidth, artwork::kBarHeight);
    back.setPicture(artwork::barBackground());
    takeKeys(back);
    back.on.mouseDown = [this](fm::Control&, int button, int, int x, int y) {
        if (button == fm::kRightButton) {
            barContextMenu();
            return;
        }
        if (button != fm::kLeftButton || m_dragging)
            return;
        // The grab point is kept in the background's own coordinates, and the mouse move handler
        // measures against it.
        m_dragging = true;
        m_dragX = x;
        m_dragY = y;
    };
    back.on.mouseMove = [this](fm::Control&, int, int, int x, int y) {
        if (!m_dragging)
            return;
        // The window moves by the pointer's distance from the grab point: with the bar at 100,
        // grabbed at 20 and the pointer now at 27, it goes to 107. That brings the grab point back
        // under the pointer, so the steps do not add up.
        moveBar(m_left + x - m_dragX, m_top + y - m_dragY);
        // An open chooser is placed anew at each step, so it follows the bar and changes sides
        // when the room on the right runs out.
        if (m_chooserShown)
            placeChooser();
    };
    back.on.mouseUp = [this](fm::Control&, int, int, int, int) { m_dragging = false; };

    for (const ButtonDef& b : kBarButtons) {
        auto& button = addPictureButton(f, b);
        const int n = b.number;
        button.on.mouseMove = [this, n](fm::Control&, int, int, int, int) { barHover(n); };
        button.on.mouseDown = [this, n](fm::Control& c, int button, int, int, int) {
            if (button == fm::kLeftButton)
                setLook(*m_bar, c.name(), Look::Pressed);
            else if (button == fm::kRightButton)
                barContextMenu();
            (void)n;
        };
        // The start button stays pressed after release because its chooser is open beside it; the
        // others fall back to the highlight of a button under the pointer.
        button.on.mouseUp = [this, n](fm::Control& c, int, int, int, int) {
            setLook(*m_bar, c.name(), n == kStartButton ? Look::Pressed : Look::Highlighted);
        };
        button.on.click = [this, n](fm::Control&) { barButtonClick(n); };
    }
    auto& left = f.add<fm::PictureBox>("Image1");
    left.setPicture(artwork::arrow(true));
    auto& right = f.add<fm::PictureBox>("Image2");
    right.setPicture(artwork::arrow(false));
    right.on.click = [this](fm::Control&) { closeChooser(); };

    m_tray = &f.add<fm::TrayIcon>("TrayIcon1");
    m_tray->setIcon(artwork::trayIcon());
    m_tray->on.dblClick = [this](fm::Control&) { showBar(); };
    // Created stopped, so no tick arrives until the timer is enabled elsewhere.
    m_timer = &f.add<fm::Timer>("Timer1");
    m_timer->setInterval(500);
    m_timer->setEnabled(false);
    m_timer->on.timer = [this](fm::Control&) { timerTick(); };

    // Navigation keys are handled here and zeroed as used up; other keys pass on unchanged.
    f.on.keyDown = [this](fm::Form&, int& key, int) {
        if (!navigationKey(key))
            return;
        barKeyDown(key);
        key = 0;
    };
    // The form comes disabled; its creation enables it.
    f.window()->setEnabled(false);
}

// Builds the eight buttons from their table, then lays the user program's icon over button 4. The
// icon comes last because it copies that button's finished handlers.
void Launcher::buildChooser()
{
    fm::Form& f = *m_chooser;
    f.setCaption("スタート");
    frameless(f);
    f.setKeyPreview(true);
    f.setClientSize(artwork::kChooserWidth, artwork::kChooserHeight);
    auto& back = f.place<fm::PictureBox>("ImageBack", -1, nullptr, 0, 0, artwork::kChooserWidth, artwork::kChooserHeight);
    back.setPicture(artwork::chooserBackground());
    takeKeys(back);
    for (const ButtonDef& b : kChooserButtons) {
        auto& button = addPictureButton(f, b);
        const int n = b.number;
        button.on.mouseMove = [this, n](fm::Control&, int, int, int, int) { chooserHover(n); };
        button.on.mouseDown = [this, n](fm::Control&, int button, int, int, int) {
            if (button != fm::kLeftButton)
                return;
            // The look is set by the table's control name and not by the sender's, since icoUser
            // runs this same handler and has no look holders of its own.
            setLook(*m_chooser, chooserButton(n).control, Look::Pressed);
            if (n == 4) {
                auto& ico = m_chooser->get<fm::PictureBox>("icoUser");
                // The icon sinks two pixels along with the pressed button beneath it.
                ico.move(ico.left() + 2, ico.top() + 2);
            }
        };
        button.on.mouseUp = [this, n](fm::Control&, int, int, int, int) {
            setLook(*m_chooser, chooserButton(n).control, Look::Highlighted);
            if (n == 4) {
                const ButtonDef& user = chooserButton(4);
                // Release sets the resting place outright instead of taking two pixels off, so the
                // icon lands there however far it had moved.
                m_chooser->get<fm::PictureBox>("icoUser").move(user.left + 16, user.top + 8);
            }
        };
        button.on.click = [this, n](fm::Control&) { chooserClick(n); };
    }
    // The user program's icon over its button; it passes the pointer and clicks to the button.
    const ButtonDef& user = chooserButton(4);
    // An offset of 16 centres the 32-pixel icon across the 65-pixel button, and 8 from the top
    // leaves room for the caption below.
    auto& ico = f.place<fm::PictureBox>("icoUser", -1, nullptr, user.left + 16, user.top + 8, 32, 32);
    ico.setVisible(false);
    auto& userButton = f.get<fm::PictureBox>(user.control);
    ico.on.mouseMove = userButton.on.mouseMove;
    ico.on.mouseDown = userButton.on.mouseDown;
    ico.on.mouseUp = userButton.on.mouseUp;
    ico.on.click = userButton.on.click;
    f.on.keyDown = [this](fm::Form&, int& key, int) {
        if (!navigationKey(key))
            return;
        chooserKeyDown(key);
        key = 0;
    };
}

// The four labels stand 26 pixels apart, at 14, 40, 66 and 92, so the last ends at 112, above the
// button at 128. Closing by button or by Escape just hides the box, which keeps it ready for the
// next showing.
void Launcher::buildVersionBox()
{
    fm::Form& f = *m_version;
    f.setCaption("バージョン情報");
    f.setFixedDialog(true);
    f.setKeyPreview(true);
    f.window()->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    f.setClientSize(330, 170);
    int y = 14;
    for (const char* name : {"Label4", "Label1", "Label2", "Label3"}) {
        f.place<fm::Label>(name, -1, nullptr, 16, y, 300, 20);
        y += 26;
    }
    f.get<fm::Label>("Label3").setCaption("Copyright (C) Ostrel. All rights reserved.");
    auto& close = f.place<fm::CommandButton>("Button1", -1, nullptr, 236, 128, 80, 28);
    close.setCaption("閉じる");
    close.setDefault(true);
    close.on.click = [this](fm::Control&) { m_version->hide(); };
    f.on.keyDown = [this](fm::Form&, int& key, int) {
        if (key == 27) { // Escape: the cancel button
            m_version->hide();
            key = 0;
        }
    };
}

void Launcher::buildMenus()
{
    fm::Form& f = *m_menus;
    fm::Menu& top = f.addMenu("PopupMenu1", "PopupMenu1");
    top.setVisible(false);
    // An entry without an action gets no click handler, which suits the separators and the
    // submenu's parent. The action is copied into the handler because it has to outlive this
    // function.
    auto item = [&](fm::Menu& parent, const char* name, const char* caption, std::function<void()> action = {}) -> fm::Menu& {
        fm::Menu& m = f.addMenu(name, caption, &parent);
        if (action)
            m.on.click = [action](fm::Control&) { action(); };
        return m;
    };
    // The direct entries for copy and fax pass the scan event flag, as the bar's buttons do. The
    // submenu below starts the same applications with 0, as the chooser does.
    item(top, "PopupMenuScan", "スキャン", [this] { scanApp(); });
    item(top, "PopupMenuCopy", "コピー", [this] { app(16, kScanEventFlag); });
    item(top, "PopupMenuFax", "ＦＡＸ送信", [this] { app(8, kScanEventFlag); });
    item(top, "LINE4", "-");
    fm::Menu& start = item(top, "PopupMenuStart", "アプリ選択");
    // Captions and numbers agree with the chooser's buttons: 1 is file management and 64 is image
    // display. The entry names do not follow the captions, so go by the number when changing one.
    item(start, "PopupMenuImage", "ファイル管理", [this] { app(1, 0); });
    item(start, "PopupMenuFile", "画像表示", [this] { app(64, 0); });
    item(start, "PopupMenuRetouch", "画像編集", [this] { app(128, 0); });
    item(start, "PopupMenuUser", "ユーザ指定", [this] { runUser(); });
    item(start, "PopupMenuText", "活字認識", [this] { app(4, 0); });
    item(start, "PopupMenuName", "名刺管理", [this] { app(2, 0); });
    item(start, "PopupMenuCopy2", "コピー", [this] { app(16, 0); });
    item(start, "PopupMenuFax2", "ＦＡＸ送信", [this] { app(8, 0); });
    item(top, "PopupMenuSet", "環境設定", [this] { runEnvironmentTool(); });
    item(top, "LINE3", "-");
    item(top, "PopupMenuOpen", "メニューを開く", [this] { showBar(); });
    item(top, "PopupMenuVer", "バージョン情報", [this] { showVersion(); });
    item(top, "LINE2", "-");
    item(top, "PopupMenuStop", "一時停止", [this] { togglePause(); });
    item(top, "LINE1", "-");
    item(top, "PopupMenuQuit", "終了", [this] { quit(); });
    m_tray->setPopupMenu(&top);
}

// Shows a look by copying the holder's picture onto the button: imgScanBtn on the bar with
// Look::Pressed takes the picture of imgScanPush. Chooser buttons use their control name as the
// prefix directly.
void Launcher::setLook(fm::Form& form, const std::string& control, Look look)
{
    std::string holder = control;
    for (const ButtonDef& b : kBarButtons)
        if (&form == m_bar.get() && control == b.control)
            holder = b.holder;
    auto* button = form.findAs<fm::PictureBox>(control);
    auto* source = form.findAs<fm::PictureBox>(holder + kLookEndings[int(look)]);
    if (button && source)
        button->setPicture(source->picture());
    // Recorded under form and control name together, so that equal control names on two forms
    // would not share an entry. The record is made even when a picture was not found.
    m_looks[form.name() + "." + control] = look;
}

// A control whose look was not set yet counts as normal.
Look Launcher::look(const fm::Form& form, const std::string& control) const
{
    const auto it = m_looks.find(form.name() + "." + control);
    return it == m_looks.end() ? Look::Normal : it->second;
}

void Launcher::arrangeBar(bool resetPictures)
{
    m_bar->setClientSize(artwork::kBarWidth, artwork::kBarHeight);
    m_bar->get<fm::PictureBox>("ImageBack").move(0, 0, artwork::kBarWidth, artwork::kBarHeight);
    m_bar->get<fm::PictureBox>("imgQuitBtn").move(112, 8, 17, 17);
    // The arrows are placed relative to the start button, ten pixels off either side. With that
    // button at 35, 237 and 65 wide, Image2 goes to 110, 262 and Image1 to 12, 262, and 25 centres
    // their height of 15 on the button.
    const fm::Control& start = m_bar->get<fm::PictureBox>("imgStart");
    m_bar->get<fm::PictureBox>("Image2").move(start.left() + start.width() + 10, start.top() + 25, artwork::kArrowWidth,
                                              artwork::kArrowHeight);
    m_bar->get<fm::PictureBox>("Image1").move(start.left() - artwork::kArrowWidth - 10, start.top() + 25,
                                              artwork::kArrowWidth, artwork::kArrowHeight);
    if (resetPictures) {
        for (const ButtonDef& b : kBarButtons)
            setLook(*m_bar, b.control, b.number == kQuitButton ? Look::Highlighted : Look::Normal);
    }
}

// Moves of the bar should go through here: chooser placement and the keyboard's pointer jumps work
// from m_left and m_top and not from the window itself.
void Launcher::moveBar(int left, int top)
{
    m_left = left;
    m_top = top;
    m_bar->window()->move(left, top);
}

// ---- bar buttons ----

void Launcher::barHover(int state)
{
    const ButtonDef* b = barButton(state);
    if (!b)
        return;
    // The old button is read before m_buttonState changes, since its highlight has to be taken
    // away. It is null when no button was current.
    const ButtonDef* old = barButton(m_buttonState);
    // Pointing at the start button is enough to open the chooser. This runs on every mouse move
    // over it, so it depends on openChooser returning at once when the chooser is already shown.
    if (state == kStartButton) {
        openChooser();
        if (old && m_buttonState != kStartButton)
            setLook(*m_bar, old->control, Look::Normal);
        setLook(*m_bar, b->control, Look::Pressed);
        m_buttonState = kStartButton;
        return;
    }
    closeChooser();
    // Without a known previous button any of them may carry a highlight, as the quit button does
    // after arrangeBar resets the pictures, so all the others are set back.
    if (!old) {
        for (const ButtonDef& other : kBarButtons)
            if (other.number != state)
                setLook(*m_bar, other.control, Look::Normal);
    } else if (m_buttonState != state) {
        setLook(*m_bar, old->control, Look::Normal);
    }
    // Further moves over the same button repaint nothing, which lets the pressed look last while
    // the mouse button is held.
    if (m_buttonState != state)
        setLook(*m_bar, b->control, Look::Highlighted);
    m_buttonState = state;
}

void Launcher::barButtonClick(int state)
{
    switch (state) {
    case kScanButton: scanApp(); break;
    case kCopyButton: app(16, kScanEventFlag); break;
    case kFaxButton: app(8, kScanEventFlag); break;
    case kStartButton: openChooser(); break;
    case kSetButton: runEnvironmentTool(); break;
    case kQuitButton: hideBar(); break;
    default: break;
    }
}

// Keyboard counterpart of barHover: it moves the highlight and takes the pointer along. The number
// has to be a real bar button, because the lookup below is not checked.
void Launcher::barMoveTo(int state)
{
    if (const ButtonDef* old = barButton(m_buttonState))
        setLook(*m_bar, old->control, Look::Normal);
    const ButtonDef& b = *barButton(state);
    setLook(*m_bar, b.control, Look::Highlighted);
    // Set before the pointer jumps, so the mouse move that follows finds this button already
    // current and changes no look.
    m_buttonState = state;
    // imgStart: just outside its corner, so that the pointer does not open the chooser.
    if (state == kStartButton)
        pointer(m_left + b.left - 10, m_top + b.top - 10);
    else
        pointer(m_left + b.left + 32, m_top + b.top + 32);
}

void Launcher::barKeyDown(int key)
{
    const int s = m_buttonState;
    const bool enter = key == kVkReturn || key == kVkSpace;
    // Return and Space act on the current button. On the start button Left and Right open the
    // chooser too, since it may stand on either side of the bar.
    if (enter || (s == kStartButton && (key == kVkLeft || key == kVkRight))) {
        switch (s) {
        case kScanButton: scanApp(); break;
        case kCopyButton:
            closeChooser();
            app(16, kScanEventFlag);
            break;
        case kFaxButton:
            closeChooser();
            app(8, kScanEventFlag);
            break;
        case kSetButton:
            // Pressed for as long as the call takes, then highlighted again, imitating a mouse
            // click for a keyboard user.
            setLook(*m_bar, "imgSetBtn", Look::Pressed);
            runEnvironmentTool();
            setLook(*m_bar, "imgSetBtn", Look::Highlighted);
            break;
        case kQuitButton: hideBar(); break;
        case kStartButton:
            setLook(*m_bar, "imgStart", Look::Pressed);
            openChooser();
            break;
        default: break;
        }
        return;
    }
    // Up and Down along the bar: {from, up, down}, 0 for no move.
    static constexpr int kMoves[][3] = {{kScanButton, 0, kCopyButton},   {kCopyButton, kScanButton, kFaxButton},
                                        {kFaxButton, kCopyButton, kStartButton}, {kSetButton, kStartButton, kQuitButton},
                                        {kQuitButton, kSetButton, 0},    {kStartButton, kFaxButton, kSetButton}};
    if (key != kVkUp && key != kVkDown)
        return;
    // Looks up the row of the current button: Down from fax gives the start button, while Up from
    // scan gives 0 and stays put. With no current button no row matches and the key does nothing.
    for (const auto& m : kMoves) {
        if (m[0] != s)
            continue;
        const int to = key == kVkUp ? m[1] : m[2];
        if (to == 0)
            return;
        // The chooser belongs to the start button, so it is closed when the selection goes down to
        // the settings button.
        if (s == kStartButton && key == kVkDown)
            closeChooser();
        barMoveTo(to);
        return;
    }
}

// ---- chooser ----

void Launcher::placeChooser()
{
    const Desktop d = m_out.desktop();
    m_chooserTop = m_top;
    // The chooser goes right if bar and chooser together, 140 + 169 = 309 pixels, end short of the
    // screen's width. On a screen 1920 wide that holds up to a left edge of 1610; from 1611 on it
    // goes to the bar's left.
    const bool right = m_left + artwork::kBarWidth + artwork::kChooserWidth < d.screenWidth;
    m_chooserLeft = right ? m_left + artwork::kBarWidth : m_left - artwork::kChooserWidth;
    // The visible arrow points to the side where the chooser stands.
    m_bar->get<fm::PictureBox>("Image1").setVisible(!right);
    m_bar->get<fm::PictureBox>("Image2").setVisible(right);
    m_chooser->window()->move(m_chooserLeft, m_chooserTop);
}

void Launcher::openChooser()
{
    // Hovering calls this repeatedly; going on would reset the selection and take the keyboard
    // focus each time.
    if (m_chooserShown)
        return;
    setLook(*m_bar, "imgStart", Look::Pressed);
    m_chooserUser = m_settings.USER;
    placeChooser();
    // No program file of Linux carries an icon of its own: the user button shows its picture.
    const ButtonDef& user = chooserButton(4);
    auto& ico = m_chooser->get<fm::PictureBox>("icoUser");
    ico.move(user.left + 16, user.top + 8);
    ico.setVisible(false);
    for (const ButtonDef& b : kChooserButtons)
        setLook(*m_chooser, b.control, Look::Normal);
    // Keyboard movement starts at the lower left button, next to the start button's height, and
    // Left from there leads straight back to the bar. No button is highlighted yet.
    m_selection = 7;
    // Shown before it is activated and focused, because a hidden window cannot take the keyboard.
    m_chooser->show();
    m_chooserShown = true;
    m_bar->window()->raise();
    // The chooser's keys (its keyboard table) go to the chooser once it is open.
    m_chooser->window()->activateWindow();
    m_chooser->get<fm::PictureBox>("ImageBack").setFocus();
}

// Can be called when the chooser is already closed, as barHover does. Looks and selection are left
// as they are, since the next opening resets them.
void Launcher::closeChooser()
{
    m_chooser->hide();
    m_chooserShown = false;
}

void Launcher::chooserHover(int n)
{
    // With a valid selection just that one button needs its highlight removed; otherwise all eight
    // are reset. Moves over the selected button change nothing, so a pressed look lasts.
    if (m_selection >= 1 && m_selection <= 8) {
        if (m_selection != n)
            setLook(*m_chooser, chooserButton(m_selection).control, Look::Normal);
    } else {
        for (const ButtonDef& b : kChooserButtons)
            setLook(*m_chooser, b.control, Look::Normal);
    }
    if (m_selection != n)
        setLook(*m_chooser, chooserButton(n).control, Look::Highlighted);
    m_selection = n;
}

void Launcher::chooserMoveTo(int n)
{
    if (m_selection >= 1 && m_selection <= 8)
        setLook(*m_chooser, chooserButton(m_selection).control, Look::Normal);
    setLook(*m_chooser, chooserButton(n).control, Look::Highlighted);
    // Stored before the pointer moves, so the resulting mouse move meets an unchanged selection in
    // chooserHover.
    m_selection = n;
    const ButtonDef& b = chooserButton(n);
    // An offset of 32 is the middle of a 65-pixel button: number 8 at 88, 240 puts the pointer at
    // 120, 272 from the chooser's corner.
    pointer(m_chooserLeft + b.left + 32, m_chooserTop + b.top + 32);
}

// Translates the button's position into an application number, so button 1 starts 64 and button 2
// starts 1. Mouse clicks and the Return and Space keys both end here, and none of them passes the
// scan event flag.
void Launcher::chooserClick(int n)
{
    switch (n) {
    case 1: app(64, 0); break;
    case 2: app(1, 0); break;
    case 3: app(128, 0); break;
    case 4: runUser(); break;
    case 5: app(4, 0); break;
    case 6: app(2, 0); break;
    case 7: app(16, 0); break;
    case 8: app(8, 0); break;
    default: break;
    }
}

// The buttons form a grid of two columns and four rows: a step sideways changes the number by 1, a
// step up or down by 2. From 4, Left gives 3, Up gives 2 and Down gives 6, while Right does
// nothing.
void Launcher::chooserKeyDown(int key)
{
    const int s = m_selection;
    switch (key) {
    case kVkReturn:
    case kVkSpace: chooserClick(s); return;
    case kVkLeft:
        // Only the lower left button leads out of the chooser; 1, 3 and 5 ignore Left.
        if (s == 7) {
            // Back to the bar's start button, the pointer beside it.
            const ButtonDef& start = *barButton(kStartButton);
            pointer(m_left + start.left - 10, m_top + start.top - 10);
            setLook(*m_bar, start.control, Look::Highlighted);
            // The bar's keys act on m_buttonState, so it has to name the start button before the
            // bar gets the focus back.
            m_buttonState = kStartButton;
            closeChooser();
            m_bar->window()->activateWindow();
            m_bar->get<fm::PictureBox>("ImageBack").setFocus();
        } else if (s % 2 == 0) {
            chooserMoveTo(s - 1);
        }
        return;
    case kVkRight:
        // Just the left column can go right, so 5 leads to 6 and 6 stays.
        if (s % 2 == 1)
            chooserMoveTo(s + 1);
        return;
    case kVkUp:
        // The top row, 1 and 2, has nothing above it; likewise Down stops at the bottom row, 7 and
        // 8.
        if (s >= 3 && s <= 8)
            chooserMoveTo(s - 2);
        return;
    case kVkDown:
        if (s >= 1 && s <= 6)
            chooserMoveTo(s + 2);
        return;
    default: return;
    }
}

} // namespace klaunchz
