// The page documents' annotation objects: the page object's table as the view uses it.
#include "viewer/docs/kvviewdoc.h"

#include <algorithm>

namespace kvview {

// The count starts at zero, so a document without a page reports no objects and loops over 1 to
// count do nothing.
uint32_t CKvViewDocs::GetObjectCount(const CKvViewDoc& doc) const
{
    DWORD count = 0;
    if (doc.Page)
        doc.Page->GetObjectCount(&count);
    return count;
}

// Object numbers start at 1. The answer is null without a page, for a number below 1, or when the
// page refuses the number, so callers test the pointer before use.
ANNOTOBJ* CKvViewDocs::GetObject(const CKvViewDoc& doc, int number) const
{
    ANNOTOBJ* object = nullptr;
    DWORD detail = 0;
    if (!doc.Page || number < 1 || doc.Page->GetObject(DWORD(number), &object, &detail) != S_OK)
        return nullptr;
    return object;
}

// Returns 0 when the page took the object, -1 when its table is full and -2 for any other refusal.
// The record changes hands only on 0; after a failure the caller's pointer still owns it.
int CKvViewDocs::AddObject(CKvViewDoc& doc, AnnotPtr& record, int* number)
{
    if (!doc.Page || !record)
        return -2;
    if (!pageTakesObject(GetObjectCount(doc)))
        return -1;
    ANNOTOBJ* given = record.get();
    DWORD index = 0, detail = 0;
    if (doc.Page->AddObject(&given, &index, &detail) != S_OK) {
        doc.LastDetail = detail;
        return -2;
    }
    // A full table answers S_OK with detail 2 and keeps nothing.
    if (detail == IFIO_ERR_ARGUMENT)
        return -1;
    // The page holds the object now, so the smart pointer must let go without freeing it.
    record.release();
    if (number)
        *number = int(index);
    doc.Modified = true;
    return 0;
}

int CKvViewDocs::DeleteObject(CKvViewDoc& doc, int number)
{
    DWORD detail = 0;
    if (!doc.Page || number < 1 || doc.Page->DeleteObject(DWORD(number), &detail) != S_OK) {
        doc.LastDetail = detail;
        return -2;
    }
    doc.Modified = true;
    return 0;
}

// An entry is added for each number even if its object can't be read, so entry n - 1 always
// describes object n.
std::vector<ObjectInfo> CKvViewDocs::ObjectInfos(const CKvViewDoc& doc, std::span<const int> hidden) const
{
    std::vector<ObjectInfo> out;
    const uint32_t count = GetObjectCount(doc);
    out.reserve(count);
    for (uint32_t n = 1; n <= count; ++n) {
        ObjectInfo info;
        if (const ANNOTOBJ* o = GetObject(doc, int(n))) {
            info.kind = o->type;
            info.box = o->rect;
            if (o->type == kKindLine || o->type == kKindFreehand)
                info.lineWidth = reinterpret_cast<const ANNOTOBJ_LINE*>(o)->lineWidth;
            else if (o->type == kKindRectangle)
                info.lineWidth = reinterpret_cast<const ANNOTOBJ_AREA*>(o)->lineWidth;
        }
        info.hidden = std::find(hidden.begin(), hidden.end(), int(n)) != hidden.end();
        out.push_back(info);
    }
    return out;
}

// Only a full table is reported to the user here; a -2 goes back without a message. Pasted pieces
// keep floating, since the commit is told not to place them.
int CKvViewDocs::CreateObject(CKvViewDoc& doc, AnnotPtr record, ObjectSelection& selection)
{
    if (!record)
        return -2;
    if (!pageTakesObject(GetObjectCount(doc))) {
        m_host.information(1027, {});
        return -1;
    }
    const int kind = record->type;
    int number = 0;
    const int added = AddObject(doc, record, &number);
    if (added == -1)
        m_host.information(1027, {});
    if (added)
        return added;
    selection.selectOnly(number, kind);
    CommitEdits(doc, true, true, false);
    return 0;
}

} // namespace kvview
