#pragma once
// The extension menu: one extra top-level menu whose title, entries and actions come from the
// extension-menu library. An entry may ask for the card database to be closed while its actions
// run; the database is then reopened and the folder that was selected is selected again.

#include "card/frame/mainwin.h"

#include <cstdint>

inline constexpr int kExtraMenuSlots = 10;

int16_t ExtraMenu_Init(NinMainWindow& window);
int16_t ExtraMenu_Exec(NinMainWindow& window, int32_t entry);
int16_t ExtraMenu_CloseDB(NinMainWindow& window);
int16_t ExtraMenu_ReopenDB(NinMainWindow& window);
