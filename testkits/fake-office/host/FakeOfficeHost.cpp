// The fake Office host program: copied as WINWORD.EXE, EXCEL.EXE, POWERPNT.EXE or OUTLOOK.EXE it
// loads the add-ins registered for that host as the host does, plays a script (from a file,
// standard input or a control pipe) against its fake object model, and writes the journal of what
// it did and what the add-ins called to standard output. The script language is in README.md.
//
// Exit codes: 0 done; 1 a script error (unknown command, bad argument, failed expect); 2 an add-in
// failed to load or one of its lifecycle calls failed; 3 the host crashed (an exception nobody
// handled, in an add-in or in the host).
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AddinDesigner.h"
#include "ComPtr.h"
#include "OfficeModel.h"
#include "OutlookModel.h"
#include "UniqueResource.h"

using lumivale::ComPtr;
using namespace fakeoffice;

namespace {

// Script lines reach the UI thread as messages to a message-only window of the host, with message
// numbers of their own (the add-ins post their own WM_APP messages to their windows on this
// thread). Like the user's input to a real host, they are dispatched by whatever message loop runs,
// an add-in's modal dialog included.
const UINT WM_SCRIPT_LINE = ::RegisterWindowMessageW(L"Lumivale Fake Office Script Line");
const UINT WM_SCRIPT_END = ::RegisterWindowMessageW(L"Lumivale Fake Office Script End");

bool IsScriptMessage(const MSG& msg) { return msg.message == WM_SCRIPT_LINE || msg.message == WM_SCRIPT_END; }

int g_exitCode = 0;

void Print(const std::wstring& line)
{
    std::fwprintf(stdout, L"%ls\n", line.c_str());
    std::fflush(stdout);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info)
{
    wchar_t text[128];
    std::swprintf(text, 128, L"host crashed: exception 0x%08lX at %p",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), info->ExceptionRecord->ExceptionAddress);
    Print(text);
    ::ExitProcess(3);
}

void OnTerminate()
{
    Print(L"host crashed: an exception left a call");
    ::ExitProcess(3);
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Words of a script line; double quotes group a word with blanks.
std::vector<std::wstring> Split(const std::wstring& line)
{
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && iswspace(line[i]))
            ++i;
        if (i >= line.size() || line[i] == L'#')
            break;
        std::wstring word;
        if (line[i] == L'"') {
            const size_t end = line.find(L'"', i + 1);
            word = line.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
            i = end == std::wstring::npos ? line.size() : end + 1;
        } else {
            while (i < line.size() && !iswspace(line[i]))
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// A script word that names a file (for documents not open yet).
bool IsPath(const std::wstring& word) { return word.find_first_of(L"\\/:") != std::wstring::npos; }

struct Addin {
    std::wstring progId;
    ComPtr<IDTExtensibility2> object;
    FakePtr instance;  // the COMAddIn object handed to OnConnection
    bool connected = true;
};

class Host {
public:
    Host(HostKind kind) : m_kind(kind), m_journal(std::make_shared<Journal>()) { m_journal->EchoTo(stdout); }

    // Runs one script line; false when the script must stop (quit or a script error).
    bool Run(const std::wstring& line);
    bool Quitted() const { return m_quitted; }
    void Quit();

private:
    void Start();
    void LoadAddins();
    void Lifecycle(const wchar_t* call, HRESULT hr, const Addin& addin);
    // The user's COM Add-Ins dialog: unload every connected add-in, or load the unloaded ones again.
    // A mode other than 0 and 1 is passed on as given; only modes 0 and 1 load or unload the
    // add-in as far as the host is concerned.
    void DisconnectAddins(long mode);
    void ConnectAddins(long mode);
    // Office after the COM Add-Ins dialog: releases the add-ins the user unloaded, then frees the
    // libraries that answer DllCanUnloadNow with S_OK (CoFreeUnusedLibrariesEx without delay).
    void FreeLibraries();
    FakeObject* Document(const std::vector<std::wstring>& words, size_t at);
    bool Error(const std::wstring& text);

    HostKind m_kind;
    std::shared_ptr<Journal> m_journal;
    HostSettings m_settings;
    std::unique_ptr<OfficeModel> m_office;
    std::unique_ptr<OutlookModel> m_outlook;
    std::vector<Addin> m_addins;
    // The DLL of each add-in created, by ProgID, for as long as the process runs.
    std::vector<std::pair<std::wstring, std::wstring>> m_modules;
    bool m_started = false;
    // `fail Application|CommandBars ...` lines given before the add-ins load: in force from their start-up.
    std::vector<std::vector<std::wstring>> m_startFailures;
    bool m_quitted = false;
};

bool Host::Error(const std::wstring& text)
{
    m_journal->Add(L"script error: " + text);
    g_exitCode = 1;
    return false;
}

void Host::Lifecycle(const wchar_t* call, HRESULT hr, const Addin& addin)
{
    m_journal->Add(addin.progId + L" " + call + L" -> " + Hex(hr));
    // E_NOTIMPL is a normal answer to the three notifications an add-in may leave alone.
    if (FAILED(hr) && hr != E_NOTIMPL)
        g_exitCode = g_exitCode ? g_exitCode : 2;
}

void Host::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_journal->Add(std::wstring(L"host ") + ExecutableName(m_kind) + L" version " + m_settings.version);
    if (m_kind == HostKind::Outlook)
        m_outlook = std::make_unique<OutlookModel>(m_journal, m_settings);
    else
        m_office = std::make_unique<OfficeModel>(m_kind, m_journal, m_settings);
    if (m_office)
        for (const std::vector<std::wstring>& w : m_startFailures)
            FakeOf(w[1] == L"CommandBars" ? m_office->Bars().CommandBars() : m_office->Application())
                ->Fail(w[2].c_str(), static_cast<HRESULT>(std::wcstoul(w[3].c_str(), nullptr, 0)), w.size() > 5 ? w[5] : std::wstring(),
                       w.size() > 4 ? static_cast<int>(std::wcstol(w[4].c_str(), nullptr, 10)) : -1);
    LoadAddins();
}

void Host::LoadAddins()
{
    IDispatch* application = m_office ? m_office->Application() : m_outlook->Application();
    const std::wstring key = std::wstring(L"Software\\Microsoft\\Office\\") + RegistryName(m_kind) + L"\\Addins";
    HKEY addins = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &addins) != ERROR_SUCCESS) {
        m_journal->Add(L"no add-ins registered");
        return;
    }
    std::vector<std::wstring> progIds;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (::RegEnumKeyExW(addins, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DWORD behavior = 0, size = sizeof behavior, type = 0;
        HKEY entry = nullptr;
        if (::RegOpenKeyExW(addins, name, 0, KEY_QUERY_VALUE, &entry) == ERROR_SUCCESS) {
            if (::RegQueryValueExW(entry, L"LoadBehavior", nullptr, &type, reinterpret_cast<BYTE*>(&behavior), &size) != ERROR_SUCCESS ||
                type != REG_DWORD)
                behavior = 0;
            ::RegCloseKey(entry);
        }
        if (behavior == 3)
            progIds.push_back(name);
        else
            m_journal->Add(std::wstring(L"skipped ") + name + L" (LoadBehavior " + std::to_wstring(behavior) + L")");
    }
    ::RegCloseKey(addins);
    SAFEARRAY* custom = ::SafeArrayCreateVector(VT_VARIANT, 0, 0);
    for (const std::wstring& progId : progIds) {
        Addin addin;
        addin.progId = progId;
        CLSID clsid;
        HRESULT hr = ::CLSIDFromProgID(progId.c_str(), &clsid);
        ComPtr<IUnknown> object;
        if (SUCCEEDED(hr))
            hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid());
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(__uuidof(IDTExtensibility2), addin.object.PutVoid());
        m_journal->Add(L"load " + progId + L" -> " + Hex(hr));
        if (FAILED(hr)) {
            g_exitCode = 2;
            continue;
        }
        // The module is the one whose code the object's table points into.
        HMODULE module = nullptr;
        wchar_t modulePath[MAX_PATH] = {};
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 *reinterpret_cast<LPCWSTR*>(addin.object.Get()), &module) &&
            ::GetModuleFileNameW(module, modulePath, MAX_PATH))
            m_modules.emplace_back(progId, modulePath);
        addin.instance = MakeFake(m_journal, L"COMAddIn(" + progId + L")");
        addin.instance->Value(L"ProgId", progId.c_str(), Write::None)
            .Value(L"Description", progId.c_str())
            .Value(L"Connect", true)
            .Value(L"Object", _variant_t(), Write::ValueOrReference);
        hr = addin.object->OnConnection(application, lumivale::ConnectStartup, addin.instance.Get(), &custom);
        Lifecycle(L"OnConnection(mode 1)", hr, addin);
        if (FAILED(hr)) {
            // The host gives up on it and remembers that it failed to load.
            HKEY entry = nullptr;
            const std::wstring sub = key + L"\\" + progId;
            if (::RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_SET_VALUE, &entry) == ERROR_SUCCESS) {
                const DWORD unloaded = 2;
                ::RegSetValueExW(entry, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&unloaded), sizeof unloaded);
                ::RegCloseKey(entry);
            }
            continue;
        }
        m_addins.push_back(std::move(addin));
    }
    for (Addin& addin : m_addins)
        Lifecycle(L"OnAddInsUpdate", addin.object->OnAddInsUpdate(&custom), addin);
    for (Addin& addin : m_addins)
        Lifecycle(L"OnStartupComplete", addin.object->OnStartupComplete(&custom), addin);
    ::SafeArrayDestroy(custom);
}

void Host::Quit()
{
    if (m_quitted)
        return;
    Start();
    m_quitted = true;
    if (m_office)
        m_office->Quit();
    else
        m_outlook->Quit();
    SAFEARRAY* custom = ::SafeArrayCreateVector(VT_VARIANT, 0, 0);
    for (Addin& addin : m_addins)
        Lifecycle(L"OnBeginShutdown", addin.object->OnBeginShutdown(&custom), addin);
    for (Addin& addin : m_addins) {
        if (addin.connected)
            Lifecycle(L"OnDisconnection(mode 0)", addin.object->OnDisconnection(lumivale::DisconnectHostShutdown, &custom), addin);
    }
    ::SafeArrayDestroy(custom);
    for (Addin& addin : m_addins)
        addin.instance->Dispose();
    m_addins.clear();
    if (m_office)
        m_office->Dispose();
    else
        m_outlook->Dispose();
    m_journal->Add(L"host ended");
}

void Host::DisconnectAddins(long mode)
{
    SAFEARRAY* custom = ::SafeArrayCreateVector(VT_VARIANT, 0, 0);
    const std::wstring call = L"OnDisconnection(mode " + std::to_wstring(mode) + L")";
    for (Addin& addin : m_addins) {
        if (!addin.connected)
            continue;
        Lifecycle(call.c_str(), addin.object->OnDisconnection(mode, &custom), addin);
        if (mode == lumivale::DisconnectHostShutdown || mode == lumivale::DisconnectUserClosed)
            addin.connected = false;
    }
    ::SafeArrayDestroy(custom);
}

void Host::ConnectAddins(long mode)
{
    IDispatch* application = m_office ? m_office->Application() : m_outlook->Application();
    SAFEARRAY* custom = ::SafeArrayCreateVector(VT_VARIANT, 0, 0);
    const std::wstring call = L"OnConnection(mode " + std::to_wstring(mode) + L")";
    for (Addin& addin : m_addins) {
        if (addin.connected)
            continue;
        const HRESULT hr = addin.object->OnConnection(application, mode, addin.instance.Get(), &custom);
        Lifecycle(call.c_str(), hr, addin);
        addin.connected = SUCCEEDED(hr) && (mode == lumivale::ConnectAfterStartup || mode == lumivale::ConnectStartup);
    }
    ::SafeArrayDestroy(custom);
}

void Host::FreeLibraries()
{
    for (auto addin = m_addins.begin(); addin != m_addins.end();) {
        if (addin->connected) {
            ++addin;
            continue;
        }
        addin->instance->Dispose();
        m_journal->Add(L"released " + addin->progId);
        addin = m_addins.erase(addin);
    }
    for (const auto& module : m_modules) {
        const HMODULE loaded = ::GetModuleHandleW(module.second.c_str());
        if (!loaded)
            continue;
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(::GetProcAddress(loaded, "DllCanUnloadNow"));
        if (canUnloadNow)
            m_journal->Add(L"DllCanUnloadNow " + module.first + L" -> " + Hex(canUnloadNow()));
    }
    ::CoFreeUnusedLibrariesEx(0, 0);
    for (const auto& module : m_modules)
        m_journal->Add(module.first + (::GetModuleHandleW(module.second.c_str()) ? L" loaded" : L" unloaded"));
}

FakeObject* Host::Document(const std::vector<std::wstring>& words, size_t at)
{
    if (!m_office)
        return nullptr;
    if (words.size() <= at)
        return m_office->Active();
    return m_office->Find(words[at]);
}

// Tells the script's reader that the running line is done, so that it sends the next one; a line
// that already did so (wait-dialog) is not done twice.
void FinishCurrentLine();

// wait-dialog: the caption waited for, and whether a window of this process with it has shown. The
// check runs on a thread timer, which any message loop dispatches, the dialog's own included.
std::wstring g_awaitedDialog;
bool g_awaitedDialogShown = false;
std::shared_ptr<Journal> g_awaitedJournal;

struct DialogSearch {
    const std::wstring* caption;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t text[256] = L"";
    ::GetWindowTextW(window, text, 256);
    if (owner != ::GetCurrentProcessId() || !::IsWindowVisible(window) || *search->caption != text)
        return TRUE;
    search->found = window;
    return FALSE;
}

void CALLBACK WatchForDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    DialogSearch search{&g_awaitedDialog, nullptr};
    ::EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&search));
    if (g_awaitedDialogShown || !search.found)
        return;
    ::KillTimer(nullptr, timer);
    g_awaitedDialogShown = true;
    g_awaitedJournal->Add(L"dialog \"" + g_awaitedDialog + L"\" shown");
    FinishCurrentLine();
}

// Pumps the thread's messages (the add-ins' timers) for the given time.
void Pump(DWORD milliseconds)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (IsScriptMessage(msg)) {
                // Script lines wait for the current command; put it back for the main loop.
                ::PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
                return;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= milliseconds)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

bool Host::Run(const std::wstring& line)
{
    const std::vector<std::wstring> w = Split(line);
    if (w.empty())
        return true;
    const std::wstring& command = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::wstring(); };
    // Settings of the host before it starts.
    if (command == L"version" || command == L"user-name" || command == L"cookies") {
        if (m_started)
            return Error(command + L" must come before the add-ins are loaded");
        if (command == L"version")
            m_settings.version = arg(1);
        else if (command == L"user-name")
            m_settings.userName = arg(1);
        else
            m_settings.firstCookie = static_cast<DWORD>(std::wcstoul(arg(1).c_str(), nullptr, 0));
        return true;
    }
    if (command == L"user-control" && !m_started) {
        m_settings.userControl = arg(1) == L"true";
        return true;
    }
    if (command == L"fail" && (arg(1) == L"Application" || arg(1) == L"CommandBars") && !m_started) {
        if (w.size() < 4)
            return Error(L"fail needs a target, a member and a code");
        m_startFailures.push_back(w);
        return true;
    }
    if (command == L"save-in-place" && !m_started) {
        m_settings.saveInPlace = arg(1) == L"true";
        return true;
    }
    Start();
    if (command == L"start")
        return true;
    if (command == L"quit") {
        Quit();
        return false;
    }
    if (command == L"disconnect" || command == L"connect") {
        const long mode = w.size() > 1 ? std::wcstol(arg(1).c_str(), nullptr, 10) : (command == L"disconnect" ? 1 : 0);
        if (command == L"disconnect")
            DisconnectAddins(mode);
        else
            ConnectAddins(mode);
        Pump(0);
        return true;
    }
    if (command == L"wait") {
        Pump(static_cast<DWORD>(std::wcstoul(arg(1).c_str(), nullptr, 10)));
        return true;
    }
    if (command == L"wait-for") {
        // Pumps (the add-ins' timers and posted work run) until the journal has the text, on as
        // many lines as asked for (a repeated line: its later occurrence).
        const DWORD limit = w.size() > 2 ? static_cast<DWORD>(std::wcstoul(arg(2).c_str(), nullptr, 10)) : 10000;
        const size_t count = w.size() > 3 ? static_cast<size_t>(std::wcstoul(arg(3).c_str(), nullptr, 10)) : 1;
        if (count == 0)
            return Error(L"wait-for needs a count of at least 1");
        const DWORD start = ::GetTickCount();
        while (m_journal->Matching(arg(1)).size() < count) {
            if (::GetTickCount() - start >= limit)
                return Error(L"wait-for \"" + arg(1) + L"\" " + std::to_wstring(count) + L" times");
            Pump(20);
        }
        return true;
    }
    if (command == L"wait-dialog") {
        // Pumps until a dialog of this process with the caption shows; the next lines then run
        // while it is open (the user works in the host while an add-in's dialog without owner
        // waits), dispatched by the dialog's own message loop.
        const DWORD limit = w.size() > 2 ? static_cast<DWORD>(std::wcstoul(arg(2).c_str(), nullptr, 10)) : 10000;
        g_awaitedDialog = arg(1);
        g_awaitedDialogShown = false;
        g_awaitedJournal = m_journal;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &WatchForDialog);
        const DWORD start = ::GetTickCount();
        while (!g_awaitedDialogShown) {
            if (::GetTickCount() - start >= limit) {
                ::KillTimer(nullptr, timer);
                return Error(L"wait-dialog \"" + arg(1) + L"\"");
            }
            Pump(20);
        }
        return true;
    }
    if (command == L"free-libraries") {
        FreeLibraries();
        Pump(0);
        return true;
    }
    if (command == L"wait-event") {
        // Pumps (the add-ins' timers run) until the test has set its named event.
        const lumivale::UniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, arg(1).c_str()));
        if (!event)
            return Error(L"wait-event \"" + arg(1) + L"\"");
        const DWORD limit = w.size() > 2 ? static_cast<DWORD>(std::wcstoul(arg(2).c_str(), nullptr, 10)) : 10000;
        const DWORD start = ::GetTickCount();
        while (::WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0) {
            if (::GetTickCount() - start >= limit)
                return Error(L"wait-event \"" + arg(1) + L"\"");
            Pump(20);
        }
        m_journal->Add(L"waited for " + arg(1));
        return true;
    }
    if (command == L"signal") {
        // The test's own steps (the Java application's requests) can wait for the script to have
        // come this far: the host pumps between commands, so posted work may run before the next.
        const lumivale::UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arg(1).c_str()));
        if (!event || !::SetEvent(event.get()))
            return Error(L"signal \"" + arg(1) + L"\"");
        m_journal->Add(L"signalled " + arg(1));
        return true;
    }
    if (command == L"echo") {
        m_journal->Add(line.substr(line.find(L"echo") + 5 <= line.size() ? line.find(L"echo") + 5 : line.size()));
        return true;
    }
    if (command == L"expect" || command == L"expect-not") {
        const std::wstring text = arg(1);
        const bool found = m_journal->Contains(text);
        if (found != (command == L"expect"))
            return Error(command + L" \"" + text + L"\"");
        return true;
    }
    if (m_outlook) {
        if (!m_outlook->Run(w))
            return Error(L"unknown command for this host: " + line);
        Pump(0);
        return true;
    }
    OfficeModel& office = *m_office;
    try {
        if (command == L"open") {
            if (w.size() < 2)
                return Error(L"open needs a path");
            office.Open(w[1], arg(2) == L"read-only");
        } else if (command == L"new") {
            office.New();
        } else if (command == L"file-state") {
            // file-state <path> <protection type> <tracked changes>
            if (w.size() < 4)
                return Error(L"file-state needs a path, a protection type and a count");
            office.SetFileState(w[1], std::wcstol(w[2].c_str(), nullptr, 10), std::wcstol(w[3].c_str(), nullptr, 10));
        } else if (command == L"embedded") {
            office.OpenEmbedded(arg(1));
        } else if (command == L"web") {
            office.OpenWeb(arg(1));
        } else if (command == L"activate" || command == L"edit" || command == L"save" || command == L"close" ||
                   command == L"keep-dirty") {
            FakeObject* document = Document(w, 1);
            if (!document)
                return Error(L"no such document: " + (w.size() > 1 ? w[1] : std::wstring(L"(active)")));
            if (command == L"activate")
                office.Activate(document);
            else if (command == L"edit")
                office.Edit(document, arg(2).empty() ? L"more text" : arg(2));
            else if (command == L"save")
                office.Save(document);
            else if (command == L"close")
                office.Close(document);
            else
                office.KeepDirty(document, static_cast<int>(std::wcstol(arg(2).c_str(), nullptr, 10)));
        } else if (command == L"save-as") {
            FakeObject* document = w.size() > 2 ? office.Find(w[1]) : office.Active();
            if (!document || w.size() < 2)
                return Error(L"save-as needs [document] path");
            office.SaveAs(document, w.back());
        } else if (command == L"answer-save-as") {
            if (arg(1) == L"error")
                office.AnswerSaveAsWithError(arg(2));
            else
                office.AnswerSaveAs(arg(1) == L"cancel" ? std::wstring() : arg(1));
        } else if (command == L"template-changed") {
            office.ChangeNormalTemplate();
        } else if (command == L"click") {
            const bool clicked = arg(2) == L"faulting"  ? office.ClickFaulting(arg(1))
                                 : arg(2) == L"passing" ? office.ClickPassing(arg(1), arg(3))
                                                        : office.Click(arg(1));
            if (!clicked)
                return Error(L"no control " + arg(1));
        } else if (command == L"fire") {
            if (!office.FireNamed(arg(1)))
                return Error(L"cannot fire " + arg(1));
        } else if (command == L"user-control") {
            office.SetUserControl(arg(1) == L"true");
        } else if (command == L"answer-send") {
            if (arg(1) != L"save" && arg(1) != L"cancel")
                return Error(L"answer-send needs save or cancel");
            office.AnswerSend(arg(1) == L"save");
        } else if (command == L"fail") {
            // fail <Application|CommandBars|document|path> <member> <code> [times] [description...]
            FakeObject* target = arg(1) == L"Application"   ? FakeOf(office.Application())
                                 : arg(1) == L"CommandBars" ? FakeOf(office.Bars().CommandBars())
                                                            : office.Find(arg(1));
            if (w.size() < 4 || (!target && !IsPath(arg(1))))
                return Error(L"fail needs a target, a member and a code");
            const HRESULT code = static_cast<HRESULT>(std::wcstoul(w[3].c_str(), nullptr, 0));
            const int times = w.size() > 4 ? static_cast<int>(std::wcstol(w[4].c_str(), nullptr, 10)) : -1;
            if (target)
                target->Fail(w[2].c_str(), code, arg(5), times);
            else
                office.FailFile(arg(1), w[2], code, arg(5), times);
        } else if (command == L"hold") {
            // hold <Application|document|path> <member> <event name> [after]
            FakeObject* target = arg(1) == L"Application" ? FakeOf(office.Application()) : office.Find(arg(1));
            if (w.size() < 4 || (!target && !IsPath(arg(1))))
                return Error(L"hold needs a target, a member and an event name");
            const bool after = arg(4) == L"after";
            if (target)
                target->Hold(w[2].c_str(), w[3], after);
            else
                office.HoldFile(arg(1), w[2], w[3], after);
        } else if (command == L"close-during") {
            // close-during <Application|document> <member> <document to close>
            FakeObject* target = arg(1) == L"Application" ? FakeOf(office.Application()) : office.Find(arg(1));
            if (w.size() < 4 || !target || !office.Find(arg(3)))
                return Error(L"close-during needs an open target, a member and an open document");
            const std::wstring closing = arg(3);
            OfficeModel* model = &office;
            target->BeforeNextCall(w[2].c_str(), [model, closing] {
                if (FakeObject* document = model->Find(closing))
                    model->Close(document);
            }, L"closing " + closing);
        } else {
            return Error(L"unknown command: " + command);
        }
    } catch (const Fault& fault) {
        m_journal->Add(L"host error " + Hex(fault.code) + L" " + fault.description);
    }
    Pump(0);
    return true;
}

// Reads lines from a file handle (a script file, standard input or a pipe) on its own thread and
// hands each to the UI thread, waiting until it has run; with a pipe it answers "ok" or "error".
struct Reader {
    HANDLE input;
    bool answer;  // a control pipe gets an answer per line
    HWND window;      // the UI thread's script window
    HANDLE done;      // set by the UI thread after each line
    HANDLE answered;  // set by the reader after it answered a line
    volatile LONG lastOk = 1;
};

DWORD WINAPI ReadLines(void* context)
{
    Reader& reader = *static_cast<Reader*>(context);
    std::string pending;
    char buffer[1024];
    for (;;) {
        size_t newline;
        while ((newline = pending.find('\n')) == std::string::npos) {
            DWORD got = 0;
            if (!::ReadFile(reader.input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                if (!pending.empty()) {
                    pending += '\n';
                    break;
                }
                ::PostMessageW(reader.window, WM_SCRIPT_END, 0, 0);
                return 0;
            }
            pending.append(buffer, got);
        }
        newline = pending.find('\n');
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        auto* text = new std::wstring(units, L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &(*text)[0], units);
        ::PostMessageW(reader.window, WM_SCRIPT_LINE, 0, reinterpret_cast<LPARAM>(text));
        ::WaitForSingleObject(reader.done, INFINITE);
        if (reader.answer) {
            const char* reply = reader.lastOk ? "ok\n" : "error\n";
            DWORD written = 0;
            ::WriteFile(reader.input, reply, static_cast<DWORD>(std::strlen(reply)), &written, nullptr);
            ::SetEvent(reader.answered);
        }
    }
}

// The UI thread's side: the host, the reader, whether the script goes on, and whether the running
// line has been reported done.
struct ScriptRun {
    Host* host = nullptr;
    Reader* reader = nullptr;
    bool running = true;
    bool lineDone = true;
};
ScriptRun g_run;

void FinishCurrentLine()
{
    if (g_run.lineDone)
        return;
    g_run.lineDone = true;
    g_run.reader->lastOk = g_exitCode != 1;
    ::SetEvent(g_run.reader->done);
    if (g_run.reader->answer)
        ::WaitForSingleObject(g_run.reader->answered, 5000);
}

LRESULT CALLBACK ScriptWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SCRIPT_LINE) {
        const std::unique_ptr<std::wstring> line(reinterpret_cast<std::wstring*>(lParam));
        g_run.lineDone = false;
        if (g_run.running) {
            const bool go = g_run.host->Run(*line);
            g_run.running = g_run.running && go && !g_run.host->Quitted();
        }
        FinishCurrentLine();
        return 0;
    }
    if (message == WM_SCRIPT_END) {
        g_run.running = false;
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HANDLE OpenInput(const std::wstring& script, const std::wstring& pipe)
{
    if (!pipe.empty()) {
        const std::wstring name = L"\\\\.\\pipe\\" + pipe;
        HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE)
            return server;
        Print(L"waiting on pipe " + name);
        if (!::ConnectNamedPipe(server, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
            ::CloseHandle(server);
            return INVALID_HANDLE_VALUE;
        }
        return server;
    }
    if (script.empty() || script == L"-")
        return ::GetStdHandle(STD_INPUT_HANDLE);
    return ::CreateFileW(script.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    ::SetUnhandledExceptionFilter(&OnCrash);
    std::set_terminate(&OnTerminate);
    std::wstring script, pipe, hostName;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if ((a == L"/script" || a == L"-script") && i + 1 < argc)
            script = argv[++i];
        else if ((a == L"/pipe" || a == L"-pipe") && i + 1 < argc)
            pipe = argv[++i];
        else if ((a == L"/host" || a == L"-host") && i + 1 < argc)
            hostName = argv[++i];
        else
            script = a;
    }
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    HostKind kind;
    if (!HostFromExecutable(hostName.empty() ? self : hostName, kind)) {
        Print(L"usage: copy this program as WINWORD.EXE, EXCEL.EXE, POWERPNT.EXE or OUTLOOK.EXE (or pass /host <exe name>), "
              L"then run it with [/script <file>|-] or /pipe <name>");
        return 1;
    }
    ::OleInitialize(nullptr);
    MSG msg;
    WNDCLASSW scriptClass = {};
    scriptClass.lpfnWndProc = &ScriptWindowProc;
    scriptClass.hInstance = ::GetModuleHandleW(nullptr);
    scriptClass.lpszClassName = L"LumivaleFakeOfficeScript";
    ::RegisterClassW(&scriptClass);
    const HWND scriptWindow = ::CreateWindowExW(0, scriptClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                scriptClass.hInstance, nullptr);
    if (!scriptWindow) {
        Print(L"cannot make the script window");
        return 1;
    }
    Reader reader = {OpenInput(script, pipe), !pipe.empty(), scriptWindow, ::CreateEventW(nullptr, FALSE, FALSE, nullptr),
                     ::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (reader.input == INVALID_HANDLE_VALUE) {
        Print(L"cannot open the script " + script + pipe);
        return 1;
    }
    {
        Host host(kind);
        g_run.host = &host;
        g_run.reader = &reader;
        HANDLE thread = ::CreateThread(nullptr, 0, &ReadLines, &reader, 0, nullptr);
        while (g_run.running && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        host.Quit();
        // The reader may still wait in ReadFile on standard input or the pipe; the process ends anyway.
        if (thread)
            ::CloseHandle(thread);
    }
    ::OleUninitialize();
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(g_exitCode));
}
