#pragma once
// CZuvCommon: the helper object of both settings libraries (Z7ADERUR, which the image viewer
// loads, and Q7RMMCOM, which the filing libraries link). One implementation, compiled into the
// shared settings store and exported by each library, so whichever a program reaches answers the
// same. Callers construct it on the stack around each use.
//
// The filing side's calls: GetExeType (1: a program of the suite) and GetWindowTitle (0: the
// filing manager's title). The viewer's calls: its program key, single values read and written
// with a ZUV_REGINF record (no root key: the user's hive; no key path: the program key itself), the
// version record, and the scanner's title.

#include "companions/Z7ADERUR/zuvregistry.h"

#include <cstdint>

// The version record of GetVLinf: the product name, version and rights texts of a component. A
// record of one process (the About boxes): product goes last so the older fields keep their places.
struct ZUV_VLINF {
    int32_t component;
    char version[64];
    char rights[128];
    char product[64];
};

// The component numbers GetVLinf answers for: the document desk asks with 0, the viewer with 10.
inline constexpr int kZuvVersionDesk = 0;
inline constexpr int kZuvVersionViewer = 10;

inline constexpr const char* kZuvViewerKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\KvView";

class __attribute__((visibility("default"))) CZuvCommon {
public:
    CZuvCommon();
    CZuvCommon(const CZuvCommon&) = default;
    CZuvCommon& operator=(const CZuvCommon&) = default;
    virtual ~CZuvCommon();

    int GetExeType();
    const char* GetWindowTitle(int kind) const;

    // The viewer's registry key path for the hive (the same path for both hives); 0.
    int GetKvviewAppKey(HKEY root, char* key);
    // 0 when the value was read into the record's buffer; else missing or unreadable.
    long MyGetRegData(ZUV_REGINF* value, HKEY root, const char* keyPath);
    // 0 when written (the key is made when missing).
    int SetRegData(ZUV_REGINF* value, HKEY root, const char* keyPath);
    // Fills the record for the desk (0) or the viewer (10); 0, or -1 for another component.
    int GetVLinf(ZUV_VLINF* record, int component);
    // Copies the main window title of component 10 into a 260-byte buffer; 0.
    int GetWindowTitle(char* title, int component);
    // Non-zero when the buffer holds the title for the scanner selection: never here, the scanners
    // are SANE devices chosen by their own names.
    int GetTwainTitle(char* title, int size);

private:
    int m_exeType;
};
