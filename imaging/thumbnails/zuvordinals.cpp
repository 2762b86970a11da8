// The library's ordinal table: callers in other libraries bind these exports by number. Every
// export of the library that has an ordinal is listed here, in one table.

#include "platform/com/module.h"

KV_EXPORT_ORDINALS({2, "zuv_THM_MkThumbData"}, {3, "zuv_thumb_core"}, {4, "zuv_GetFileInf"},
                   {5, "zuv_SaveFile"}, {6, "zuv_MkCBitmap"}, {7, "zuv_DelCBitmap"},
                   {8, "zuv_FLGetPapersz"}, {9, "zuv_NewLead"}, {10, "zuv_DeleteLead"},
                   {11, "zuv_CBitmapToDIB"}, {12, "zuv_THM_ResizeData"}, {13, "zuv_SortGeneFile"},
                   {14, "zuv_SortKVPFile"}, {15, "Create_MOFW"}, {16, "Check_MOFW"},
                   {17, "AddFile_MOFW"}, {18, "GetFiles_MOFW"}, {19, "GetFilesName_MOFW"},
                   {20, "ReName_MOFW"}, {21, "FileReName_MOFW"}, {22, "FilesDelete_MOFW"}, {23, "Create_ImageHTMLW"},
                   {24, "Zuv_CallImageDriver"}, {25, "zuv_MkThumbFromOther"},
                   {26, "ZuvRefreshThumbFolder"}, {27, "zuv_THM_MkThumbData2"},
                   {28, "zuv_THM_ResizeDataUseQvgd"});
