#pragma once
// The viewer's image type codes and save formats as its file dialog uses them: the type table
// (code, name, default save format, pattern), the save formats with the depths each can hold, the
// open and save filter lists, the fixing of a typed name's extension, the default save name of a
// page, and the checks before a file is written. Pure rules; the dialog (CImageFileDialog) and
// the document's Save As call them.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvview {

struct ImageType {
    int code;
    const char* name;
    int saveFormat;
    const char* pattern;
};
extern const std::array<ImageType, 19> kImageTypes;

struct SaveFormat {
    int code;
    const char* caption;
    const char* pattern;
    bool depth1, depth4, depth8, depth24;
};
// In the order of the save dialog's filter list.
extern const std::array<SaveFormat, 12> kSaveFormats;
inline constexpr int kFormatMultiTiff = 22;

// CImageFileDialog::TypeName: the name column, "ZUV_FILE_MUKOU" for other codes.
const char* TypeName(int code);

// Whether a page of `bits` per pixel can be saved in the format (unknown formats and depths: no).
bool depthAllowed(int format, int bits);

// The filter lists as (caption shown, pattern) rows: open, with "すべてのイメージファイル" first;
// save, one per save format.
struct Filter {
    std::string caption;
    std::string pattern;
};
std::vector<Filter> openFilters();
std::vector<Filter> saveFilters();

// CImageFileDialog::SelectType: the 1-based filter index of the format (18 and 19 count as 1), or
// -1 when no save format has the code. GetSelectedType: the format at a 1-based index, 0 outside.
int filterIndexOfFormat(int code);
int formatAtFilterIndex(int index);

// Which table of known extensions a fixing uses: the type table's fourteen (the default save
// name) or the save formats' own nine (a name typed in the save dialog).
enum class KnownExtensions { TypeTable, SaveFormats };

// The extension fixing for a chosen pattern ("*.tif").
std::string FixExtension(const std::string& name, std::string_view pattern, KnownExtensions known);

// A change of the file type in the save dialog: the name with its save-format extension replaced
// by the new format's, or unchanged.
std::string ExtensionForNewType(const std::string& name, int newFormat);

// CImageFileDialog::MakeSaveName.
struct SaveName {
    std::string name;
    int format = 0;
};
struct PageOfFile {
    std::string path;
    int fileKind = 0;
    int pageNumber = 1, pageCount = 1;
    int splitCopies = 0; // the document's split-off copy counter
    int bitCount = 24;
};
SaveName MakeSaveName(const PageOfFile& page);

// OK in the save dialog: the fixed name and the message that keeps the dialog open (0 accepts).
// 4618 read-only file; 4620 asked (answer 2 keeps the dialog); 4616 the depth does not fit; 4617
// another open page document has the path.
struct SaveCheckHost {
    std::function<bool(const std::string&)> exists;
    std::function<bool(const std::string&)> readOnly;
    std::function<int(int message, const std::string& path)> ask;    // answers 4620
    std::function<bool(const std::string&)> openElsewhere;             // any document with SamePath
};
struct SaveCheck {
    std::string name;
    int message = 0; // the refusing message, 0 when accepted
};
SaveCheck checkSaveName(const std::string& typed, int format, const PageOfFile& page, const SaveCheckHost& host);

} // namespace kvview
