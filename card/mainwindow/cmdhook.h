#pragma once
// Commands of the main window that live in files of their own (the database commands, the CSV
// import, ...). The window's dispatch hands every menu command here first.

#include <string>

class FrmNinshiki_Main;

// Runs the command name (a menu item's name without its index) with its index; false when the
// command is not one of these (the window carries it out itself).
bool NinCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);

// ---- The commands, each in its own file ----
// mnuNin_T_OpenDataBase(0/1), mnuNin_T_OpenDataBaseFile(0..4), mnuNin_T_OpenDataCopy,
// mnuNin_T_ExportDataBase.
bool NinDbCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// mnuNin_D_FoldDataDelete (Ctrl+D), mnuNin_D_DeleteImage, mnuNin_D_DeleteImageAll.
bool NinMoveDelCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// The folder tree's drag and drop of folders and cards (mouse, DragOver, DragDrop handlers).
void NinMoveDel_Install(FrmNinshiki_Main& window);
// mnuNin_E_T_Rate(0..2), mnuNin_E_M_Type(0/1), mnuNin_V_Face(0/1).
bool NinImageCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// The recognition rectangle on the card picture (mouse handlers of picNin_Meishi, picNin_Image).
void NinImageView_Install(FrmNinshiki_Main& window);
// The "No Image" start panel's events (after the field panel is built).
void NinImageStartPanel_Install(FrmNinshiki_Main& window);
// Back from the card to the list view it was opened from (thumbnails or details).
void NinImageBackToList(FrmNinshiki_Main& window);
// The field panel's label buttons and pop-up list of fields (after the panel is built).
void NinFieldRecog_Install(FrmNinshiki_Main& window);
// The output, link, host, synchronisation and extension-menu commands.
bool NinOutputCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// Image_Load2: the one road of card images into the database (see the Image_Click of the window).
int16_t NinImage_Load2(FrmNinshiki_Main& window, int16_t scanMode, int16_t mode, const std::string& loadPath,
                       int16_t delMode);
// mnuNin_F_File, mnuNin_F_Scan, mnuNin_F_NewData, mnuNin_F_UpFile, mnuNin_F_ScanPanel, mnuNin_F_UseTwain.
bool NinImageLoadCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// The Recognition menu (run, continuous run, language) and the Option menu's toggles and bulk
// postal-code conversion.
bool NinRecogCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);
// mnuNin_T_Import.
bool NinImportCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index);

// Stores the card shown in the recognition view (view modes 2 and 3) before a command leaves it.
// False when the store failed on a writable database: the command stops rather than lose the
// edits.
bool NinStoreShownCard();
