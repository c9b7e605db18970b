// Right-clicks on one .doc file through ShellVerbs.dll as Explorer makes them (class object,
// Initialize with the shell folder's data object, QueryContextMenu, opening the submenu, final
// Release), against the stand-in Java application:
//   silent:    it answers nothing, not even the close request: how long QueryContextMenu and the
//              final Release take (goals: QueryContextMenu within its 5000 ms bound inside
//              Explorer and at once elsewhere; the final Release within 50 ms at the 99th
//              percentile);
//   answering: it answers each "MenuShow" at once: how long after the right-click the submenu is
//              filled, and how many connections the stand-in saw; then how long Initialize takes
//              on one selected document and on 3000 (Select All; goal: 50 ms at the 99th
//              percentile for 3000);
//   port closed: it holds its lock and its signal but nothing listens: how long Initialize takes
//              (goal: 50 ms at the 99th percentile).
// Each run goes once in this program (any host: the request runs on a thread of its own) and once
// in a copy of it named explorer.exe (the request runs on the caller's thread). Prints the figures
// and fails only when something does not work, never on a figure. Arguments: the right-clicks of
// each run ("--short": 10 answering and 10 silent here, 2 silent under Explorer's name, whose
// right-clicks wait 5 s each; the full run makes 200 of each, about 17 minutes under Explorer's
// name). The build names the module in SHELLVERBS_DLL.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "ComPtr.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;

namespace {

const CLSID VerbsClassId = {0x7B73BD88, 0x4288, 0x4E4E, {0xAA, 0xC8, 0x47, 0x51, 0x4B, 0xA0, 0x09, 0xF7}};
const UINT First = 100;
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

double Ms(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t;
}

bool UnderExplorersName() { return testsupport::RunsUnderProgramName(L"explorer.exe"); }

std::wstring ModulePath() { return testsupport::EnvPath(L"SHELLVERBS_DLL"); }

struct Figures {
    std::vector<double> values;
    void Add(double ms) { values.push_back(ms); }
    // The value below which `share` of the samples lie (nearest rank).
    double At(double share) const
    {
        if (values.empty())
            return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t rank = static_cast<size_t>(share * double(sorted.size()) + 0.999999);
        rank = rank == 0 ? 1 : std::min(rank, sorted.size());
        return sorted[rank - 1];
    }
    void Print(const char* host, const char* what) const
    {
        std::printf("%-9s %-40s n=%-4u p50 %9.2f ms  p99 %9.2f ms  max %9.2f ms\n", host, what,
                    static_cast<unsigned>(values.size()), At(0.5), At(0.99), At(1.0));
    }
};

// The shell folder's data object for these items of the folder, as Explorer hands it over.
ComPtr<IDataObject> ShellDataObject(const std::wstring& folder, const std::vector<std::wstring>& names)
{
    ComPtr<IShellFolder> desktop, parent;
    ComPtr<IDataObject> data;
    if (FAILED(::SHGetDesktopFolder(desktop.Put())))
        return data;
    UniqueCoTaskMem folderId;
    std::wstring path = folder;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, &path[0], nullptr, reinterpret_cast<LPITEMIDLIST*>(folderId.put()), nullptr)) ||
        FAILED(desktop->BindToObject(static_cast<LPCITEMIDLIST>(folderId.get()), nullptr, IID_IShellFolder, parent.PutVoid())))
        return data;
    std::vector<UniqueCoTaskMem> owned(names.size());
    std::vector<LPCITEMIDLIST> ids;
    for (size_t i = 0; i < names.size(); ++i) {
        std::wstring item = names[i];
        if (FAILED(parent->ParseDisplayName(nullptr, nullptr, &item[0], nullptr, reinterpret_cast<LPITEMIDLIST*>(owned[i].put()), nullptr)))
            return data;
        ids.push_back(static_cast<LPCITEMIDLIST>(owned[i].get()));
    }
    parent->GetUIObjectOf(nullptr, static_cast<UINT>(ids.size()), ids.data(), IID_IDataObject, nullptr, data.PutVoid());
    return data;
}

ComPtr<IDataObject> ShellDataObject(const std::wstring& folder, const std::wstring& name)
{
    return ShellDataObject(folder, std::vector<std::wstring>{name});
}

// Whether the submenu shows the stand-in's item now (opened as the host opens it).
bool Filled(IContextMenu3* handler, HMENU popup)
{
    LRESULT result = 0;
    handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0, &result);
    wchar_t text[64] = {};
    return ::GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION) > 0 && std::wcscmp(text, L"&Open") == 0;
}

class Bench {
public:
    Bench(GetClassObjectFn getClassObject, const std::wstring& files) : m_getClassObject(getClassObject), m_files(files) {}

    // One right-click; false when a step failed.
    bool RightClick(bool answering, Figures& query, Figures& filled, Figures& release)
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IShellExtInit> init;
        if (FAILED(m_getClassObject(VerbsClassId, IID_IClassFactory, factory.PutVoid())) ||
            FAILED(factory->CreateInstance(nullptr, __uuidof(IShellExtInit), init.PutVoid())))
            return false;
        factory.Reset();
        {
            ComPtr<IDataObject> data = ShellDataObject(m_files, L"Report.doc");
            if (!data || init->Initialize(nullptr, data.Get(), nullptr) != S_OK)
                return false;
        }
        ComPtr<IContextMenu3> menu;
        if (FAILED(init.As(menu)))
            return false;
        init.Reset();
        const HMENU context = ::CreatePopupMenu();
        ::AppendMenuW(context, MF_STRING, 1, L"&Open");
        const LARGE_INTEGER start = Now();
        const HRESULT hr = menu->QueryContextMenu(context, 0, First, First + 40, CMF_NORMAL);
        query.Add(Ms(start, Now()));
        if (FAILED(hr))
            return false;
        const HMENU popup = ::GetSubMenu(context, 1);
        if (answering) {
            // Opened again and again as soon as it can be, until the items are there.
            const DWORD started = ::GetTickCount();
            while (!Filled(menu.Get(), popup)) {
                if (::GetTickCount() - started > 10000)
                    return false;
                ::Sleep(0);
            }
            filled.Add(Ms(start, Now()));
        }
        const LARGE_INTEGER releasing = Now();
        menu.Reset();
        release.Add(Ms(releasing, Now()));
        ::DestroyMenu(context);
        return true;
    }

    // Initialize alone, on the selection the data object holds (Select All and a right-click):
    // false when its answer is not `expected`.
    bool Initialize(IDataObject* data, HRESULT expected, Figures& initialize)
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IShellExtInit> init;
        if (!data || FAILED(m_getClassObject(VerbsClassId, IID_IClassFactory, factory.PutVoid())) ||
            FAILED(factory->CreateInstance(nullptr, __uuidof(IShellExtInit), init.PutVoid())))
            return false;
        const LARGE_INTEGER start = Now();
        const HRESULT hr = init->Initialize(nullptr, data, nullptr);
        initialize.Add(Ms(start, Now()));
        return hr == expected;
    }

    // Initialize alone, while the Java application cannot be reached: it must refuse (no
    // connection), and how long it takes is the figure.
    bool InitializeUnreachable(Figures& initialize)
    {
        ComPtr<IDataObject> data = ShellDataObject(m_files, L"Report.doc");
        return data && Initialize(data.Get(), E_FAIL, initialize);
    }

private:
    GetClassObjectFn m_getClassObject;
    std::wstring m_files;
};

int Run(int silentClicks, int answeringClicks)
{
    const char* const host = UnderExplorersName() ? "Explorer" : "other";
    testsupport::TempFolder folder(L"verbs-bench");
    const std::wstring data = folder / L"profile\\Application Data\\Lumivale\\data";
    const std::wstring files = folder / L"files";
    if (!testsupport::MakeFolders(data) || !testsupport::MakeFolders(files) ||
        !testsupport::WriteBytes(data + L"\\ai.config", "user.id=bench\r\n") ||
        !testsupport::WriteBytes(files + L"\\Report.doc", "x")) {
        std::printf("FAILED: set-up\n");
        return 1;
    }
    testsupport::ScopedEnv profile(L"USERPROFILE", (folder / L"profile").c_str());
    const std::wstring dll = folder / L"ShellVerbs.dll";
    if (!::CopyFileW(ModulePath().c_str(), dll.c_str(), FALSE)) {
        std::printf("FAILED: no module (SHELLVERBS_DLL)\n");
        return 1;
    }
    const HMODULE module = ::LoadLibraryW(dll.c_str());
    const auto getClassObject =
        module ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject"))) : nullptr;
    if (!getClassObject) {
        std::printf("FAILED: the module does not load\n");
        return 1;
    }
    Bench bench(getClassObject, files);
    int failures = 0;
    {
        standin::AisStandIn java;
        if (!java.Ok("start") || !java.Ok("on * 0 RPY [$N]\\r\\nItem1:menu.vantor|cmd.open|x||&Open|Open it|true|false|\\r\\nEND\\r\\n")) {
            std::printf("FAILED: stand-in\n");
            return 1;
        }
        Figures query, filled, release;
        for (int i = 0; i < answeringClicks; ++i)
            failures += bench.RightClick(true, query, filled, release) ? 0 : 1;
        java.Sync();
        query.Print(host, "answering: QueryContextMenu");
        filled.Print(host, "answering: right-click to submenu filled");
        release.Print(host, "answering: final Release");
        std::printf("%-9s answering: %u right-clicks, the stand-in accepted %u connection(s)\n", host,
                    static_cast<unsigned>(answeringClicks), static_cast<unsigned>(java.Records("ACCEPT ").size()));
        // Initialize on one document and on 3000 (goal: 50 ms at the 99th percentile), as many
        // times as there were right-clicks.
        std::vector<std::wstring> documents;
        for (int i = 0; i < 3000; ++i) {
            documents.push_back(L"Doc" + std::to_wstring(i) + L".doc");
            failures += testsupport::WriteBytes(files + L"\\" + documents.back(), "x") ? 0 : 1;
        }
        const ComPtr<IDataObject> one = ShellDataObject(files, L"Report.doc"), all = ShellDataObject(files, documents);
        Figures initializeOne, initializeAll;
        for (int i = 0; i < answeringClicks; ++i) {
            failures += bench.Initialize(one.Get(), S_OK, initializeOne) ? 0 : 1;
            failures += bench.Initialize(all.Get(), E_INVALIDARG, initializeAll) ? 0 : 1;
        }
        initializeOne.Print(host, "Initialize, 1 selected document");
        initializeAll.Print(host, "Initialize, 3000 selected documents");
    }
    {
        standin::AisStandIn java;
        if (!java.Ok("start") || !java.Ok("closereply off")) {
            std::printf("FAILED: stand-in\n");
            return 1;
        }
        Figures query, filled, release;
        for (int i = 0; i < silentClicks; ++i)
            failures += bench.RightClick(false, query, filled, release) ? 0 : 1;
        query.Print(host, "silent: QueryContextMenu");
        release.Print(host, "silent: final Release");
    }
    {
        // The lock held and the signal set, but nothing listens on the port (a stale port, or a
        // Java application starting, hung or closing): each Initialize makes one connection
        // attempt on the host's thread (goal: 50 ms at the 99th percentile).
        standin::AisStandIn java;
        if (!java.Ok("lock") || !java.Ok("listen") || !java.Ok("port") || !java.Ok("unlisten") || !java.Ok("event set")) {
            std::printf("FAILED: stand-in\n");
            return 1;
        }
        Figures initialize;
        for (int i = 0; i < answeringClicks; ++i)
            failures += bench.InitializeUnreachable(initialize) ? 0 : 1;
        initialize.Print(host, "port closed, lock held: Initialize");
    }
    if (failures > 0)
        std::printf("FAILED: %d right-clicks did not work\n", failures);
    std::fflush(stdout);
    // The module stays loaded: its connector and any request thread still waiting end with the
    // process.
    return failures > 0 ? 1 : 0;
}

// This program again under Explorer's name, its output relayed.
int RunUnderExplorersName(int silentClicks, int answeringClicks)
{
    testsupport::TempFolder folder(L"verbs-bench-explorer");
    const std::wstring host = folder / L"explorer.exe";
    const std::wstring output = folder / L"output.txt";
    if (!::CopyFileW(testsupport::OwnProgramPath().c_str(), host.c_str(), FALSE))
        return 1;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    UniqueFile out(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    std::wstring command = L"\"" + host + L"\" " + std::to_wstring(silentClicks) + L" " + std::to_wstring(answeringClicks);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    PROCESS_INFORMATION pi = {};
    if (!out || !::CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 1;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    out.reset();
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    const std::string text = testsupport::ReadBytes(output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    ::OleInitialize(nullptr);
    if (UnderExplorersName() && argc == 3)
        return Run(std::atoi(argv[1]), std::atoi(argv[2]));
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int clicks = quick ? 10 : argc > 1 ? std::atoi(argv[1]) : 200;
    const int explorerSilent = quick ? 2 : clicks;
    int result = Run(clicks, clicks);
    result |= RunUnderExplorersName(explorerSilent, clicks);
    return result;
}
