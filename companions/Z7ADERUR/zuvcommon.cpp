/*
 * Answers a program's questions about keys, values, titles and versions through a helper object.
 * Reads and writes of single values go on to the shared store functions, with the viewer's key and
 * the user's hive put in for null arguments. Titles, version texts and the viewer's key are
 * constants. The object holds only a type number fixed at construction, so its methods can be
 * called in any order.
 */
#include "companions/Z7ADERUR/zuvcommon.h"

#include "companions/Q7RMMCOM/zuvwindows.h"

#include <cstring>
#include <string>

CZuvCommon::CZuvCommon() : m_exeType(1) {}
CZuvCommon::~CZuvCommon() = default;
int CZuvCommon::GetExeType() { return m_exeType; }
const char* CZuvCommon::GetWindowTitle(int kind) const { return kind == 0 ? kZuvManagerWindow.title : ""; }

int CZuvCommon::GetKvviewAppKey(HKEY, char* key)
{
    // The buffer needs 43 bytes with the zero. Unlike getRegKey, this names the key without
    // creating it.
    if (key)
        std::strcpy(key, kZuvViewerKey);
    return 0;
}

long CZuvCommon::MyGetRegData(ZUV_REGINF* value, HKEY root, const char* keyPath)
{
    return kv::zuvreg::getRegData(value, keyPath ? keyPath : kZuvViewerKey, root ? root : HKEY_CURRENT_USER);
}

int CZuvCommon::SetRegData(ZUV_REGINF* value, HKEY root, const char* keyPath)
{
    return kv::zuvreg::setRegData(value, keyPath ? keyPath : kZuvViewerKey, root ? root : HKEY_CURRENT_USER);
}

int CZuvCommon::GetVLinf(ZUV_VLINF* record, int component)
{
    const char* product = component == kZuvVersionDesk     ? "Kelvara Pro Veduriz (rirevev)"
                          : component == kZuvVersionViewer ? "Kelvara Pro DarezIrovad"
                                                           : nullptr;
    if (!record || !product)
        return -1;
    // Cleared only after the checks, so a refused call leaves the record as it was.
    std::memset(record, 0, sizeof *record);
    record->component = component;
    std::strcpy(record->version, "V5.5L10");
    std::strcpy(record->rights, "Copyright (C) Ostrel");
    std::strcpy(record->product, product);
    return 0;
}

int CZuvCommon::GetWindowTitle(char* title, int component)
{
    if (title)
        std::strcpy(title, component == 10 ? "Kelvara Pro DarezIrovad" : "");
    return 0;
}

int CZuvCommon::GetTwainTitle(char* title, int size)
{
    if (title && size > 0)
        title[0] = '\0';
    return 0;
}
