#pragma once
// What the FTP folder's tests share: a message presenter that records the boxes and answers from a
// queue, and item lists built the way the view passes them.

#include "ftp/shellfolder/pidl.h"
#include "platform/memory/memory.h"
#include "platform/ui/msgbox.h"

#include <deque>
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

} // namespace kvraftp_test
