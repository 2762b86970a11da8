/*
 * Defines the main window's shared values; the plain integers start at 0, except MovedFoldIndex,
 * which starts at 1.
 */
#include "card/frame/viewstate.h"

int16_t ViewMode = 0;
int32_t ShownCardId = 0;
std::string ShownCardFoldStr;
int32_t ShownCardPos = 0;
int32_t ShownCardCount = 0;
int32_t NowFoldIndex = 0;
std::string NowFoldStr;
std::string ActiveView;
int32_t DropNode = 0;
std::string DragFoldStr;
int32_t DragFoldIndex = 0;
int32_t MovedFoldIndex = 1;
int16_t MvDelMode = 0;
NinWindowRect NinMainRect;
