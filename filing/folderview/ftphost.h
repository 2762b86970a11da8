#pragma once
// The folder view's FTP pane: the FTP shell folder (KvraFTP, made by its class id) shows a host's
// folder with its own view window and toolbar band inside a window of the folder view, which acts
// as the view's browser (status text, menus, moving into subfolders, the docking frame).

#include "platform/com/unknown.h"
#include "platform/shell/shell.h"

#include <vector>

// Opens the folder folderPath ("" for the host's top, "a/b" below it) of the host inside parent (a
// QWidget*). S_OK with the view in *view (the caller's reference; DestroyViewWindow and Release
// close it); REGDB_E_CLASSNOTREG when the FTP folder is not registered; E_FAIL when the host or
// folder cannot be shown.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaOpenFtpFolder(void* parent, const char* host,
                                                                              const char* folderPath,
                                                                              IShellView** view);
// The status text of the browser that holds the view ("" for another view).
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpStatusText(IShellView* view, char* out,
                                                                              unsigned long size);
// The menus the view puts into its browser's menu bar ("FTPオプション"), the pane's own ヘルプ
// left out: each pop-up with its items as the view sets them for showing (greyed, checked), the
// host's menu bar adds them beside its own. S_FALSE when the view has none; E_INVALIDARG for a
// view of no pane.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpMenus(IShellView* view,
                                                                         std::vector<ShellMenuItem>* out);
// A command of those menus chosen (its id): the view runs it.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpMenuCommand(IShellView* view, unsigned int id);
// The FTP hosts as the namespace root lists them (the folder tree's "FTP" entries), by their shown
// names in list order, each ended by a NUL and the list by one more. *needed receives the bytes
// the whole list takes; S_FALSE when out (size bytes) holds less than all of it (nothing
// written then); REGDB_E_CLASSNOTREG when the FTP folder is not registered.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpHostNames(char* out, unsigned long size,
                                                                             unsigned long* needed);
// The folders of the host's folder folderPath ("" for the host's top, "a/b" below it) by their
// shown names, each ended by a NUL and the list by one more, as KvessaFtpHostNames gives them
// (the folder tree's entries below a host). E_FAIL when the folder cannot be listed.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpFolderNames(const char* host, const char* folderPath,
                                                                               char* out, unsigned long size,
                                                                               unsigned long* needed);
// The folder a host opens at: its initial folder as a path below the host's top ("a/b"), "" for
// the top or a host without one.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpStartFolder(const char* host, char* out,
                                                                               unsigned long size);
// The file that holds the FTP hosts: it is replaced whole whenever a program changes the hosts
// KvessaFtpHostNames gives. S_FALSE when out (size bytes) cannot hold its path.
extern "C" __attribute__((visibility("default"))) HRESULT KvessaFtpHostListFile(char* out, unsigned long size);
