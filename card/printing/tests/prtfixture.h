/*
 * Gives a test a printer whose output it can read back and message boxes that do not wait for a
 * user. SetUp puts a recorder in place of the message presenter, resets the shared print settings
 * and registers a device that prints to out.pdf; TearDown removes the device and restores the
 * presenter before the base class cleans up. A test picks the device with usePdfDevice, prints,
 * then checks the recorder's lists and reads words or page counts through pdftotext and pdfinfo,
 * which must be installed.
 */
#pragma once
// The card printing tests' set-up: a private KELVARA_HOME with the program's INI file, message
// boxes recorded (and answered), a PDF device that writes where the test reads, and the print
// settings back at their start values.

#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/tests/temp_home.h"
#include "card/printing/prtgrid.h"
#include "card/printing/prtsettings.h"
#include "platform/base/testing/process.h"
#include "platform/print/printctl.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/qtenv.h"

#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <vector>

class MessageRecorder : public kv::ui::MessagePresenter {
public:
    int present(const kv::ui::MessageRequest& r) override
    {
        // The message that ends every print (where the pages went) apart from the layouts' own.
        if (r.caption == "印刷") {
            // Returns before the answer queue is touched, so a test queues replies for the
            // layouts' own messages and need not count this one.
            printed.push_back(r.text);
            return IDOK;
        }
        texts.push_back(r.text);
        // With no reply queued, the low four flag bits, which hold the button set, decide: a
        // Yes/No box gets IDYES, another set gets IDOK.
        if (answers.empty())
            return (r.flags & 0xF) == MB_YESNO ? IDYES : IDOK;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> texts;
    std::vector<std::string> printed;
    std::deque<int> answers;
};

// Words of a printed PDF with their boxes in points: pdftotext -bbox.
struct PdfWord {
    int page;
    double xMin, yMin, xMax, yMax;
    std::string text;
};
inline std::vector<PdfWord> pdfWords(const fs::path& pdf)
{
    std::string out;
    EXPECT_EQ(kv::testing::runProgram({"pdftotext", "-bbox", pdf.string(), "-"}, &out), 0);
    std::vector<PdfWord> result;
    int page = 0;
    const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nextPage = out.find("<page ", pos);
        const std::size_t nextWord = out.find("<word ", pos);
        if (nextWord == std::string::npos)
            break;
        // A page tag that lies before the next word is taken first, so a word gets the number of
        // the page it stands on, counted from 1. A page without words still counts: words on the
        // first and third pages get 1 and 3. The step past nextPage keeps the search from finding
        // the same tag again.
        if (nextPage != std::string::npos && nextPage < nextWord) {
            ++page;
            pos = nextPage + 1;
            continue;
        }
        const std::size_t end = out.find("</word>", nextWord);
        const std::string one = out.substr(nextWord, end + 7 - nextWord);
        std::smatch m;
        if (std::regex_match(one, m, word))
            result.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
        pos = end;
    }
    return result;
}

class PrintingTest : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        IniFilePath = iniFile().string();
        m_messages = std::make_shared<MessageRecorder>();
        m_oldPresenter = kv::ui::setMessagePresenter(m_messages);
        // The record outlives a test, so a fresh one is assigned here. Size 10 differs from the 8
        // that PrtIniGet falls back to, which lets a test tell a load from untouched settings.
        PrintSettings() = PrintSettingsRecord{};
        PrintSettings().PrtFontName = kDefaultPrintFont;
        PrintSettings().PrtFontSize = 10;
        ResetListLayout();
        kv::print::PrinterDevice d;
        d.name = "Card Test PDF";
        d.port = "PDF:";
        d.papers = {9, 43};
        d.maxCopies = 9;
        d.collate = true;
        d.outputFile = pdfFile();
        kv::print::addDevice(d);
    }
    void TearDown() override
    {
        kv::print::removeDevice("Card Test PDF");
        kv::ui::setMessagePresenter(m_oldPresenter);
        TempHome::TearDown();
    }
    fs::path pdfFile() const { return m_home / "out.pdf"; }
    void usePdfDevice(kv::print::PrinterControl& c, int paper, int orientation)
    {
        c.setDevice("Card Test PDF");
        c.setPaperSize(paper);
        c.setOrientation(orientation);
    }
    using Word = PdfWord;
    std::vector<Word> words(const fs::path& pdf) { return pdfWords(pdf); }
    int pdfPages(const fs::path& pdf)
    {
        std::string out;
        kv::testing::runProgram({"pdfinfo", pdf.string()}, &out);
        std::smatch m;
        // The exit code is not looked at: when pdfinfo prints no page count, the result is -1,
        // which no real count equals.
        return std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
    }

    std::shared_ptr<MessageRecorder> m_messages;
    std::shared_ptr<kv::ui::MessagePresenter> m_oldPresenter;
};

// Points (pdftotext) to millimetres.
inline double ptToMm(double pt) { return pt * 25.4 / 72; }
