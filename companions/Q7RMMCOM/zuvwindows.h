#pragma once
// The top-level windows by which the suite's programs find each other: one table, read by the
// program that makes a window and by every program that looks it up. CZuvCommon::GetWindowTitle
// answers the titles of this table.

#include <cstdint>

struct ZuvWindowId {
    const char* className;
    const char* title;
};

// The filing manager (Kvessa): the viewer's write notices (0x481 before, 0x480 after), the
// reflection notice 0x604 and WM_CLOSE are sent to it.
inline constexpr ZuvWindowId kZuvManagerWindow {"Kelvara Pro Veduriz MainFrameClass", "Kelvara Pro Veduriz"};
// The document desk, which the manager closes when it starts.
inline constexpr ZuvWindowId kZuvDeskWindow {"Kelvara Pro Veduriz (rirevev) MainFrameClass",
                                             "Kelvara Pro Veduriz (rirevev)"};

// Messages the manager's main window answers.
inline constexpr uint32_t kZuvMsgViewerWriteEnd = 0x480;    // 1152: both panes refresh; answers 1
inline constexpr uint32_t kZuvMsgViewerWriteBegin = 0x481;  // 1153: answers 1
inline constexpr uint32_t kZuvMsgReflectImage = 0x604;      // lParam = block size; REFLECT_INFO below

// The named shared memory of the reflection notice.
inline constexpr const char* kZuvReflectMapping = "Message From Kv_Image For Reflection";
