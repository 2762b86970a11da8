// The main window's registration pages: the dialog page of the "/d+" starts (a title and a file
// type checked against the site's rules and the current folder, then the destination record) and
// the text page's registration of the "/dm" start (the mail's article page and its record).
#include "ftp/client/mainwindow.h"

#include "ftp/client/articlepage.h"
#include "ftp/client/folderops.h"
#include "ftp/client/register.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/text/text.h"

#include <QMainWindow>

#include <algorithm>
#include <fstream>
#include <QMainWindow>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

namespace {

// Checks a title against the site's rules and the current folder, asks before something is
// replaced, and then writes a destination record or uploads directly. setStart stores the start
// arguments and fills the page that fits m_state. dlogOKbtnClick writes the record for a chosen
// file type; registClick does so for a mail, and passes typed text and local files to
// registTextOrFile, which uploads them. Results go to m_outcome as a code or as completed, and
// closeMainWindow ends the batch starts. Entries of m_names carry "F," or "D," before the name.
void rgInfo(const std::string& text)
{
    kv::ui::messageBox(text, "情報", MB_OK | MB_ICONINFORMATION);
}

// False for an answer other than Yes; callers then drop the registration.
bool rgAsk(const std::string& text)
{
    return kv::ui::messageBox(text, "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
}

// "/a/!b" gives "!b", a path without a slash comes back whole, and one ending in a slash gives an
// empty string.
std::string rgLastComponent(const std::string& folder)
{
    const auto slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// The mail's text file: UTF-8, or CP932 as the mail programs write it.
std::string rgReadText(const fs::path& file)
{
    // A file that cannot be opened reads as empty text, and so does one that neither encoding
    // fits; no error is raised.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kv::text::isValidUtf8(bytes))
        return bytes;
    return kv::text::fromCp932(bytes).value_or(std::string());
}

} // namespace

// The two sheets and m_note must exist before this runs. Title must be added before its handlers
// are wired, and both title boxes share the handlers of wireTitleBoxes.
void MainWindow::buildRegisterPages()
{
    fm::Form& f = *m_form;
    auto& textSheet = f.get<fm::TabSheet>("TextSheet");
    auto& title = f.add<fm::TextBox>("Title", -1, &textSheet);
    title.move(8, 8, 300, 20);
    m_note->move(8, 32, 300, 120);
    auto& regist = f.add<fm::CommandButton>("Regist", -1, &textSheet);
    regist.setCaption("登録");
    regist.move(316, 8, 60, 24);
    regist.on.click = [this](fm::Control&) { registClick(); };
    auto& clear = f.add<fm::CommandButton>("Clear", -1, &textSheet);
    clear.setCaption("クリア");
    clear.move(316, 36, 60, 24);
    clear.on.click = [this](fm::Control&) { clearButtonClick(); };
    m_note->on.mouseDown = [this](fm::Control&, int button, int, int, int) {
        if (button == 2)
            m_form->popupMenu(m_form->get<fm::Menu>("NotePopup"));
    };
    auto& mailTemp = f.add<fm::CheckBox>("MailTempCheck", -1, &textSheet);
    mailTemp.setCaption("添付ファイルも同時に転送する");
    mailTemp.move(8, 156, 300, 20);
    // Ticked but hidden: setStart shows the box only for a mail with attachments, and registClick
    // tests for attachments too, so the hidden tick alone has no effect.
    mailTemp.setValue(1);
    mailTemp.setVisible(false);
    ChangeImColor();

    auto& dialog = f.get<fm::TabSheet>("DialogSheet");
    wireTitleBoxes(title);
    auto& heading = f.add<fm::Label>("DialogHead", -1, &dialog);
    heading.setCaption("＜ダイアログモード＞");
    heading.move(8, 8, 200);
    auto& title2 = f.add<fm::TextBox>("Title2", -1, &dialog);
    title2.move(8, 32, 300, 20);
    wireTitleBoxes(title2);
    m_note->on.gotFocus = [this](fm::Control&) { noDeleteWithoutItems(); };
    auto& typeLabel = f.add<fm::Label>("ExtentionLabel", -1, &dialog);
    typeLabel.setCaption("ファイルの種類");
    typeLabel.move(8, 58, 120);
    f.add<fm::ComboBox>("ExtentionBox", -1, &dialog).move(8, 76, 200, 20);
    auto& ok = f.add<fm::CommandButton>("DlogOKbtn", -1, &dialog);
    ok.setCaption("OK");
    ok.move(216, 76, 70, 24);
    ok.on.click = [this](fm::Control&) { dlogOKbtnClick(); };
    auto& cancel = f.add<fm::CommandButton>("DlogCancelBtn", -1, &dialog);
    cancel.setCaption("キャンセル");
    cancel.move(292, 76, 70, 24);
    cancel.on.click = [this](fm::Control&) { dlogCancelBtnClick(); };
}

// A click into the box also goes through noDeleteWithoutItems, so the delete and rename commands
// follow the list selection when the user moves to the title.
void MainWindow::wireTitleBoxes(fm::TextBox& title)
{
    // Enter in a title is not typed: the focus goes on to the register button.
    title.on.keyPress = [this](fm::Control&, int& key) {
        if (key == 13) {
            key = 0;
            m_form->get<fm::CommandButton>("Regist").setFocus();
        }
    };
    title.on.click = [this](fm::Control&) { noDeleteWithoutItems(); };
}

// Turns off the delete and rename commands when no list item is selected. It never turns them on,
// and a tavrin site is left as it is.
void MainWindow::noDeleteWithoutItems()
{
    if (m_site.tavrin)
        return;
    for (int i = 1; i <= m_list->count(); ++i)
        if (m_list->item(i)->selected())
            return;
    for (const char* c : {"DeleteBtn", "DeleteMenu", "DeleteItem", "ReNameMenu", "ReNameFile"})
        setCommand(c, false);
}

// The composition colours of `Note`: Qt leaves the look of text being composed to the input
// method, so the call stays and sets nothing.
void MainWindow::ChangeImColor() {}

void MainWindow::setStart(StartArguments& arguments, BatchOutcome& outcome)
{
    // Only the addresses are kept, so the caller's arguments and outcome must outlive their use by
    // this window.
    m_args = &arguments;
    m_outcome = &outcome;
    fm::Form& f = *m_form;
    if (m_state == kRegisterTypes || m_state == kRegisterTypesCodes) {
        auto& sheet = f.get<fm::TabSheet>("DialogSheet");
        sheet.setTabVisible(true);
        m_pages->setActivePage(&sheet);
        f.get<fm::TextBox>("Title2").setText(arguments.title);
        auto& box = f.get<fm::ComboBox>("ExtentionBox");
        box.clear();
        for (const auto& t : arguments.types)
            box.addItem(t);
        // defaultType counts from 1 and the list from 0: 3 selects index 2, while 0 and 1 both
        // select the first entry.
        box.setListIndex(std::max(0, arguments.defaultType - 1));
    } else if (m_state == kLocalPaths) {
        auto& sheet = f.get<fm::TabSheet>("CmdLineSheet");
        sheet.setTabVisible(true);
        m_pages->setActivePage(&sheet);
    } else if (m_state == kRegisterFile) {
        m_pages->setActivePage(&f.get<fm::TabSheet>("TextSheet"));
        f.get<fm::TextBox>("Title").setText(arguments.title);
        // The instruction also fills the note, without which registClick would stop at its test
        // for an empty article.
        m_note->setText(arguments.folderGiven
                            ? "登録先のフォルダを選択し、題名を入力して［登録］を押してください。\r\n"
                              "フォルダ内のファイルは題名と番号の名前で登録されます。"
                            : "登録先のフォルダを選択し、題名を入力して［登録］を押してください。");
    } else if (m_state == kRegisterMail) {
        m_pages->setActivePage(&f.get<fm::TabSheet>("TextSheet"));
        f.get<fm::TextBox>("Title").setText(arguments.title);
        m_note->setText(rgReadText(arguments.textFile));
        // The checkbox appears only if the mail has attachments to send.
        f.get<fm::CheckBox>("MailTempCheck").setVisible(arguments.withAttachments);
    }
}

void MainWindow::closeMainWindow()
{
    // The flag is set before close, because Qt delivers the close event during that call. Without
    // a window yet, the flag alone records the wish.
    m_closeRequested = true;
    if (m_form->window())
        m_form->window()->close();
}

// Only a tavrin site keeps its top level closed to registrations; elsewhere the root is an allowed
// target.
bool MainWindow::topFolderProtected() const
{
    return m_site.tavrin && (m_currentFolder == m_siteRoot || m_currentFolder == "/");
}

bool MainWindow::checkConnection()
{
    // Connected alone can be out of date, so a NOOP makes the server answer. On failure the
    // session and its commands are shut down here, and callers only need to return.
    if (m_ftp.Connected() && m_ftp.Noop() && m_ftp.LastSucceeded())
        return true;
    disconnectCommon();
    enableConnectionCommands(false);
    return false;
}

// The order of these five lines is part of the record: address, user, password after
// scramblePassword, port and folder. Callers append their own lines behind them. m_cur must point
// to a slot.
std::vector<std::string> MainWindow::recordHead() const
{
    const HostSlot& h = *m_cur;
    return {h.address, h.user, kvraftp::scramblePassword(h.password), h.port, m_displayPath};
}

// Copies only the name, folder and number of the current target, and only when memDialog is 1. The
// callers do this after the record has been written.
void MainWindow::rememberTarget(HostSlot& slot)
{
    if (m_settings.memDialog != 1)
        return;
    slot.name = m_cur->name;
    slot.folder = m_displayPath;
    slot.number = m_cur->number;
}

void MainWindow::clearButtonClick()
{
    noDeleteWithoutItems();
    // In a batch start, clearing counts as giving up: code "210" is recorded and the window
    // closes. Only without an outcome are the fields emptied.
    if (m_outcome) {
        m_outcome->record("210");
        closeMainWindow();
        return;
    }
    m_form->get<fm::TextBox>("Title").setText({});
    m_note->setText({});
}

// Shared by the cancel buttons of the dialog page and the paths page; without an outcome it only
// closes.
void MainWindow::dlogCancelBtnClick()
{
    if (m_outcome)
        m_outcome->record("210");
    closeMainWindow();
}

// The checks run from folder to title to clash, and the record is written last. A refused title or
// a declined clash question leaves the window open for another try.
void MainWindow::dlogOKbtnClick()
{
    if (!m_args || !m_outcome)
        return;
    fm::Form& f = *m_form;
    auto& title2 = f.get<fm::TextBox>("Title2");
    const std::string type = f.get<fm::ComboBox>("ExtentionBox").text();
    if (topFolderProtected()) {
        rgInfo(kMsgNoFolder);
        return;
    }
    std::string title = title2.text();
    TitleRules rules;
    rules.tavrin = m_site.tavrin;
    rules.serverIsUnix = m_ftp.serverIsUnix();
    rules.state = m_state;
    // The trimmed copy serves only the test for emptiness; the title goes on with its blanks to
    // dialogTitleMessage.
    const std::string trimmed(kv::text::trim(title));
    if (trimmed.empty()) {
        rgInfo(kMsgNoTitle);
        return;
    }
    const std::string message = dialogTitleMessage(title, rules, type);
    // The check can change the title, and the box then shows the changed form. For a bad character
    // the typed text stays, so the user can correct it.
    if (title != title2.text() && message != kMsgBadChar)
        title2.setText(title);
    if (!message.empty()) {
        rgInfo(message);
        return;
    }
    // Declining here ends the whole start with "210", unlike the clash question below.
    if (m_state == kRegisterTypes && m_site.version == "V3.0" && !rgAsk(kMsgOldImageProgram)) {
        m_outcome->record("210");
        closeMainWindow();
        return;
    }

    // Each choice ends in a question at the first clash, or writes at once.
    std::optional<std::string> question;
    if (m_state == kRegisterTypesCodes) {
        std::string code;
        // types and typeCodes are read as parallel lists up to the end of the shorter one. A type
        // that is not found leaves the code empty.
        for (std::size_t i = 0; i < m_args->types.size() && i < m_args->typeCodes.size(); ++i)
            if (m_args->types[i] == type) {
                code = m_args->typeCodes[i];
                break;
            }
        std::string lowerExt = "." + code;
        for (auto& c : lowerExt)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (m_site.tavrin && (lowerExt == ".mof" || lowerExt == ".htm")) {
            const std::string last = rgLastComponent(m_currentFolder);
            // A ".mof" registration makes a folder of its own, so it is not allowed inside a board
            // folder or a companion folder; ".htm" is.
            if (lowerExt == ".mof" && (last.starts_with("!") || last.find(".files") != std::string::npos)) {
                rgInfo(kMsgNotHere);
                return;
            }
            const bool v3 = m_site.version == "V3.0";
            // What clashes depends on the site. For the title "plan" on "V3.0", both types look
            // for "plan.htm" and "plan.files". On another version ".htm" looks for the same two,
            // but ".mof" only for the folder "!plan". The first clash ends the search, so at most
            // one question is asked.
            for (const auto& entry : m_names) {
                const std::string name = entry.substr(2);
                if (entry[0] == 'F') {
                    if ((v3 || lowerExt == ".htm") && kv::text::equalsNoCase(reducedServerName(name), title + ".htm")) {
                        question = fileExistsQuestion(title + ".htm");
                        break;
                    }
                } else if (!v3 && lowerExt == ".mof") {
                    if (kv::text::equalsNoCase(name, "!" + title)) {
                        question = folderExistsQuestion("!" + title);
                        break;
                    }
                } else if (kv::text::equalsNoCase(name, title + ".files")) {
                    question = folderExistsQuestion(title + ".files");
                    break;
                }
            }
        } else {
            // A code containing this word stands for a numbered series, so the title is also
            // checked against the number of files.
            if (code.find("連番") != std::string::npos) {
                const std::string serial = serialNumberMessage(title, m_args->fileCount);
                if (!serial.empty()) {
                    rgInfo(serial);
                    return;
                }
            }
            const std::string ext = extensionForCode(code);
            // Here the clash test uses the names shown in the list, not the server names in
            // m_names.
            for (int i = 1; i <= m_list->count(); ++i)
                if (kv::text::equalsNoCase(m_list->item(i)->text, title + ext)) {
                    question = fileExistsQuestion(title + ext);
                    break;
                }
        }
    } else {
        const std::string ext = extensionForTypeText(type);
        for (int i = 1; i <= m_list->count(); ++i) {
            const fm::ListItem& item = *m_list->item(i);
            const std::string kind = item.subItem(2);
            // The item's kind picks the test: files are compared by shown name with title and
            // extension, while folders are compared by server name with "!" and the title, and
            // only for ".mof".
            if (kind != "ﾌｧｲﾙ ﾌｫﾙﾀﾞ" && kind != "mof File") {
                if (ext != ".mof" && kv::text::equalsNoCase(item.text, title + ext)) {
                    question = fileExistsQuestion(title + ext);
                    break;
                }
            } else if (ext == ".mof" && kv::text::equalsNoCase(item.subItem(4), "!" + title)) {
                question = folderExistsQuestion("!" + title);
                break;
            }
        }
    }
    // The connection is tested only after a question, as it may have dropped while the box was
    // open. Without a clash the record is written with no such test.
    if (question && (!rgAsk(*question) || !checkConnection()))
        return;

    // The finished record has eight lines: the five of recordHead, then type, title and site
    // version.
    std::vector<std::string> lines = recordHead();
    lines.push_back(type);
    lines.push_back(title);
    lines.push_back(m_site.version);
    // The record takes the program's own base name with ".dat" and lies in the registration
    // folder.
    const fs::path record = m_args->registrationFolder / (programFile.stem().string() + ".dat");
    if (!writeDestinationRecord(record, lines)) {
        m_outcome->record("249");
        return;
    }
    rememberTarget(m_settings.image);
    // Set only once the record has been written, so a failed write never counts as completed.
    m_outcome->completed = true;
    closeMainWindow();
}

// The tests of folder, title and note are common to all states. Then interactive text and local
// files go to registTextOrFile, and a mail is finished here with a local page and a record; in
// other states nothing more happens.
void MainWindow::registClick()
{
    fm::Form& f = *m_form;
    auto& titleBox = f.get<fm::TextBox>("Title");
    if (topFolderProtected()) {
        rgInfo(kMsgNoFolder);
        return;
    }
    std::string title = titleBox.text();
    TitleRules rules;
    rules.tavrin = m_site.tavrin;
    rules.serverIsUnix = m_ftp.serverIsUnix();
    rules.state = m_state;
    // The extension matters only for a single file, whose name on the server becomes title plus
    // extension.
    if (m_state == kRegisterFile && m_args && !m_args->folderGiven)
        rules.localExtension = m_args->localFile.extension().string();
    const std::string message = registTitleMessage(title, rules);
    // The changed title is shown even if a message follows, so the message refers to what the box
    // displays.
    if (title != titleBox.text())
        titleBox.setText(title);
    if (!message.empty()) {
        rgInfo(message);
        return;
    }
    if (m_note->text().empty()) {
        rgInfo(kMsgNoArticle);
        return;
    }
    if (m_state == kInteractive || m_state == kRegisterFile) {
        registTextOrFile(title);
        return;
    }
    if (m_state != kRegisterMail || !m_args || !m_outcome)
        return;

    // Both conditions are needed, since the box stays ticked while it is hidden.
    const bool attach = m_args->withAttachments && f.get<fm::CheckBox>("MailTempCheck").value() == 1;
    const bool v3 = m_site.version == "V3.0";
    bool existed = false;
    // Stops at the first clash. Files are compared with the page name; folders count only when
    // attachments go along, as "plan.files" on "V3.0" and as "!plan" otherwise.
    for (const auto& entry : m_names) {
        const std::string name = entry.substr(2);
        std::optional<std::string> question;
        bool page = false;
        if (entry[0] == 'F') {
            // On a tavrin site a page can be stored under a longer server name, so its reduced
            // form is compared.
            const std::string shown = m_site.tavrin ? reducedServerName(name) : name;
            if (kv::text::equalsNoCase(shown, title + ".htm")) {
                question = fileExistsQuestion(title + ".htm");
                page = true;
            }
        } else if (attach) {
            if (v3 && kv::text::equalsNoCase(name, title + ".files"))
                question = folderExistsQuestion(title + ".files");
            else if (!v3 && kv::text::equalsNoCase(name, "!" + title))
                question = folderExistsQuestion("!" + title);
        }
        if (!question)
            continue;
        if (!rgAsk(*question) || !checkConnection())
            return;
        // True only for a page; a clash with a folder does not start the removal below.
        existed = page;
        break;
    }
    // The old companion folder of a replaced page goes first on a "V3.0" site.
    if (m_site.tavrin && v3 && existed) {
        for (const auto& entry : m_names) {
            if (entry[0] != 'D' || !kv::text::equalsNoCase(entry.substr(2), title + ".files"))
                continue;
            // The root is replaced by an empty string to avoid a double slash: "/" gives
            // "/plan.files" and "/a" gives "/a/plan.files".
            const std::string folder = (m_currentFolder == "/" ? std::string() : m_currentFolder) + "/" + title + ".files";
            WalkContext c;
            c.ftp = &m_ftp;
            c.wait = [this](int ms) { pump(ms); };
            c.retryMs = removeRetryMs;
            bool deleteError = false, transferError = false;
            std::vector<std::string> folders{folder};
            // The files are deleted before the folders, because an FTP server normally refuses to
            // remove a folder that still has content.
            DelFoldInFile(c, {folder}, folders, deleteError);
            HostRemoveDir(c, folders, m_currentFolder, transferError);
            // A companion folder that cannot be removed ends the start with "232" before a page or
            // record is written.
            if (deleteError || transferError) {
                m_outcome->record("232");
                closeMainWindow();
                return;
            }
            break;
        }
    }
    if (m_site.tavrin && attach) {
        const std::string last = rgLastComponent(m_currentFolder);
        if (last.starts_with("!") || last.find(".files") != std::string::npos) {
            rgInfo(kMsgNotHere);
            return;
        }
    }
    beginBusy();
    const std::string text = joinLinesCrLf(m_note->text());
    // The page is only written to the local disk; its path goes into the record, and nothing is
    // uploaded in this state.
    const fs::path page = mailArticlePath(m_args->textFile, title);
    ArticleSite site;
    site.tavrin = m_site.tavrin;
    site.currentFolder = m_currentFolder;
    site.version = m_site.version;
    writeArticlePage(page, title, text, attach, site);

    // After the five head lines come type, title, page path and version, in that order, and then
    // the attachments, one on each line.
    std::vector<std::string> lines = recordHead();
    lines.push_back(attach ? "mof" : "htm");
    lines.push_back(title);
    lines.push_back(page.string());
    lines.push_back(m_site.version);
    if (attach) {
        std::string rest = m_args->attachments;
        // "a,b,c" gives the lines a, b and c: the loop takes what stands before each comma and the
        // push after it adds the rest. An empty list therefore still adds one empty line.
        for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
            lines.push_back(rest.substr(0, comma));
        lines.push_back(rest);
    }
    const fs::path record = m_args->registrationFolder / (programFile.stem().string() + ".dat");
    // The window closes in both cases; the outcome alone tells a failed write, "259", from a
    // completed one.
    if (!writeDestinationRecord(record, lines)) {
        m_outcome->record("259");
    } else {
        rememberTarget(m_settings.mail);
        m_outcome->completed = true;
    }
    endBusy();
    closeMainWindow();
}


// Returns false without a transfer when a binary file's name is already in names. An empty list
// switches that test off, as the folder registration does for its new board. The comparison
// respects case.
bool MainWindow::appendFile(const fs::path& local, const std::string& remote, const std::vector<std::string>& names)
{
    // Extending an existing binary file would corrupt it (a TIFF grown by a second TIFF): refused.
    const std::string leaf = remote.substr(remote.rfind('/') + 1);
    const bool ascii = uploadAsAscii(local, 2, m_settings.asciiSend);
    if (!ascii)
        for (const auto& n : names)
            if (n == "F," + leaf)
                return false;
    // The transfer mode has to be set before the upload starts; text goes as A and the rest as I.
    m_ftp.Mode(ascii ? 'A' : 'I');
    return m_ftp.UploadAppend(local.string(), remote) && m_ftp.LastSucceeded();
}

// Handles three cases: a typed text as a page, a local folder as a board, and a single local file.
// From beginBusy on, the exits run endSteps, which closes the window except in the interactive
// state.
void MainWindow::registTextOrFile(const std::string& title)
{
    // Existing page of a text registration.
    if (m_state == kInteractive) {
        for (const auto& entry : m_names) {
            if (entry[0] != 'F')
                continue;
            const std::string name = entry.substr(2);
            // Names with "$!" differ from the name the page is uploaded under, so such a file
            // would remain beside the new page; it is deleted further down. A plain name is simply
            // replaced by the upload.
            const bool marker = m_site.tavrin && name.find("$!") != std::string::npos;
            const std::string shown = marker ? reducedServerName(name) : name;
            if (!kv::text::equalsNoCase(shown, title + ".htm"))
                continue;
            if (!rgAsk(fileExistsQuestion(title + ".htm")) || !checkConnection())
                return;
            if (marker && (!m_ftp.Delete(childPath(name)) || !m_ftp.LastSucceeded())) {
                errorName = "MSG_ERR_REGF";
                errorCode = "0001";
                kv::ui::messageBox("登録処理は失敗しました。", "エラー", MB_OK | MB_ICONERROR);
                return;
            }
            if (m_site.tavrin && m_site.version == "V3.0") {
                // The replaced page's companion folder is removed before the new page goes up, and
                // a failure here stops the registration with the old page's parts possibly already
                // reduced.
                for (const auto& folder : m_names)
                    if (folder[0] == 'D' && kv::text::equalsNoCase(folder.substr(2), title + ".files")) {
                        if (!deleteServerTree(childPath(folder.substr(2)))) {
                            errorName = "MSG_ERR_REGF";
                            errorCode = "0002";
                            kv::ui::messageBox("登録処理は失敗しました。", "エラー", MB_OK | MB_ICONERROR);
                            return;
                        }
                        break;
                    }
            }
            break;
        }
    }
    // A folder becomes a "!" board, which may not lie inside another board or a companion folder
    // on a tavrin site.
    if (m_state == kRegisterFile && m_site.tavrin && m_args && m_args->folderGiven) {
        const auto slash = m_currentFolder.rfind('/');
        const std::string last = m_currentFolder.substr(slash == std::string::npos ? 0 : slash + 1);
        if (last.starts_with("!") || last.find(".files") != std::string::npos) {
            rgInfo(kMsgNotHere);
            return;
        }
    }
    beginBusy();
    infoBox.clear();
    const auto endSteps = [this] {
        quitStar();
        endBusy();
        if (m_state != kInteractive)
            closeMainWindow();
    };

    if (m_state == kInteractive) {
        // The page is a temporary local file; it is removed both when no connection comes about
        // and after the upload.
        const fs::path page = m_home / (title + ".htm");
        ArticleSite site;
        site.tavrin = m_site.tavrin;
        site.currentFolder = m_currentFolder;
        site.version = m_site.version;
        writeArticlePage(page, title, joinLinesCrLf(m_note->text()), false, site);
        if (!connectStar()) {
            std::error_code ec;
            fs::remove(page, ec);
            endSteps();
            return;
        }
        const std::string remote = childPath(title + ".htm");
        const int result = StarUpload(page, remote, 0, true);
        bool refresh = true;
        if (result != 0) {
            errorName = "MSG_ERR_REGF";
            errorCode = "0003";
            kv::ui::messageBox("登録処理は失敗しました。", "エラー", MB_OK | MB_ICONERROR);
            // After a failed upload the list is reloaded and the fields are emptied only if the
            // connection still answers.
            refresh = checkConnection();
        } else if (m_site.tavrin) {
            infoBox.push_back(remote);
            sendIndexRequest("$IndexAdd.txt");
        }
        std::error_code ec;
        fs::remove(page, ec);
        if (refresh) {
            pump(100);
            m_list->clear();
            listFolder(kShow);
            m_form->get<fm::TextBox>("Title").setText({});
            m_note->setText({});
        }
        endSteps();
        return;
    }

    // File registration ("/d").
    if (!m_args || !m_outcome || !connectStar()) {
        endSteps();
        return;
    }
    BatchOutcome& out = *m_outcome;
    // Mode 1 replaces and other values append. This path asks no question about existing names.
    const bool replace = m_args->uploadMode == 1;
    if (m_args->folderGiven) {
        // The board folder must be made before the files; if the server refuses it, "232" is
        // recorded and no file is sent.
        const std::string board = childPath("!" + title);
        if (!m_ftp.MakeDirectory(board) || !m_ftp.LastSucceeded()) {
            out.record("232");
            endSteps();
            return;
        }
        // Files in name order, so that the codes come out the same on every file system.
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_args->registrationFolder, ec))
            if (e.is_regular_file(ec))
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        // A bad file records its code and the loop goes on: "233" without an extension, "234"
        // without a number, "235" after a failed transfer.
        for (const auto& file : files) {
            const std::string name = file.filename().string();
            const auto dot = name.rfind('.');
            if (dot == std::string::npos) {
                out.record("233");
                continue;
            }
            const std::string stem = name.substr(0, dot);
            int number = 0;
            // The number comes from the last three characters of the stem, which must all be
            // digits. "img012" gives 12; "img12" fails because of the g, and "000" gives 0, which
            // counts as no number.
            if (stem.size() >= 3) {
                const std::string last = stem.substr(stem.size() - 3);
                if (std::all_of(last.begin(), last.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
                    number = std::stoi(last);
            }
            if (number == 0) {
                out.record("234");
                continue;
            }
            // Pads to three digits by cutting from the right: 7 becomes "007", and 12 becomes
            // "0012" and then "012".
            const std::string digits = "00" + std::to_string(number);
            // For the title "plan", "scan007.tif" is uploaded as "plan007.tif": title, number and
            // the last four characters of the local name.
            const std::string uploadName = title + digits.substr(digits.size() - 3) + name.substr(name.size() - std::min<std::size_t>(4, name.size()));
            const std::string remote = board + "/" + uploadName;
            const bool ok = replace ? StarUpload(file, remote, 2, false) == 0 : appendFile(file, remote, {});
            if (!ok)
                out.record("235");
        }
        if (m_site.tavrin) {
            infoBox.push_back(board + "/");
            sendIndexRequest("$IndexAdd.txt");
        }
        // One recorded error is enough to keep the whole folder from counting as completed, even
        // if other files went up.
        if (!out.error)
            out.completed = true;
        endSteps();
        return;
    }
    const std::string remote = childPath(title + m_args->localFile.extension().string());
    // Appending gets the names of the current folder, so a binary file is refused if its name
    // exists.
    const bool ok = replace ? StarUpload(m_args->localFile, remote, 2, false) == 0
                            : appendFile(m_args->localFile, remote, m_names);
    if (!ok) {
        out.record("235");
        endSteps();
        return;
    }
    if (m_site.tavrin) {
        // The path is added only after the upload succeeded, and must be there when the request is
        // sent.
        infoBox.push_back(remote);
        sendIndexRequest("$IndexAdd.txt");
    }
    // Success of the single file clears an earlier error and sets the code "000" before the window
    // closes.
    out.error = false;
    out.code = "000";
    out.completed = true;
    endSteps();
}

} // namespace qvftp
