#pragma once
// The folder chooser "ﾌｫﾙﾀﾞ指定". The caller sets DirRequestCancel = 1 and DirRequestPath, shows
// FrmDir modally and reads DirRequestPath when DirRequestCancel is 0.
//
// Drives are the mounted file systems: the drive of a path is the mount point it lies under.
// Only fixed drives are offered (local disks; not removable media, optical discs or network
// shares), as the card database must not be put where it may go away.

#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern std::string DirRequestPath;
extern int16_t DirRequestCancel;

inline constexpr int kDriveUnknown = 0;
inline constexpr int kDriveRemovable = 2;
inline constexpr int kDriveFixed = 3;
inline constexpr int kDriveRemote = 4;
inline constexpr int kDriveCdrom = 5;

struct DirDrive {
    std::string root;   // mount point, "/" first
    int type = kDriveUnknown;
};

// The mounted file systems of this machine, from the mount table; "/" is always a fixed drive.
std::vector<DirDrive> DirDrive_List();
// Classifies one mount-table line (device, mount point, file-system type); kDriveUnknown for
// kernel file systems and boot partitions, which hold no user folders.
int DirDrive_Type(const std::string& device, const std::string& mountPoint, const std::string& fsType);
// Replaces the drive enumeration (tests); nullptr restores the mount table.
void DirDrive_SetSource(std::function<std::vector<DirDrive>()> source);

class FrmDir : public kv::ui::forms::Form {
public:
    FrmDir();

    // The folder list: the folder shown, its ancestors above it and its subfolders below.
    const std::string& folderPath() const { return m_path; }
    // Opens a folder in the list, as a double-click on it does; false when it cannot be read.
    bool setFolderPath(const std::string& path);
    // Full paths of the folder list's items, in list order.
    const std::vector<std::string>& folderItems() const { return m_items; }

private:
    void formLoad();
    void driveChange();
    void lblPathChange();
    void fillFolderList();
    std::string driveOf(const std::string& path) const;
    std::string currentFolderOf(const std::string& root) const;

    kv::ui::forms::Label& m_lblDir;
    kv::ui::forms::Label& m_lblPathDummy;
    kv::ui::forms::ListBox& m_lstDir;
    kv::ui::forms::Label& m_lblDrive;
    kv::ui::forms::ComboBox& m_cmbDrive;
    kv::ui::forms::CommandButton& m_cmdOK;
    kv::ui::forms::CommandButton& m_cmdCancel;
    kv::ui::forms::CommandButton& m_cmdHelp;
    kv::ui::forms::ComboBox& m_cmbDriveDummy;
    kv::ui::forms::Label& m_lblPath;
    std::string m_path;
    std::string m_fullPath;             // what lblPath holds; lblPathDummy shows it shortened
    std::vector<std::string> m_items;
};

// Shows a new folder chooser modally.
void FrmDir_ShowModal();
