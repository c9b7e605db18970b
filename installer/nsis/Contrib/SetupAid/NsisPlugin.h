// The installer's plug-in calling convention, declared from what the installer does: every export
// gets the parent window, the installer's string size, its variable block, its string stack and
// the installer's extra parameters, and leaves its results as text in $R0.
#pragma once

#include <windows.h>

#include <cstddef>

namespace setupaid {

// One entry of the installer's string stack: the link, then `string size` bytes of text. The
// installer allocates entries with GlobalAlloc; whoever pops one frees it with GlobalFree.
struct StackEntry {
    StackEntry* next;
    char text[1];
};

// Messages the installer sends a plug-in that registered a callback; unloading is the last one.
enum PluginMessage { kPluginUnload = 0, kPluginGuiUnload = 1 };
using PluginCallback = UINT_PTR(__cdecl*)(PluginMessage);

// The installer's fifth argument, as far as the plug-in reads it. The installer frees a plug-in
// after each call, also one it found still loaded (whose reference it never took), unless the
// plug-in registered a callback: then it stays loaded until the installer ends.
struct ExtraParameters {
    void* execFlags;
    int(__stdcall* executeCodeSegment)(int, HWND);
    void(__stdcall* validateFilename)(char*);
    // 0 once registered, 1 when registered before, below 0 when refused.
    int(__stdcall* registerPluginCallback)(HMODULE, PluginCallback);
};

constexpr int kResultVariable = 10;  // $R0
constexpr int kLastVariable = 24;
// Every text field of the plug-in holds this many bytes.
constexpr std::size_t kFieldSize = 1024;

// Keeps the call's string size, variables and stack for popString and setUserVariable.
void keepCall(int stringSize, char* variables, StackEntry** stack);

// Pops the top entry into `destination` (kFieldSize bytes, always terminated, cut to fit);
// returns true when there was nothing to pop.
bool popString(char* destination);

// Copies `text` into variable `index`, cut to the installer's string size; refuses indexes
// outside 0..24, a null text and a call without variables.
void setUserVariable(int index, const char* text);
void setResult(const char* text);

// Asks the installer to keep `module` loaded until it ends, when it offers that; true when it will.
bool stayLoaded(ExtraParameters* extra, HMODULE module, PluginCallback callback);

// True when the installer's strings fit the plug-in's fields; otherwise sets the error in $R0.
bool checkStringSize(int stringSize);

}  // namespace setupaid

// Every export has this form; cdecl, as the installer calls plug-ins. `extra` is null from a host
// that passes no extra parameters.
#define SETUPAID_EXPORT(name) \
    extern "C" __declspec(dllexport) void __cdecl name(HWND parent, int stringSize, char* variables, \
                                                       ::setupaid::StackEntry** stack, \
                                                       ::setupaid::ExtraParameters* extra)
