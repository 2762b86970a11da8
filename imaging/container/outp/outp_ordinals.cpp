// Q7RMOUTP's ordinal table: the family binds these entry points by number.
#include "platform/com/module.h"

KV_EXPORT_ORDINALS({2, "zuv_kvpmk"}, {3, "imfd_ResizeWork2"}, {4, "imfd_GetFixedPixel"}, {5, "imfd_GetPapersz"},
                   {6, "imfd_partwrite"}, {7, "imfd_partread"}, {8, "imfd_crnam"},
                   {9, "zuv_kvpmk2"});
