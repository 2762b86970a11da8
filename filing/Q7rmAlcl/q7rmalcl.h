#pragma once
// Q7rmAlcl, the keyword list object of the filing family: the vocabulary of categories and their
// keywords that the keyword dialogs offer, read from the installation's keyword list database
// (the catalog library's "~IMLstDB.cdb"), and the deletion of a pair from it.
//
// The list is read when the categories are counted and kept until the next count; the keywords
// of a category are read when they are counted. A missing keyword list is an empty vocabulary.
// Texts are UTF-8. Not thread-safe.

#include <cstdint>
#include <string>
#include <vector>

#define KV_Q7RMALCL_EXPORT __attribute__((visibility("default")))

class CZuvManage;

class KV_Q7RMALCL_EXPORT CZuvAlKey {
public:
    explicit CZuvAlKey(CZuvManage* manage);
    ~CZuvAlKey();
    CZuvAlKey(const CZuvAlKey&) = delete;
    CZuvAlKey& operator=(const CZuvAlKey&) = delete;

    // Number of categories; negative when the list cannot be read.
    int32_t GetCategoryNum();
    // Name of category index (0-based) of the last count, or null.
    const char* GetCategoryStr(int32_t index) const;
    // Number of keywords of category index; makes it the category GetKeywordStr reads.
    // Negative when it cannot be read.
    int32_t GetKeywordNum(int32_t categoryIndex);
    const char* GetKeywordStr(int32_t index) const;
    // Non-zero when the pair was deleted from the list.
    int DeleteKeyword(const char* category, const char* keyword);

private:
    CZuvManage* m_manage;
    std::vector<std::string> m_categories;
    std::vector<std::string> m_keywords;
};
