// The plug-in's module entry and its dialog exports.
#include <windows.h>

#include <cinttypes>
#include <cstdio>

#include "Dialogs.h"
#include "NsisPlugin.h"
#include "SetupAidTexts.h"

using namespace setupaid;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Only the instance: libraries are loaded on first use, outside the loader lock.
    g_module = instance;
    return TRUE;
}

namespace {

// The installer's last word before it ends: no dialog of ours may outlive it.
UINT_PTR __cdecl onInstallerMessage(PluginMessage message)
{
    if (message == kPluginUnload)
        closeProgressDialogs();
    return 0;
}

}  // namespace

// Stack: title, message, button-1 label, button-2 label. $R0: 0 for button 1, 1 for button 2, -1
// when the dialog cannot run.
SETUPAID_EXPORT(DoDialog)
{
    keepCall(stringSize, variables, stack);
    if (!checkStringSize(stringSize))
        return;
    DialogBlock block{};
    block.parent = parent;
    if (popString(block.title) || popString(block.message) || popString(block.button1) || popString(block.button2)) {
        setResult(kErrorParameterCount);
        return;
    }
    char result[32];
    std::snprintf(result, sizeof result, "%ld", static_cast<long>(showMessageDialog(block)));
    setResult(result);
}

// Stack: handle, title, text. An empty handle or "0" opens a new dialog and leaves its handle in
// $R0; a handle with new texts updates that dialog; a handle with two empty texts closes it.
SETUPAID_EXPORT(ProgressDialog)
{
    keepCall(stringSize, variables, stack);
    if (!checkStringSize(stringSize))
        return;
    char handle[kFieldSize];
    if (popString(handle)) {
        setResult(kErrorNoHandle);
        return;
    }
    // Both texts are taken before the handle is looked at: a call with a handle that names no
    // dialog still takes its arguments off the stack, which the script's later calls share; and
    // before a dialog starts, so a new dialog never shows empty ones.
    char title[kFieldSize];
    char text[kFieldSize];
    if (popString(title) || popString(text)) {
        setResult(kErrorMissingTexts);
        return;
    }
    const bool opening = handle[0] == '\0' || (handle[0] == '0' && handle[1] == '\0');
    ProgressDialogRecord* record = nullptr;
    if (!opening && (record = findProgressDialog(handle)) == nullptr) {
        setResult(kErrorUnknownHandle);
        return;
    }
    if (!opening) {
        setProgressTexts(*record, title, text);
        if (title[0] == '\0' && text[0] == '\0')
            joinProgressDialog(*record);
        return;
    }
    // The dialog outlives this call and later calls must find its record: the installer would
    // otherwise free the module after a call that found it loaded, under the dialog's thread.
    stayLoaded(extra, g_module, onInstallerMessage);
    record = newProgressDialog(parent);
    if (record == nullptr) {
        setResult(kErrorAllocation);
        return;
    }
    setProgressTexts(*record, title, text);
    if (!startProgressDialog(*record)) {
        setResult(kErrorThreadStart);
        return;
    }
    char result[32];
    std::snprintf(result, sizeof result, "%" PRIdPTR, reinterpret_cast<intptr_t>(&record->block));
    setResult(result);
}
