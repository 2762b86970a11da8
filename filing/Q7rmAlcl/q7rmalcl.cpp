// The keyword list object over the catalog library's vocabulary members.
#include "filing/Q7rmAlcl/q7rmalcl.h"

#include "filing/catalog/zuvcatalog.h"

#include <filesystem>
#include <memory>

namespace {

// The keyword list, open for the life of the object (null when there is none).
struct ListDb {
    // Leaves one of three states: catalog null when no list exists, failed set when it would not
    // open, or open. The counting methods answer 0 for the first and -1 for the second.
    explicit ListDb(bool w) : writable(w ? 1 : 0)
    {
        std::error_code ec;
        if (!std::filesystem::exists(zuv_GetKeywordListPath(), ec))
            return;
        catalog = std::make_unique<CZuvCatalog>();
        failed = catalog->OpenDatabase(nullptr, 1, 0, writable) != 0;
    }
    ~ListDb()
    {
        if (catalog && !failed)
            catalog->CloseDatabase(1);
    }
    int writable = 0;
    std::unique_ptr<CZuvCatalog> catalog;
    bool failed = false;
};

} // namespace

CZuvAlKey::CZuvAlKey(CZuvManage* manage) : m_manage(manage) {}
CZuvAlKey::~CZuvAlKey() = default;

// Drops both cached lists before reading, so pointers handed out earlier become invalid even when
// the count fails.
int32_t CZuvAlKey::GetCategoryNum()
{
    m_categories.clear();
    m_keywords.clear();
    ListDb db(false);
    if (!db.catalog)
        return 0;
    if (db.failed)
        return -1;
    const int32_t n = db.catalog->GetCategoryNum();
    if (n <= 0)
        return n;
    std::vector<ZUV_CATEGORY_LIST> list(static_cast<size_t>(n));
    if (!db.catalog->GetCategoryStr(list.data(), n))
        return -1;
    for (const auto& c : list)
        m_categories.emplace_back(c.category);
    return n;
}

const char* CZuvAlKey::GetCategoryStr(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_categories.size())
        return nullptr;
    return m_categories[size_t(index)].c_str();
}

// Works on the categories of the last count: without one, each index is out of range and gives -1.
// Only the keyword cache is replaced, so the category pointer stays valid throughout.
int32_t CZuvAlKey::GetKeywordNum(int32_t categoryIndex)
{
    m_keywords.clear();
    const char* category = GetCategoryStr(categoryIndex);
    if (!category)
        return -1;
    ListDb db(false);
    if (!db.catalog)
        return 0;
    if (db.failed)
        return -1;
    const int32_t n = db.catalog->GetKeywordNum(category);
    if (n <= 0)
        return n;
    std::vector<ZUV_KEYWORD_LIST> list(static_cast<size_t>(n));
    if (!db.catalog->GetKeywordStr(list.data(), n, category))
        return -1;
    for (const auto& k : list)
        m_keywords.emplace_back(k.keyword);
    return n;
}

const char* CZuvAlKey::GetKeywordStr(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_keywords.size())
        return nullptr;
    return m_keywords[size_t(index)].c_str();
}

// Gives 0 for a null argument, a missing or unopenable list and a refused deletion alike. The
// cached lists are not touched, so a deleted keyword is still returned until the next count.
int CZuvAlKey::DeleteKeyword(const char* category, const char* keyword)
{
    if (!category || !keyword)
        return 0;
    ListDb db(true);
    if (!db.catalog || db.failed)
        return 0;
    // DeleteLstKey reports success as 0, which is turned into 1 here.
    return db.catalog->DeleteLstKey(category, keyword) == 0 ? 1 : 0;
}
