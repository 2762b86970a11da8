#pragma once
// Puts the search windows and the condition reset into the main window's entry table.
void CardSearch_RegisterEntries();
