// Asks the overlay about every file of a list, as Explorer does, for the oracle test:
//   badge_probe <ShellBadge.dll> <list file>  prints "path<TAB>S_OK|S_FALSE|E_FAIL|0x..." lines
// The module is copied beside a ".load" file that admits this program.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ComPtr.h"
#include "Exceptions.h"
#include "VantorOverlay.h"

using namespace lumivale;

static const CLSID OverlayClassId = {0x45899A82, 0xE445, 0x4837, {0x84, 0x7A, 0x94, 0xFA, 0xFD, 0x61, 0x62, 0x7B}};

int wmain(int argc, wchar_t** argv)
{
    // Without buffering, the lines printed so far still reach the reader if the overlay brings the
    // process down midway.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3)
        return 2;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process id in the name keeps probes that run at the same time from sharing a copy.
    const std::wstring copy = std::wstring(temp) + L"badge_probe-" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
    if (!::CopyFileW(argv[1], copy.c_str(), FALSE))
        return 3;
    {
        // The inner scope closes the stream, so the filter is written out before LoadLibraryW runs
        // the module's start-up code.
        std::ofstream filter(Narrow(copy + L".load"), std::ios::binary);
        filter << "badge_probe.exe\r\n";
    }
    HMODULE module = ::LoadLibraryW(copy.c_str());
    if (!module)
        return 4;
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    ComPtr<IShellIconOverlayIdentifier> overlay;
    // The order matters: a missing export is caught before the call through it, and the factory is
    // used only once it was obtained.
    if (!getClassObject || FAILED(getClassObject(OverlayClassId, IID_IClassFactory, factory.PutVoid())) ||
        FAILED(factory->CreateInstance(nullptr, __uuidof(IShellIconOverlayIdentifier), overlay.PutVoid())))
        return 5;
    std::ifstream list(Narrow(argv[2]));
    std::string line;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const HRESULT hr = overlay->IsMemberOf(Widen(line).c_str(), 0);
        // "0x", eight digits and the NUL take 11 of the 16 characters; E_NOTIMPL prints as
        // 0x80004001.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
        std::printf("%s\t%s\n", line.c_str(), hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : hr == E_FAIL ? "E_FAIL" : text);
    }
    // Both interfaces run code inside the module, so they are released before FreeLibrary, and the
    // copy can be deleted only once unloaded.
    overlay.Reset();
    factory.Reset();
    ::FreeLibrary(module);
    ::DeleteFileW(copy.c_str());
    ::DeleteFileW((copy + L".load").c_str());
    return 0;
}
