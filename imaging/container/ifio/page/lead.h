#pragma once
// CLead: the imaging control host of the image-file server. It stands in for the imaging control
// that the server keeps in an invisible window: a plain object over platform/imagekit holding one
// picture (a packed DIB) and the properties the server reads and sets. Each dispatch identifier
// the server uses is a named method taking the same arguments; the comment gives the identifier.
//
// Results: 0 success; kLeadNoMemory (20001) memory exhaustion; any other value a failure. A
// method that meets a file of a format it cannot read, or a width or height it cannot take, raises
// what the control raises as a dispatch error: the result is kLeadDispatchError and lastError()
// holds the description, compared by callers exactly with kLeadErrorFormat / kLeadErrorSize.
//
// Property 1 (method errors) is kept as set; it does not change how a method reports: the server
// sets it to 0 before page requests and still tells the two dispatch errors apart there.
//
// create() makes an object (no window: the owner window is only remembered); nullptr when it
// cannot be allocated, which callers report as error 1. No exception leaves a method.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int kLeadOk = 0;
inline constexpr int kLeadNoMemory = 20001;
inline constexpr int kLeadNoMemory2 = 20003;
inline constexpr int kLeadFailure = 20010;       // any other failure of the kit
inline constexpr int kLeadDispatchError = -1;    // the call raised a dispatch error (see lastError)
inline constexpr bool isLeadNoMemory(int r) { return r == kLeadNoMemory || r == kLeadNoMemory2; }

// The two dispatch error descriptions callers compare with.
inline constexpr const char kLeadErrorFormat[] = "LEAD ｴﾗｰ: ﾌｧｲﾙﾌｫｰﾏｯﾄが不正です。";
inline constexpr const char kLeadErrorSize[] = "LEAD ｴﾗｰ: WidthまたはHeightが不正です。";

class CLead {
public:
    // The control of an owner window (0: none). nullptr when the object cannot be made.
    static std::unique_ptr<CLead> create(HWND owner);
    CLead(const CLead&) = delete;
    CLead& operator=(const CLead&) = delete;
    ~CLead();

    // ---- properties
    void SetEnableMethodErrors(int32_t value);   // 1
    int32_t EnableMethodErrors() const { return m_enableErrors; }
    int16_t XResolution() const { return m_xRes; } // 37
    int16_t YResolution() const { return m_yRes; } // 38
    void SetXResolution(int16_t dpi) { m_xRes = dpi; }
    void SetYResolution(int16_t dpi) { m_yRes = dpi; }
    int16_t InfoPages() const { return m_infoPages; }     // 39
    int16_t BitsPerPixel() const { return m_bits; }       // 42
    int16_t InfoFormat() const { return m_infoFormat; }   // 43
    const std::string& InfoCompress() const { return m_infoCompress; } // 46

    // ---- methods (16-bit results unless stated)
    int16_t GetFileInfo(const char* path, int16_t page);                               // 218
    int16_t Load(const char* path, int16_t bits, int16_t page, int16_t pages);          // 199
    int16_t Save(const char* path, int16_t format, int16_t bits, int16_t quality, BOOL multiPage); // 178
    int16_t Rotate(int32_t hundredths, BOOL resize, COLORREF fill);                      // 182
    int16_t Size(float width, float height, int16_t flags);                             // 196
    int16_t SetDIB(HGLOBAL dib);                                                         // 200
    HGLOBAL GetDIB();                                                                     // 201: a new block, 0 on failure
    int16_t ColorRes(int16_t bits, int16_t paletteKind, int16_t dither, int16_t colours); // 206
    void SetUserPalette(int16_t index, COLORREF colour);                                  // 291

    // The description of the last dispatch error, empty when the last call raised none.
    const std::string& lastError() const { return m_lastError; }
    // The picture as a packed DIB (empty when none).
    const std::vector<uint8_t>& picture() const { return m_dib; }

private:
    explicit CLead(HWND owner) : m_owner(owner) {}
    int16_t fail(int code, const char* description = nullptr);

    HWND m_owner = 0;
    int32_t m_enableErrors = 1;
    int16_t m_xRes = 0;
    int16_t m_yRes = 0;
    int16_t m_infoPages = 0;
    int16_t m_bits = 0;
    int16_t m_infoFormat = 0;
    std::string m_infoCompress;
    std::vector<uint8_t> m_dib;
    std::vector<RGBQUAD> m_userPalette;
    std::string m_lastError;
};
