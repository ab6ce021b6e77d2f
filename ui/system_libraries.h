// The system's own libraries beyond the ones every process has: loaded by their full path in
// the system directory, never by name. The updater is run from wherever it was downloaded,
// often a folder others can write in, and runs elevated: a DLL of a system name planted
// beside it must never be loaded (the image imports nothing but KnownDLLs for that reason).
#pragma once

#include <windows.h>

// From here on, a library loaded by name comes from the system directory alone, where the
// system offers the setting (Windows 8, or 7 with its update); looked up at run time.
void LoadLibrariesFromSystemOnly();

// Registers the common controls (the progress bar's class "msctls_progress32") with
// COMCTL32's InitCommonControls. False when the library is not there.
bool RegisterCommonControls();

// Draws the control without the visual style of a theme: as Windows draws this program's
// controls, which has no manifest, and as a themed Wine prefix would not (there each move of
// a themed bar is a slow repaint). Nothing happens where UXTHEME is missing.
void DrawUnthemed(HWND control);
