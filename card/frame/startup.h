#pragma once
// The start of the card program: the start form's decision (first start, or hand the command
// line over to the running instance and end) and the frame's part of the main window's load and
// unload.

#include "card/frame/mainwin.h"

#include <functional>
#include <memory>
#include <string>

enum class StartOutcome {
    Running,    // this process shows the main window; run its loop
    HandedOver, // a running instance got the command line (or was raised); end
    Refused,    // a running instance did not take it (busy, still loading, unreachable); end
    Ended,      // not installed, environment missing, or the main window closed during its load
};

// The start form's Load. createMainWindow makes the main window (not yet loaded); the start
// calls its load through NinMain_FormLoad. The main window returned through `window` lives on
// when the result is Running.
StartOutcome Kankyou_StartRoad(const std::string& commandLine,
                               const std::function<std::unique_ptr<NinMainWindow>()>& createMainWindow,
                               std::unique_ptr<NinMainWindow>& window);

// The frame's steps of the main window's Load, in their order: EXE_Init (1008 on failure), the
// refusal while the card backup program runs (1011), the window layout, the extension menu, the
// command line, showing, the database, the hook and the command-line action. False when the
// window must unload.
bool NinMain_FormLoad(NinMainWindow& window, const std::string& commandLine);
// The frame's steps of the main window's Unload: EXE_End, then the hook and endpoint go.
void NinMain_FormUnload(NinMainWindow& window);

// The title of the card backup program's window.
inline constexpr const char* kCardsafeTitle = "名刺の退避 / 復元";
