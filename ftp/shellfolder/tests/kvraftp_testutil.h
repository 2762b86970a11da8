#pragma once
// What the FTP folder's tests share: a message presenter that records the boxes and answers from a
// queue, item lists built the way the view passes them, and hosts on a real server.

#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/pidl.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/memory/memory.h"
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvraftp_test {

class Boxes : public kv::ui::MessagePresenter {
public:
    int present(const kv::ui::MessageRequest& r) override
    {
        shown.push_back(r.text);
        if (answers.empty())
            return IDNO;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> shown;
    std::deque<int> answers;
};

struct ListDeleter {
    void operator()(ITEMIDLIST* p) const { CoTaskMemFree(p); }
};
using List = std::unique_ptr<ITEMIDLIST, ListDeleter>;

// [host, folders...] as the view passes it.
inline List listOf(const std::string& host, const std::vector<std::string>& folders)
{
    List l(kvraftp::makeHostItem(host));
    for (const auto& f : folders)
        l.reset(kvraftp::joinLists(l.get(), List(kvraftp::makeFolderItem(f)).get()));
    return l;
}

// A host of the host list on a real server: its initial folder is the served folder's full path
// (the server is not shut in it). 1 when written.
inline int writeRealHost(const std::string& name, const kv::ftp::testing::VsftpdServer& server,
                         const char* timeDifference = "23")
{
    FtpHostEntry e{};
    std::strcpy(e.address, "127.0.0.1");
    std::snprintf(e.initialFolder, sizeof e.initialFolder, "%s", server.serverPath().c_str());
    std::snprintf(e.user, sizeof e.user, "%s", server.user().c_str());
    std::snprintf(e.password, sizeof e.password, "%s", server.password().c_str());
    std::snprintf(e.port, sizeof e.port, "%u", server.port());
    std::snprintf(e.timeDifference, sizeof e.timeDifference, "%s", timeDifference);
    return WriteHostEntry(name.c_str(), &e);
}

// The folders of a full server path, for listOf: "/tmp/x/root/w" -> {"tmp", "x", "root", "w"}.
inline std::vector<std::string> serverFolders(const std::string& fullPath)
{
    std::vector<std::string> out;
    for (const auto& part : std::filesystem::path(fullPath))
        if (part != "/")
            out.push_back(part.string());
    return out;
}

} // namespace kvraftp_test
