// The record a context-menu object shares with the thread that asks the Java application for its
// menu. Both hold a counted reference, so whichever lets go last frees it; every field is read
// and written under `lock` (a critical section, so the object's thread may enter it again).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "UniqueResource.h"
#include "menu.h"

namespace lumivale {

struct MenuThreadArgs {
    // Set when the object lets go while the request still runs: its answer then has no reader.
    bool abandoned = false;
    CriticalSection lock;
    UniqueHandle hThread;  // the request thread; null when the request ran on the caller's thread
    HMENU hPopup = nullptr;  // the "Lumiva&le" submenu, destroyed with the record
    UINT idCmdFirst = 0;
    UINT idCmdCount = 0;  // command ids the host granted, at most the reserved ones
    std::wstring directory;  // with its trailing backslash
    std::vector<std::wstring> fileNames;
    std::unique_ptr<MenuDescription> menu;  // null until the reply arrived

    MenuThreadArgs() = default;
    ~MenuThreadArgs();
    MenuThreadArgs(const MenuThreadArgs&) = delete;
    MenuThreadArgs& operator=(const MenuThreadArgs&) = delete;

    ULONG AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    ULONG Release();

private:
    volatile LONG m_refs = 0;
};

}  // namespace lumivale
