// The dialog machinery the exports share: the block of texts a dialog shows, the message dialog,
// the progress dialog and the placement and button rules of all three dialogs.
#pragma once

#include <windows.h>

#include <cstddef>

#include "UniqueResource.h"

namespace setupaid {

// Texts of one dialog, zero-filled when created.
struct DialogBlock {
    char title[1024];
    char message[5120];
    char button1[1024];
    char button2[1024];
    HWND parent;
};
static_assert(offsetof(DialogBlock, message) == 1024 && offsetof(DialogBlock, button1) == 6144 &&
                  offsetof(DialogBlock, button2) == 7168 && offsetof(DialogBlock, parent) == 8192,
              "the text fields keep their places");

// A progress dialog: its block, its thread, the lock that keeps the dialog thread from reading a
// text the installer thread is writing, and the link to the one made before (records live as long
// as the module: their address is the handle the script holds).
struct ProgressDialogRecord {
    DialogBlock block;
    lumivale::UniqueHandle thread;
    CRITICAL_SECTION lock;
    ProgressDialogRecord* previous;
};

extern HINSTANCE g_module;

// Loads what the dialogs' controls need (rich edit, progress bar) on first use; never in DllMain.
void loadDialogControls();

// Runs `proc` on a new thread while the module holds a reference on itself, so an installer that
// unloads the plug-in after a call does not pull the code from under the thread. An empty owner
// when the thread cannot start.
lumivale::UniqueHandle startPinnedThread(DWORD (*proc)(void*), void* argument);

// Shows dialog 102 with the block's texts; 0 for button 1, 1 for button 2, -1 when it cannot run.
INT_PTR showMessageDialog(DialogBlock& block);

// Moves a just-centred dialog up so its top edge lies at two thirds of the centred top.
void moveUpToTwoThirds(HWND dialog);

// Lays out buttons 2 and 1 from the lower right corner, each as wide as its label (at least 64
// pixels); an empty label hides its button.
void layOutButtons(HWND dialog, const DialogBlock& block);

// The progress dialog behind a handle of ProgressDialog, or null when none has it.
ProgressDialogRecord* findProgressDialog(const char* handle);
ProgressDialogRecord* newProgressDialog(HWND parent);
void setProgressTexts(ProgressDialogRecord& record, const char* title, const char* text);
bool startProgressDialog(ProgressDialogRecord& record);
// Waits for a closed progress dialog's thread to end.
void joinProgressDialog(ProgressDialogRecord& record);
// Closes every progress dialog still open and waits for their threads.
void closeProgressDialogs();

}  // namespace setupaid
