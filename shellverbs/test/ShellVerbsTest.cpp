// ShellVerbs.dll loaded as Explorer loads it, with the shell's own data objects, real menus read
// back with GetMenuItemInfo, and the stand-in Java application answering "MenuShow" and recording
// "MenuInvoke". The menu tests run twice: in this program (any host: the request runs on a thread
// of its own) and in a copy of it named explorer.exe (the request runs on the caller's thread).
// The build names the module in SHELLVERBS_DLL.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "ComObject.h"
#include "ComPtr.h"
#include "DropFiles.h"
#include "Exceptions.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using standin::AisStandIn;
using testsupport::TempFolder;

namespace {

const CLSID VerbsClassId = {0x7B73BD88, 0x4288, 0x4E4E, {0xAA, 0xC8, 0x47, 0x51, 0x4B, 0xA0, 0x09, 0xF7}};
const wchar_t* const ClassIdText = L"{7B73BD88-4288-4E4E-AAC8-47514BA009F7}";
const GUID TypeLibGuid = {0xAE3E1FD1, 0x02D3, 0x45C2, {0xA0, 0x8E, 0xD9, 0x2D, 0x3F, 0x13, 0xE0, 0x5D}};
const char AvailableEventName[] = "Lumivale Application Integration Server Available Event";
const UINT First = 100;

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT(WINAPI*)();

using testsupport::EnvPath;

bool UnderExplorersName() { return testsupport::RunsUnderProgramName(L"explorer.exe"); }

// One loaded copy of the module and its exports.
struct VerbsModule {
    HMODULE handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    PlainFn canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;

    bool Load(const std::wstring& path)
    {
        handle = ::LoadLibraryW(path.c_str());
        if (!handle)
            return false;
        getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(::GetProcAddress(handle, "DllGetClassObject")));
        canUnloadNow = Export("DllCanUnloadNow");
        registerServer = Export("DllRegisterServer");
        unregisterServer = Export("DllUnregisterServer");
        return getClassObject && canUnloadNow && registerServer && unregisterServer;
    }
    PlainFn Export(const char* name) const
    {
        return reinterpret_cast<PlainFn>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
    }
    // A new handler as Explorer makes one: through the class object.
    ComPtr<IShellExtInit> NewHandler() const
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IShellExtInit> handler;
        EXPECT_EQ(S_OK, getClassObject(VerbsClassId, IID_IClassFactory, factory.PutVoid()));
        if (factory) {
            EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IShellExtInit), handler.PutVoid()));
        }
        return handler;
    }
};

// The data object Explorer hands to its handlers: the shell folder's own, for items of one folder.
ComPtr<IDataObject> ShellDataObject(const std::wstring& folder, const std::vector<std::wstring>& names)
{
    ComPtr<IShellFolder> desktop, parent;
    ComPtr<IDataObject> data;
    if (FAILED(::SHGetDesktopFolder(desktop.Put())))
        return data;
    UniqueCoTaskMem folderId;
    std::wstring path = folder;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, &path[0], nullptr,
                                         reinterpret_cast<LPITEMIDLIST*>(folderId.put()), nullptr)) ||
        FAILED(desktop->BindToObject(static_cast<LPCITEMIDLIST>(folderId.get()), nullptr, IID_IShellFolder, parent.PutVoid())))
        return data;
    std::vector<UniqueCoTaskMem> owned;
    std::vector<LPCITEMIDLIST> ids;
    for (std::wstring name : names) {
        owned.emplace_back();
        if (FAILED(parent->ParseDisplayName(nullptr, nullptr, &name[0], nullptr,
                                            reinterpret_cast<LPITEMIDLIST*>(owned.back().put()), nullptr)))
            return data;
        ids.push_back(static_cast<LPCITEMIDLIST>(owned.back().get()));
    }
    parent->GetUIObjectOf(nullptr, static_cast<UINT>(ids.size()), ids.data(), IID_IDataObject, nullptr, data.PutVoid());
    return data;
}

// A data object carrying a CF_HDROP block made by hand (ANSI lists and damaged ones), or none.
class BlockDataObject : public IDataObject {
public:
    using Interfaces = InterfaceTable<Implements<IDataObject>>;
    explicit BlockDataObject(std::string block = std::string(), bool offered = true) : m_block(std::move(block)), m_offered(offered) {}

    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!m_offered || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, m_block.size());
        if (!block)
            return E_OUTOFMEMORY;
        std::memcpy(::GlobalLock(block), m_block.data(), m_block.size());
        ::GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override { return m_offered && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        FORMATETC formats[] = {{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                               {static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"Shell IDList Array")), nullptr,
                                DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        return ::SHCreateStdEnumFmtEtc(m_offered ? 2 : 1, m_offered ? formats : formats + 1, out);
    }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::string m_block;
    bool m_offered;
};

std::string Little32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A DROPFILES block: header (offset 20, point, flags), the names each with its NUL, the final NUL.
std::string DropBlock(const std::vector<std::wstring>& names, bool wide, bool ended = true, uint32_t offset = 20)
{
    std::string block = Little32(offset) + Little32(0) + Little32(0) + Little32(0) + Little32(wide ? 1 : 0);
    for (const std::wstring& name : names) {
        for (wchar_t c : name) {
            block += static_cast<char>(c);
            if (wide)
                block += static_cast<char>(c >> 8);
        }
        block += std::string(wide ? 2 : 1, '\0');
    }
    if (ended)
        block += std::string(wide ? 2 : 1, '\0');
    return block;
}

// A text as the stand-in reports it: UTF-8, with "\\" and "\\xNN" escapes.
std::string Shown(const std::wstring& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string utf8(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    std::string shown;
    for (unsigned char c : utf8) {
        if (c == '\\')
            shown += "\\\\";
        else if (c < 0x20 || c >= 0x7F)
            shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

// What a menu holds, read back item by item.
struct MenuEntry {
    std::wstring text;
    UINT id = 0;
    UINT type = 0;
    UINT state = 0;
    HMENU submenu = nullptr;
    HBITMAP bitmap = nullptr;
    bool Separator() const { return (type & MFT_SEPARATOR) != 0; }
};

std::vector<MenuEntry> ReadMenu(HMENU menu)
{
    std::vector<MenuEntry> entries;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
        info.dwTypeData = text;
        info.cch = 127;
        MenuEntry entry;
        if (::GetMenuItemInfoW(menu, i, TRUE, &info)) {
            entry.text = text;
            entry.id = info.wID;
            entry.type = info.fType;
            entry.state = info.fState;
            entry.submenu = info.hSubMenu;
            entry.bitmap = info.hbmpItem;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::wstring> Texts(const std::vector<MenuEntry>& entries)
{
    std::vector<std::wstring> texts;
    for (const MenuEntry& e : entries)
        texts.push_back(e.Separator() ? L"-" : e.text);
    return texts;
}

// The elements ("<name> <value>") of each message the stand-in received whose "Event" is `event`.
std::vector<std::vector<std::string>> Messages(AisStandIn& java, const std::string& event)
{
    std::vector<std::vector<std::string>> found;
    std::vector<std::string> current;
    bool inMessage = false;
    for (size_t i = 0; i < java.Mark(); ++i) {
        const std::string record = java.Record(i);
        if (record.rfind("MSG ", 0) == 0) {
            inMessage = true;
            current.clear();
        } else if (inMessage && record.rfind("ELEM ", 0) == 0) {
            current.push_back(record.substr(record.find(' ', 5) + 1));
        } else if (inMessage && record.rfind("ENDMSG", 0) == 0) {
            inMessage = false;
            for (const std::string& element : current)
                if (element == "Event " + event)
                    found.push_back(current);
        }
    }
    return found;
}

class ContextMenu {
public:
    ContextMenu() : m_menu(::CreatePopupMenu())
    {
        ::AppendMenuW(m_menu, MF_STRING, 1, L"&Open");
        ::AppendMenuW(m_menu, MF_STRING, 2, L"&Print");
    }
    ~ContextMenu() { ::DestroyMenu(m_menu); }
    ContextMenu(const ContextMenu&) = delete;
    ContextMenu& operator=(const ContextMenu&) = delete;
    HMENU get() const { return m_menu; }

private:
    HMENU m_menu;
};

// Opens the popup as the host does: WM_INITMENUPOPUP through IContextMenu3.
std::vector<MenuEntry> OpenPopup(IContextMenu3* handler, HMENU popup)
{
    LRESULT result = 0;
    EXPECT_EQ(S_OK, handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 2, &result));
    return ReadMenu(popup);
}

// Opens the popup every `interval` ms (each opening logs, and DEBUG logging is slow) until its
// first item is `first`; the items then, or none after `ms`.
std::vector<MenuEntry> OpenPopupUntil(IContextMenu3* handler, HMENU popup, const std::wstring& first, DWORD ms = 15000,
                                      DWORD interval = 200)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        std::vector<MenuEntry> entries = OpenPopup(handler, popup);
        if (!entries.empty() && entries[0].text == first)
            return entries;
        if (::GetTickCount() - start > ms)
            return std::vector<MenuEntry>();
        ::Sleep(interval);
    }
}

// Whether the log holds a whole line of this level whose message begins with
// `begins` and ends with `ends` (the time, process, thread and program in front are anyone's).
bool LoggedLine(const std::string& log, const std::string& level, const std::string& begins, const std::string& ends)
{
    // "YYYY.MM.DD hh:mm:ss.mmm LEVEL [pid:tid] program - message"
    const size_t levelAt = 24;
    std::string paddedLevel = level;
    paddedLevel.resize(5, ' ');
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const size_t dash = line.find("] ");
        const size_t message = dash == std::string::npos ? std::string::npos : line.find(" - ", dash);
        if (line.size() <= levelAt + 5 || line.compare(levelAt, 5, paddedLevel) != 0 || message == std::string::npos)
            continue;
        const std::string text = line.substr(message + 3);
        if (text.size() >= begins.size() + ends.size() && text.compare(0, begins.size(), begins) == 0 &&
            text.compare(text.size() - ends.size(), ends.size(), ends) == 0)
            return true;
    }
    return false;
}

// How many close requests of the add-in side the stand-in received, on whatever connection.
size_t CloseRequests(AisStandIn& java)
{
    size_t found = 0;
    for (const std::string& record : java.Records("MSG "))
        if (record.size() > 16 && record.compare(record.size() - 15, 15, " REQ Disconnect") == 0)
            ++found;
    return found;
}

// Item text of the wire, with the nine fields of a menu item.
std::string Item(int n, const std::string& fields) { return "Item" + std::to_string(n) + ":" + fields + "\\r\\n"; }

std::string Reply(const std::string& items) { return "RPY [$N]\\r\\n" + items + "END\\r\\n"; }

// The module copied into a data folder whose ai.config names the user and sends DEBUG lines to
// verbs.log, with files to right-click.
class ShellVerbsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::OleInitialize(nullptr);
        s_folder = new TempFolder(L"shellverbs");
        s_data = *s_folder / L"profile\\Application Data\\Lumivale\\data";
        ASSERT_TRUE(testsupport::MakeFolders(s_data));
        WriteAiConfig(true);
        s_env = new testsupport::ScopedEnv(L"USERPROFILE", (*s_folder / L"profile").c_str());
        s_files = *s_folder / L"files";
        ASSERT_TRUE(testsupport::MakeFolders(s_files + L"\\Sub"));
        ASSERT_TRUE(testsupport::MakeFolders(s_files + L"\\Folder.doc"));
        for (const wchar_t* name : {L"Report.doc", L"Other.ppt", L"SHEET.XLS", L"Notes.txt", L"Report.docx"})
            ASSERT_TRUE(testsupport::WriteBytes(s_files + L"\\" + name, "x"));
        s_dll = *s_folder / L"ShellVerbs.dll";
        ASSERT_TRUE(::CopyFileW(EnvPath(L"SHELLVERBS_DLL").c_str(), s_dll.c_str(), FALSE));
        ASSERT_TRUE(s_module.Load(s_dll));
    }
    static void TearDownTestSuite()
    {
        ::FreeLibrary(s_module.handle);
        delete s_env;
        delete s_folder;
        ::OleUninitialize();
    }
    static void WriteAiConfig(bool withUserId, const char* level = "DEBUG")
    {
        ASSERT_TRUE(testsupport::WriteBytes(s_data + L"\\ai.config", std::string(withUserId ? "user.id=tester\r\n" : "") +
                                                                          "logger.file=verbs.log\r\nlogger.level=" + level + "\r\n"));
    }
    static std::string Log() { return testsupport::ReadBytes(s_data + L"\\verbs.log"); }
    static bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

    // A place in the log that survives the log's rolling to verbs.log.1 (at 1 MiB).
    struct LogMark {
        size_t size;
        std::string head;
    };
    static LogMark MarkLog()
    {
        const std::string log = Log();
        return {log.size(), log.substr(0, 64)};
    }
    // What was logged after the mark.
    static std::string LogSince(const LogMark& mark)
    {
        const std::string log = Log();
        if (log.size() >= mark.size && log.compare(0, mark.head.size(), mark.head) == 0)
            return log.substr(mark.size);
        const std::string rolled = testsupport::ReadBytes(s_data + L"\\verbs.log.1");
        if (rolled.size() >= mark.size && rolled.compare(0, mark.head.size(), mark.head) == 0)
            return rolled.substr(mark.size) + log;
        return log;
    }

    // A handler initialised for these files of the files folder.
    static ComPtr<IContextMenu3> Handler(const std::vector<std::wstring>& names, HRESULT expected = S_OK)
    {
        ComPtr<IShellExtInit> init = s_module.NewHandler();
        ComPtr<IContextMenu3> menu;
        if (!init)
            return menu;
        ComPtr<IDataObject> data = ShellDataObject(s_files, names);
        EXPECT_TRUE(data);
        EXPECT_EQ(expected, init->Initialize(nullptr, data.Get(), nullptr));
        EXPECT_EQ(S_OK, init.As(menu));
        return menu;
    }

    static TempFolder* s_folder;
    static testsupport::ScopedEnv* s_env;
    static std::wstring s_data, s_files, s_dll;
    static VerbsModule s_module;
};

TempFolder* ShellVerbsTest::s_folder;
testsupport::ScopedEnv* ShellVerbsTest::s_env;
std::wstring ShellVerbsTest::s_data, ShellVerbsTest::s_files, ShellVerbsTest::s_dll;
VerbsModule ShellVerbsTest::s_module;

// The menu tests, run under both host names. Each ends by letting the module retire its connector
// (as a host that asks whether the module may go), so the next one starts with a new connector
// and its own stand-in.
class ShellVerbsMenu : public ShellVerbsTest {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(testsupport::Eventually([] { return s_module.canUnloadNow() == S_OK; }, 20000));
    }
};

const std::string FiveItems = Item(1, "menu.vantor|cmd.open|x|201|&Open|Open the document|true|false|") +
                              Item(2, "menu.vantor||||||||SEPARATOR") +
                              Item(3, "menu.vantor|cmd.lock|x||&Lock|Lock it|false|true|") +
                              Item(4, "menu.vantor|cmd.track|x||&Track|Track it|true|true|RADIO") +
                              Item(5, "menu.vantor|cmd.send|x||Se&nd|Send to the application\\xe2\\x82\\xac|true|false|");

}  // namespace

TEST_F(ShellVerbsMenu, SubmenuFromTheJavaApplicationAndTheChosenItem)
{
    const bool explorer = UnderExplorersName();
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 2000 " + Reply(FiveItems)));
    ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
    ASSERT_TRUE(handler);

    ContextMenu context;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 1, First, First + 200, CMF_NORMAL));
    const DWORD spent = ::GetTickCount() - start;
    // Separator, "Lumiva&le" with its bitmap, separator, inserted at the index given.
    const std::vector<MenuEntry> items = ReadMenu(context.get());
    ASSERT_EQ((std::vector<std::wstring>{L"&Open", L"-", L"Lumiva&le", L"-", L"&Print"}), Texts(items));
    const HMENU popup = items[2].submenu;
    ASSERT_NE(nullptr, popup);
    EXPECT_NE(nullptr, items[2].bitmap);
    std::vector<MenuEntry> entries = ReadMenu(popup);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"Not Available", entries[0].text);
    EXPECT_EQ(First, entries[0].id);

    if (explorer) {
        // Explorer's thread waited for the reply; the first opening shows the items.
        EXPECT_GE(spent, 1900u);
        entries = OpenPopup(handler.Get(), popup);
    } else {
        // The request runs on its own thread: the menu is there at once, the items come later.
        EXPECT_LT(spent, 1900u);
        EXPECT_EQ(std::vector<std::wstring>{L"Not Available"}, Texts(OpenPopup(handler.Get(), popup)));
        entries = OpenPopupUntil(handler.Get(), popup, L"&Open");
    }
    const std::vector<std::vector<std::string>> shows = Messages(java, "MenuShow");
    ASSERT_EQ(1u, shows.size());
    EXPECT_EQ((std::vector<std::string>{"Event MenuShow", "MenuId ContextMenu", "Root " + Shown(s_files + L"\\"),
                                        "File1 Report.doc"}),
              shows[0]);

    // The items as sent: ids from the first one granted, a separator at 2, greyed, checked, radio.
    ASSERT_EQ((std::vector<std::wstring>{L"&Open", L"-", L"&Lock", L"&Track", L"Se&nd"}), Texts(entries));
    EXPECT_EQ(First, entries[0].id);
    EXPECT_NE(nullptr, entries[0].bitmap);
    EXPECT_EQ(0u, entries[0].state & (MFS_GRAYED | MFS_CHECKED));
    EXPECT_EQ(First + 2, entries[2].id);
    // Greyed as MF_GRAYED alone, not MFS_GRAYED (which adds MF_DISABLED).
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED | MF_CHECKED), entries[2].state & (MFS_GRAYED | MFS_CHECKED));
    EXPECT_EQ(0u, entries[2].type & MFT_RADIOCHECK);
    EXPECT_EQ(static_cast<UINT>(MFS_CHECKED), entries[3].state & (MFS_GRAYED | MFS_CHECKED));
    EXPECT_NE(0u, entries[3].type & MFT_RADIOCHECK);
    EXPECT_EQ(First + 4, entries[4].id);
    EXPECT_EQ(nullptr, entries[4].bitmap);
    // Every opening fills the submenu afresh.
    EXPECT_EQ(5u, OpenPopup(handler.Get(), popup).size());

    // Help texts, wide and ANSI, bounded by the buffer; no verbs.
    wchar_t wide[64] = L"untouched";
    EXPECT_EQ(S_OK, handler->GetCommandString(4, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 64));
    EXPECT_STREQ(L"Send to the application\u20ac", wide);
    char ansi[64] = "untouched";
    EXPECT_EQ(S_OK, handler->GetCommandString(4, GCS_HELPTEXTA, nullptr, ansi, 64));
    EXPECT_STREQ("Send to the application\x80", ansi);
    EXPECT_EQ(S_OK, handler->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 5));
    EXPECT_STREQ(L"Open", wide);
    EXPECT_EQ(E_FAIL, handler->GetCommandString(0, GCS_VERBA, nullptr, ansi, 64));
    EXPECT_EQ(E_FAIL, handler->GetCommandString(0, GCS_VALIDATEA, nullptr, ansi, 64));
    EXPECT_EQ(E_FAIL, handler->GetCommandString(7, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 64));

    // Choosing the fifth item sends its id with the folder and the bare file name.
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(4);
    EXPECT_EQ(S_OK, handler->InvokeCommand(&info));
    ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuInvoke").size() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"Event MenuInvoke", "ID cmd.send", "Root " + Shown(s_files + L"\\"),
                                        "File1 Report.doc"}),
              Messages(java, "MenuInvoke")[0]);
    // A separator, an item past the end, a verb by name and no information send nothing.
    info.lpVerb = MAKEINTRESOURCEA(1);
    EXPECT_EQ(E_INVALIDARG, handler->InvokeCommand(&info));
    EXPECT_TRUE(Logged("Invalid menu item index 2 in InvokeCommand"));
    info.lpVerb = MAKEINTRESOURCEA(9);
    EXPECT_EQ(E_FAIL, handler->InvokeCommand(&info));
    info.lpVerb = "open";
    EXPECT_EQ(E_INVALIDARG, handler->InvokeCommand(&info));
    EXPECT_EQ(E_INVALIDARG, handler->InvokeCommand(nullptr));
    ::Sleep(300);
    EXPECT_EQ(1u, Messages(java, "MenuInvoke").size());

    // The same selection is not built twice.
    ContextMenu again;
    EXPECT_EQ(E_FAIL, handler->QueryContextMenu(again.get(), 0, First, First + 200, CMF_NORMAL));
    EXPECT_EQ(2, ::GetMenuItemCount(again.get()));

    // The next selection takes the submenu out of the menu it went into.
    ComPtr<IContextMenu3> next = Handler({L"Other.ppt"});
    EXPECT_EQ((std::vector<std::wstring>{L"&Open", L"-", L"-", L"&Print"}), Texts(ReadMenu(context.get())));
}

TEST_F(ShellVerbsMenu, SilentJavaApplicationLeavesNotAvailable)
{
    const bool explorer = UnderExplorersName();
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    const LogMark mark = MarkLog();
    ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
    ASSERT_TRUE(handler);
    ContextMenu context;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
    const DWORD spent = ::GetTickCount() - start;
    if (explorer) {
        EXPECT_GE(spent, 4900u);
    } else {
        EXPECT_LT(spent, 2000u);
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return LoggedLine(LogSince(mark), "WARN", "", "timeout waiting for menu"); }, 9000));
    EXPECT_EQ(1u, Messages(java, "MenuShow").size());
    const HMENU popup = ReadMenu(context.get())[1].submenu;
    EXPECT_EQ(std::vector<std::wstring>{L"Not Available"}, Texts(OpenPopup(handler.Get(), popup)));

    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(0);
    EXPECT_EQ(E_INVALIDARG, handler->InvokeCommand(&info));
    wchar_t wide[16] = L"untouched";
    EXPECT_EQ(S_OK, handler->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 16));
    EXPECT_STREQ(L"untouched", wide);
    ::Sleep(300);
    EXPECT_TRUE(Messages(java, "MenuInvoke").empty());
}

TEST_F(ShellVerbsMenu, SelectionsOfOneSupportedFile)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(FiveItems)));
    struct Case {
        const char* what;
        std::vector<std::wstring> names;
        const char* sent;  // File1 of the request, or null when refused
    };
    const Case cases[] = {
        {"one document", {L"Report.doc"}, "Report.doc"},
        {"upper-case suffix", {L"SHEET.XLS"}, "SHEET.XLS"},
        {"a document and a text", {L"Notes.txt", L"Report.doc"}, "Report.doc"},
        {"a document and a folder", {L"Sub", L"Other.ppt"}, "Other.ppt"},
        {"two documents", {L"Report.doc", L"Other.ppt"}, nullptr},
        {"a folder", {L"Sub"}, nullptr},
        {"a folder named like a document", {L"Folder.doc"}, nullptr},
        {"an unsupported suffix", {L"Notes.txt"}, nullptr},
        {"the newer format", {L"Report.docx"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IContextMenu3> handler = Handler(c.names, c.sent ? S_OK : E_INVALIDARG);
        ASSERT_TRUE(handler);
        ContextMenu context;
        if (!c.sent) {
            // No selection, no submenu.
            EXPECT_EQ(E_FAIL, handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
            EXPECT_EQ(2, ::GetMenuItemCount(context.get()));
            continue;
        }
        const size_t before = Messages(java, "MenuShow").size();
        EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
        ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == before + 1; }));
        EXPECT_EQ("File1 " + std::string(c.sent), Messages(java, "MenuShow").back().back());
    }
}

TEST_F(ShellVerbsMenu, HandMadeFileListsAreReadWithinTheirBounds)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    const std::wstring report = s_files + L"\\Report.doc";
    const std::string good = DropBlock({report}, true);
    struct Case {
        const char* what;
        std::string block;
        bool offered;
        HRESULT expected;
    };
    const Case cases[] = {
        {"wide list", good, true, S_OK},
        {"ANSI list", DropBlock({s_files + L"\\Notes.txt", report}, false), true, S_OK},
        {"a name too long for a path, then the document", DropBlock({std::wstring(300, L'a') + L".doc", report}, true), true, S_OK},
        {"list without its end", DropBlock({report}, true, false), true, E_INVALIDARG},
        {"name without its end", good.substr(0, good.size() - 4), true, E_INVALIDARG},
        {"names past the block", DropBlock({report}, true, true, 4096), true, E_INVALIDARG},
        {"names inside the header", DropBlock({report}, true, true, 8), true, E_INVALIDARG},
        {"header cut short", good.substr(0, 12), true, E_INVALIDARG},
        {"no file list offered", good, false, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IShellExtInit> init = s_module.NewHandler();
        ASSERT_TRUE(init);
        ComObjectPtr<BlockDataObject> data = MakeComObject<BlockDataObject>(c.block, c.offered);
        EXPECT_EQ(c.expected, init->Initialize(nullptr, data.Get(), nullptr));
    }
    ComPtr<IShellExtInit> init = s_module.NewHandler();
    EXPECT_EQ(E_INVALIDARG, init->Initialize(nullptr, nullptr, nullptr));
    // The formats on offer are logged by their names or numbers.
    EXPECT_TRUE(Logged("IDataObject contains data in predefined format: 15"));
    EXPECT_TRUE(Logged("IDataObject contains data in 'Shell IDList Array' format"));
}

// Select All in a folder of 3000 files: the answer depends only on whether exactly one of them is
// supported, wherever it lies in the list (the scan stops at the second supported file).
TEST_F(ShellVerbsMenu, LargeSelectionsAreAnsweredAsSmallOnes)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(FiveItems)));
    const size_t count = 3000;
    auto selection = [&](const std::vector<std::pair<size_t, std::wstring>>& supported) {
        std::vector<std::wstring> names;
        for (size_t i = 0; i < count; ++i)
            names.push_back(s_files + L"\\Notes" + std::to_wstring(i) + L".txt");
        for (const auto& s : supported)
            names[s.first] = s_files + L"\\" + s.second;
        return DropBlock(names, true);
    };
    struct Case {
        const char* what;
        std::string block;
        const char* sent;  // File1 of the request, or null when refused
    };
    const Case cases[] = {
        {"3000 texts", selection({}), nullptr},
        {"3000 files, the last one a document", selection({{count - 1, L"Report.doc"}}), "Report.doc"},
        {"3000 files, the first one a document", selection({{0, L"Other.ppt"}}), "Other.ppt"},
        {"3000 files, two documents", selection({{5, L"Report.doc"}, {count - 1, L"Other.ppt"}}), nullptr},
        {"3000 files, two documents next to each other", selection({{0, L"Report.doc"}, {1, L"SHEET.XLS"}}), nullptr},
        {"3000 files, a folder named like a document and one document", selection({{0, L"Folder.doc"}, {count - 1, L"Report.doc"}}),
         "Report.doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IShellExtInit> init = s_module.NewHandler();
        ASSERT_TRUE(init);
        ComObjectPtr<BlockDataObject> data = MakeComObject<BlockDataObject>(c.block, true);
        ASSERT_EQ(c.sent ? S_OK : E_INVALIDARG, init->Initialize(nullptr, data.Get(), nullptr));
        ComPtr<IContextMenu3> handler;
        ASSERT_EQ(S_OK, init.As(handler));
        ContextMenu context;
        if (!c.sent) {
            EXPECT_EQ(E_FAIL, handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
            continue;
        }
        const size_t before = Messages(java, "MenuShow").size();
        EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
        ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == before + 1; }));
        EXPECT_EQ("File1 " + std::string(c.sent), Messages(java, "MenuShow").back().back());
    }
}

TEST_F(ShellVerbsMenu, CommandIdsWithinTheGrant)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    std::string items;
    for (int i = 1; i <= 35; ++i)
        items += Item(i, "menu.vantor|cmd." + std::to_string(i) + "|x||Item " + std::to_string(i) + "|tip|true|false|");
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(items)));
    struct Case {
        const char* what;
        UINT last;
        UINT flags;
        UINT claimed;
    };
    const Case cases[] = {
        {"wide grant", First + 500, CMF_NORMAL, 30},
        {"five ids", First + 4, CMF_NORMAL, 5},
        {"one id", First, CMF_NORMAL, 1},
        {"no id", First - 1, CMF_NORMAL, 0},
        {"default item only", First + 500, CMF_DEFAULTONLY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
        ASSERT_TRUE(handler);
        ContextMenu context;
        const size_t before = Messages(java, "MenuShow").size();
        EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, c.claimed), handler->QueryContextMenu(context.get(), 0, First, c.last, c.flags));
        if (c.claimed == 0) {
            EXPECT_EQ(2, ::GetMenuItemCount(context.get()));
            continue;
        }
        const HMENU popup = ReadMenu(context.get())[1].submenu;
        ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == before + 1; }));
        const std::vector<MenuEntry> entries = OpenPopupUntil(handler.Get(), popup, L"Item 1");
        ASSERT_EQ(c.claimed, entries.size());
        for (UINT i = 0; i < c.claimed; ++i)
            EXPECT_EQ(First + i, entries[i].id);
    }
}

TEST_F(ShellVerbsMenu, EveryMenuMessagePathFillsTheSubmenu)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(FiveItems)));
    struct Case {
        const char* what;
        HRESULT (*open)(IContextMenu3*, UINT, HMENU, LRESULT*);
        UINT message;
        bool fills;
    };
    const Case cases[] = {
        {"IContextMenu2::HandleMenuMsg", [](IContextMenu3* h, UINT m, HMENU p, LRESULT*) {
             return static_cast<IContextMenu2*>(h)->HandleMenuMsg(m, reinterpret_cast<WPARAM>(p), 0);
         }, WM_INITMENUPOPUP, true},
        {"HandleMenuMsg2 with a result pointer", [](IContextMenu3* h, UINT m, HMENU p, LRESULT* r) {
             return h->HandleMenuMsg2(m, reinterpret_cast<WPARAM>(p), 0, r);
         }, WM_INITMENUPOPUP, true},
        {"HandleMenuMsg2 without a result pointer", [](IContextMenu3* h, UINT m, HMENU p, LRESULT*) {
             return h->HandleMenuMsg2(m, reinterpret_cast<WPARAM>(p), 0, nullptr);
         }, WM_INITMENUPOPUP, true},
        {"another message through HandleMenuMsg", [](IContextMenu3* h, UINT m, HMENU p, LRESULT*) {
             return static_cast<IContextMenu2*>(h)->HandleMenuMsg(m, reinterpret_cast<WPARAM>(p), 0);
         }, WM_MEASUREITEM, false},
        {"another message through HandleMenuMsg2", [](IContextMenu3* h, UINT m, HMENU p, LRESULT* r) {
             return h->HandleMenuMsg2(m, reinterpret_cast<WPARAM>(p), 0, r);
         }, WM_MENUCHAR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
        ASSERT_TRUE(handler);
        ContextMenu context;
        const size_t before = Messages(java, "MenuShow").size();
        ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
        const HMENU popup = ReadMenu(context.get())[1].submenu;
        // The reply is in once an opening through the usual path shows it; then the popup is
        // emptied back to its first state and opened through the path of this row.
        ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == before + 1; }));
        ASSERT_EQ(5u, OpenPopupUntil(handler.Get(), popup, L"&Open", 15000, 20).size());
        while (::GetMenuItemCount(popup) > 0)
            ::DeleteMenu(popup, 0, MF_BYPOSITION);
        ::AppendMenuW(popup, MF_STRING, First, L"Not Available");
        LRESULT result = 12345;
        EXPECT_EQ(S_OK, c.open(handler.Get(), c.message, popup, &result));
        EXPECT_EQ(12345, result);  // the result is never written
        const std::vector<std::wstring> shown = Texts(ReadMenu(popup));
        if (c.fills)
            EXPECT_EQ((std::vector<std::wstring>{L"&Open", L"-", L"&Lock", L"&Track", L"Se&nd"}), shown);
        else
            EXPECT_EQ(std::vector<std::wstring>{L"Not Available"}, shown);
    }
}

TEST_F(ShellVerbsMenu, ItemBitmapsTheModuleCannotLoadFailTheOpening)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    struct Case {
        const char* what;
        const char* bitmap;
        const char* id;  // as the failure names it
    };
    const Case cases[] = {
        {"a bitmap id the module lacks", "999", "999"},
        {"a resource of the module that is no bitmap (its registry script)", "101", "101"},
        {"a bitmap field that is no number", "none", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string items = Item(1, "menu.vantor|cmd.open|x|201|&Open|Open it|true|false|") +
                                  Item(2, std::string("menu.vantor|cmd.bad|x|") + c.bitmap + "|&Bad|Bad|true|false|") +
                                  Item(3, "menu.vantor|cmd.send|x||Se&nd|Send it|true|false|");
        ASSERT_TRUE(java.Ok("on * 0 " + Reply(items)));
        ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
        ASSERT_TRUE(handler);
        ContextMenu context;
        const size_t before = Messages(java, "MenuShow").size();
        ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
        const HMENU popup = ReadMenu(context.get())[1].submenu;
        ASSERT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == before + 1; }));
        // The opening fails once the reply is in: the items up to the failing one are there, the
        // failing one without its bitmap.
        const LogMark mark = MarkLog();
        LRESULT result = 0;
        ASSERT_TRUE(testsupport::Eventually([&] {
            return handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0, &result) == E_FAIL;
        }, 15000));
        const std::vector<MenuEntry> entries = ReadMenu(popup);
        ASSERT_EQ((std::vector<std::wstring>{L"&Open", L"&Bad"}), Texts(entries));
        EXPECT_NE(nullptr, entries[0].bitmap);
        EXPECT_EQ(nullptr, entries[1].bitmap);
        EXPECT_TRUE(LoggedLine(LogSince(mark), "ERROR", "caught std::exception at ",
                               std::string(" - unable to load bitmap, id = ") + c.id));
    }
}

TEST_F(ShellVerbsMenu, ErrorReplyLeavesNotAvailable)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    // An error in place of the menu, as the connector itself answers a request whose link broke.
    ASSERT_TRUE(java.Ok("on * 0 ERR [$N]\\r\\nErrCat:2\\r\\nErrNum:200\\r\\nErrMsg:no connection\\r\\nEND\\r\\n"));
    const LogMark mark = MarkLog();
    ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
    ASSERT_TRUE(handler);
    ContextMenu context;
    ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
    // At once, not after the request's bound: the error is its answer.
    ASSERT_TRUE(testsupport::Eventually([&] { return LoggedLine(LogSince(mark), "WARN", "", "timeout waiting for menu"); }, 9000));
    EXPECT_FALSE(LoggedLine(LogSince(mark), "WARN", "", "SendAndWaitForReply() - timeout"));
    const HMENU popup = ReadMenu(context.get())[1].submenu;
    EXPECT_EQ(std::vector<std::wstring>{L"Not Available"}, Texts(OpenPopup(handler.Get(), popup)));
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(0);
    EXPECT_EQ(E_INVALIDARG, handler->InvokeCommand(&info));
}

TEST_F(ShellVerbsMenu, RightClicksReuseOneConnection)
{
    const bool explorer = UnderExplorersName();
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(FiveItems)));
    // A copy of the module that logs warnings only (a module reads its logging settings as it
    // loads), so that 200 right-clicks do not spend their time writing DEBUG lines.
    const std::wstring copy = *s_folder / L"ShellVerbsQuiet.dll";
    ASSERT_TRUE(::CopyFileW(s_dll.c_str(), copy.c_str(), FALSE));
    WriteAiConfig(true, "WARN");
    VerbsModule module;
    const bool loaded = module.Load(copy);
    WriteAiConfig(true);
    ASSERT_TRUE(loaded);
    const size_t clicks = 200;
    for (size_t i = 0; i < clicks; ++i) {
        ComPtr<IShellExtInit> init = module.NewHandler();
        ASSERT_TRUE(init) << i;
        ComPtr<IDataObject> data = ShellDataObject(s_files, {L"Report.doc"});
        ASSERT_EQ(S_OK, init->Initialize(nullptr, data.Get(), nullptr)) << i;
        ComPtr<IContextMenu3> handler;
        ASSERT_EQ(S_OK, init.As(handler));
        init.Reset();
        ContextMenu context;
        ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL)) << i;
        const HMENU popup = ReadMenu(context.get())[1].submenu;
        const std::vector<MenuEntry> entries =
            explorer ? OpenPopup(handler.Get(), popup) : OpenPopupUntil(handler.Get(), popup, L"&Open", 15000, 1);
        ASSERT_EQ(5u, entries.size()) << i;
    }
    ASSERT_TRUE(java.Sync());
    EXPECT_EQ(clicks, Messages(java, "MenuShow").size());
    // One connection for all of them, never closed; every request came over it.
    EXPECT_EQ(std::vector<std::string>{"ACCEPT 1"}, java.Records("ACCEPT "));
    EXPECT_TRUE(java.Records("GONE ").empty());
    EXPECT_EQ(java.Records("MSG "), java.Records("MSG 1 "));
    EXPECT_EQ(0u, CloseRequests(java));
    EXPECT_TRUE(testsupport::Eventually([&] { return module.canUnloadNow() == S_OK; }, 15000));
    EXPECT_EQ(1u, CloseRequests(java));
    ::FreeLibrary(module.handle);
}

TEST_F(ShellVerbsMenu, JavaApplicationThatDiedIsReconnectedOnTheNextRightClick)
{
    const std::string fromSecond = Reply(Item(1, "menu.vantor|cmd.again|x||&Again|Back again|true|false|"));
    auto rightClick = [&](AisStandIn& java, const std::wstring& first) {
        ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
        ASSERT_TRUE(handler);
        ContextMenu context;
        ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
        const HMENU popup = ReadMenu(context.get())[1].submenu;
        EXPECT_FALSE(OpenPopupUntil(handler.Get(), popup, first, 15000, 20).empty());
        EXPECT_EQ(1u, Messages(java, "MenuShow").size());
    };
    {
        AisStandIn first;
        ASSERT_TRUE(first.Ok("start"));
        ASSERT_TRUE(first.Ok("on * 0 " + Reply(FiveItems)));
        rightClick(first, L"&Open");
        ASSERT_TRUE(first.Kill());
    }
    // The connector has seen the link go once it has found the Java application's lock free and
    // withdrawn the availability it had announced.
    UniqueHandle available(::OpenEventA(SYNCHRONIZE, FALSE, AvailableEventName));
    ASSERT_TRUE(available);
    ASSERT_TRUE(testsupport::Eventually([&] { return ::WaitForSingleObject(available.get(), 0) == WAIT_TIMEOUT; }, 15000));
    // The second Java application announces itself before it listens: the connector's own
    // detector tries, fails and waits its half second before the next try. In that pause the
    // application listens and the user right-clicks: only the right-click's own connect reaches it.
    AisStandIn second;
    ASSERT_TRUE(second.Ok("on * 0 " + fromSecond));
    const LogMark mark = MarkLog();
    ASSERT_TRUE(second.Ok("lock"));
    ASSERT_TRUE(second.Ok("event set"));
    const std::string detectorFailed = "Failed to establish the socket connection with vantor after detecting vantor is running again";
    ASSERT_TRUE(testsupport::Eventually([&] { return LoggedLine(LogSince(mark), "ERROR", detectorFailed, ""); }, 15000));
    ASSERT_TRUE(second.Ok("listen"));
    ASSERT_TRUE(second.Ok("port"));
    rightClick(second, L"&Again");
    ASSERT_TRUE(second.Sync());
    EXPECT_EQ(std::vector<std::string>{"ACCEPT 1"}, second.Records("ACCEPT "));
}

// The connector's conditions and the module's life, in this program only.
class ShellVerbsModule : public ShellVerbsTest {};

TEST_F(ShellVerbsModule, InitializeNeedsConnectorConnectionAndUser)
{
    // Whatever the tests before left running has ended, the connector they used retired.
    ASSERT_TRUE(testsupport::Eventually([] { return s_module.canUnloadNow() == S_OK; }, 15000));
    {
        // A kernel object of another kind under the availability event's name: no connector.
        UniqueHandle squatter(::CreateMutexA(nullptr, FALSE, AvailableEventName));
        ASSERT_TRUE(squatter);
        Handler({L"Report.doc"}, E_FAIL);
        EXPECT_TRUE(Logged("Unable to initialize vantor connector"));
        // Nothing kept: what was started ends on a thread of its own.
        EXPECT_TRUE(testsupport::Eventually([] { return s_module.canUnloadNow() == S_OK; }, 15000));
    }
    {
        // The next try makes it, but nobody is there.
        ComPtr<IContextMenu3> handler = Handler({L"Report.doc"}, E_FAIL);
        EXPECT_TRUE(Logged("vantor connector is not connected"));
        EXPECT_EQ(S_FALSE, s_module.canUnloadNow());
    }
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    // The connector made without the Java application connects to it once it is there: its
    // detector, woken by the signal, does (a right-click never waits for that attempt; the
    // connector has taken the link long before the stand-in's report of it arrives here).
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);
    WriteAiConfig(false);
    Handler({L"Report.doc"}, E_FAIL);
    EXPECT_TRUE(Logged("no vantor identity"));
    WriteAiConfig(true);
    ASSERT_TRUE(java.Ok("closereply off"));
    ASSERT_TRUE(java.Ok("on * 0 " + Reply(FiveItems)));
    ComPtr<IContextMenu3> handler = Handler({L"Report.doc"});
    EXPECT_EQ(S_FALSE, s_module.canUnloadNow());
    handler.Reset();
    // The last object leaves the connector standing: the next right-click's request comes over
    // the same connection, and no close request came before it.
    handler = Handler({L"Report.doc"});
    ContextMenu context;
    ASSERT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
    handler.Reset();
    ASSERT_GE(java.WaitFor("MSG 1 REQ VantorAddin"), 0);
    ASSERT_TRUE(java.Sync());
    EXPECT_EQ(0u, CloseRequests(java));
    EXPECT_EQ(std::vector<std::string>{"ACCEPT 1"}, java.Records("ACCEPT "));
    // Asked whether the module may go once the request has ended, it retires the connector on a
    // thread of its own: the close request goes out although nothing waits here for its answer,
    // which this Java application never gives.
    ASSERT_TRUE(testsupport::Eventually([&] { return s_module.canUnloadNow() == S_FALSE && CloseRequests(java) == 1; }, 15000));
    EXPECT_EQ(S_FALSE, s_module.canUnloadNow());  // the retirement still waits for the handshake
    EXPECT_TRUE(testsupport::Eventually([] { return s_module.canUnloadNow() == S_OK; }, 15000));
}

TEST_F(ShellVerbsModule, HostUnloadsTheModuleWhileTheRequestRuns)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on * 1500 " + Reply(FiveItems)));
    const std::wstring copy = *s_folder / L"ShellVerbsUnload.dll";
    ASSERT_TRUE(::CopyFileW(s_dll.c_str(), copy.c_str(), FALSE));
    VerbsModule module;
    ASSERT_TRUE(module.Load(copy));
    {
        ComPtr<IShellExtInit> init = module.NewHandler();
        ASSERT_TRUE(init);
        ComPtr<IDataObject> data = ShellDataObject(s_files, {L"Report.doc"});
        ASSERT_EQ(S_OK, init->Initialize(nullptr, data.Get(), nullptr));
        ComPtr<IContextMenu3> handler;
        ASSERT_EQ(S_OK, init.As(handler));
        ContextMenu context;
        EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 30), handler->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
    }
    // The menu closed and the last object went while the request still waits.
    EXPECT_EQ(S_FALSE, module.canUnloadNow());
    // A host that unloads anyway: the thread, and then the connector, keep the module.
    ::FreeLibrary(module.handle);
    EXPECT_NE(nullptr, ::GetModuleHandleW(copy.c_str()));
    EXPECT_TRUE(testsupport::Eventually([&] { return Messages(java, "MenuShow").size() == 1; }));
    // Asked (by a caller that holds the module meanwhile) once the request has ended, the module
    // retires its connector, with the close handshake, and may then go.
    HMODULE held = nullptr;
    ASSERT_TRUE(::GetModuleHandleExW(0, copy.c_str(), &held));
    EXPECT_TRUE(testsupport::Eventually([&] { return module.canUnloadNow() == S_OK; }, 15000));
    EXPECT_EQ(1u, CloseRequests(java));
    ::FreeLibrary(held);
    EXPECT_TRUE(testsupport::Eventually([&] { return ::GetModuleHandleW(copy.c_str()) == nullptr; }, 15000));
}

namespace {

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

}  // namespace

TEST_F(ShellVerbsModule, ModuleBitmapThatFailsToLoadFailsTheMenu)
{
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    // A copy of the module whose submenu bitmap (resource 201) is damaged: four bytes, too short
    // for a bitmap's header.
    const std::wstring copy = *s_folder / L"ShellVerbsBadBitmap.dll";
    ASSERT_TRUE(::CopyFileW(s_dll.c_str(), copy.c_str(), FALSE));
    {
        std::vector<WORD> languages;
        const HMODULE image = ::LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, image);
        ::EnumResourceLanguagesW(image, RT_BITMAP, MAKEINTRESOURCEW(201), &CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
        ::FreeLibrary(image);
        ASSERT_FALSE(languages.empty());
        char damaged[4] = {};
        const HANDLE update = ::BeginUpdateResourceW(copy.c_str(), FALSE);
        ASSERT_NE(nullptr, update);
        for (const WORD language : languages)
            ASSERT_TRUE(::UpdateResourceW(update, RT_BITMAP, MAKEINTRESOURCEW(201), language, &damaged, sizeof damaged));
        ASSERT_TRUE(::EndUpdateResourceW(update, FALSE));
    }
    VerbsModule module;
    ASSERT_TRUE(module.Load(copy));
    ASSERT_EQ(nullptr, ::LoadImageW(module.handle, MAKEINTRESOURCEW(201), IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE | LR_LOADTRANSPARENT));
    const LogMark mark = MarkLog();
    {
        ComPtr<IShellExtInit> init = module.NewHandler();
        ASSERT_TRUE(init);
        ComPtr<IDataObject> data = ShellDataObject(s_files, {L"Report.doc"});
        ASSERT_EQ(S_OK, init->Initialize(nullptr, data.Get(), nullptr));
        ComPtr<IContextMenu3> handler;
        ASSERT_EQ(S_OK, init.As(handler));
        ContextMenu context;
        EXPECT_EQ(E_FAIL, handler->QueryContextMenu(context.get(), 1, First, First + 40, CMF_NORMAL));
        // The separator and the submenu went in before the bitmap was asked for, the second
        // separator not; no request was made.
        EXPECT_EQ((std::vector<std::wstring>{L"&Open", L"Lumiva&le", L"-", L"&Print"}), Texts(ReadMenu(context.get())));
        EXPECT_TRUE(LoggedLine(LogSince(mark), "ERROR", "caught std::exception at ", " - unable to load bitmap, id = 201"));
    }
    ASSERT_TRUE(java.Sync());
    EXPECT_TRUE(Messages(java, "MenuShow").empty());
    EXPECT_TRUE(testsupport::Eventually([&] { return module.canUnloadNow() == S_OK; }, 15000));
    ::FreeLibrary(module.handle);
}

namespace {

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return L"<absent>";
    return buffer;
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    UniqueRegKey k;
    return ::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

}  // namespace

TEST_F(ShellVerbsModule, RegistrationAsTheTablesSay)
{
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + ClassIdText;
    const std::wstring appId = L"{02636EA1-6A4A-4DFE-87A8-E2213245FE48}";
    const std::wstring typeLib = L"{AE3E1FD1-02D3-45C2-A08E-D92D3F13E05D}";
    ASSERT_EQ(S_OK, s_module.registerServer());
    struct Value {
        std::wstring key;
        const wchar_t* name;
        std::wstring data;
    };
    const Value values[] = {
        {L"ShellVerbs.VantorShellVerbs.1", nullptr, L"VantorShellVerbs Class"},
        {L"ShellVerbs.VantorShellVerbs.1\\CLSID", nullptr, ClassIdText},
        {L"ShellVerbs.VantorShellVerbs", nullptr, L"VantorShellVerbs Class"},
        {L"ShellVerbs.VantorShellVerbs\\CLSID", nullptr, ClassIdText},
        {L"ShellVerbs.VantorShellVerbs\\CurVer", nullptr, L"ShellVerbs.VantorShellVerbs.1"},
        {clsidKey, nullptr, L"VantorShellVerbs Class"},
        {clsidKey + L"\\ProgID", nullptr, L"ShellVerbs.VantorShellVerbs.1"},
        {clsidKey + L"\\VersionIndependentProgID", nullptr, L"ShellVerbs.VantorShellVerbs"},
        {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {clsidKey, L"AppID", appId},
        {clsidKey + L"\\TypeLib", nullptr, typeLib},
        {L"*\\ShellEx\\ContextMenuHandlers\\VantorShellVerbs", nullptr, ClassIdText},
        {L"Folder\\ShellEx\\ContextMenuHandlers\\VantorShellVerbs", nullptr, ClassIdText},
        {L"AppID\\" + appId, nullptr, L"ShellVerbs"},
        {L"AppID\\ShellVerbs.DLL", L"AppID", appId},
    };
    for (const Value& v : values)
        EXPECT_EQ(v.data, ReadString(HKEY_CLASSES_ROOT, v.key, v.name)) << Narrow(v.key);
    EXPECT_EQ(0, _wcsicmp(s_dll.c_str(), ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr).c_str()));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + typeLib));
    // The registered library describes the interface and the class.
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, ::LoadRegTypeLib(TypeLibGuid, 1, 0, 0, library.Put()));
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(VerbsClassId, info.Put()));
    UniqueBstr name;
    EXPECT_EQ(S_OK, library->GetDocumentation(-1, name.put(), nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"ShellVerbsLib", name.get());

    EXPECT_EQ(S_OK, s_module.unregisterServer());
    for (const Value& v : values)
        EXPECT_EQ(L"<absent>", ReadString(HKEY_CLASSES_ROOT, v.key, v.name)) << Narrow(v.key);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + typeLib));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Folder"));
    EXPECT_EQ(S_OK, s_module.unregisterServer());  // a second removal still succeeds
}

TEST_F(ShellVerbsModule, InterfacesOfTheHandler)
{
    const IID automationId = {0x5DE50333, 0x6084, 0x47FA, {0x87, 0x76, 0x3C, 0x41, 0xA0, 0xFD, 0x48, 0x76}};
    ComPtr<IShellExtInit> init = s_module.NewHandler();
    ASSERT_TRUE(init);
    ComPtr<IContextMenu> menu;
    ComPtr<IContextMenu2> menu2;
    ComPtr<IContextMenu3> menu3;
    ASSERT_EQ(S_OK, init.As(menu));
    ASSERT_EQ(S_OK, init.As(menu2));
    ASSERT_EQ(S_OK, init.As(menu3));
    // Error information for the automation interface only.
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(S_OK, init.As(errors));
    EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(automationId));
    EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(__uuidof(IContextMenu)));
    // The automation interface is described by the module's own type library.
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, init.As(dispatch));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, info.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_TRUE(::IsEqualGUID(automationId, attributes->guid));
    info->ReleaseTypeAttr(attributes);
    // Without a selection there is no menu to build.
    ContextMenu context;
    EXPECT_EQ(E_FAIL, menu->QueryContextMenu(context.get(), 0, First, First + 40, CMF_NORMAL));
    EXPECT_EQ(2, ::GetMenuItemCount(context.get()));
}

TEST(ShellVerbsDropFiles, BoundedReader)
{
    struct Case {
        const char* what;
        std::string block;
        bool read;
        bool wide;
        size_t names;
    };
    const Case cases[] = {
        {"two wide names", DropBlock({L"C:\\a.doc", L"C:\\b"}, true), true, true, 2},
        {"one ANSI name", DropBlock({L"C:\\a.doc"}, false), true, false, 1},
        {"empty list", DropBlock({}, true), true, true, 0},
        {"wide list ending in an odd byte", DropBlock({L"C:\\a.doc"}, true) + "x", true, true, 1},
        {"no list end", DropBlock({L"C:\\a.doc"}, false, false), false, false, 0},
        {"half a wide NUL at the end", DropBlock({L"C:\\a.doc"}, true).substr(0, 20 + 16 + 2 + 1), false, false, 0},
        {"offset at the end", DropBlock({}, true, false, 20), false, false, 0},
        {"offset past the end", DropBlock({L"C:\\a"}, true, true, 0xFFFFFFFF), false, false, 0},
        {"offset inside the header", DropBlock({L"C:\\a"}, true, true, 19), false, false, 0},
        {"short header", std::string(19, '\0'), false, false, 0},
    };
    for (const Case& c : cases) {
        DropFileList list;
        EXPECT_EQ(c.read, ParseDropFiles(c.block.data(), c.block.size(), list)) << c.what;
        EXPECT_EQ(c.wide, list.wide) << c.what;
        EXPECT_EQ(c.names, list.names.size()) << c.what;
    }
    DropFileList list;
    const std::string block = DropBlock({L"C:\\a.doc", L"D:\\b"}, false);
    ASSERT_TRUE(ParseDropFiles(block.data(), block.size(), list));
    EXPECT_EQ((std::vector<std::string>{"C:\\a.doc", "D:\\b"}), list.names);
    EXPECT_FALSE(ParseDropFiles(nullptr, 100, list));
}

// The menu tests once more in a copy of this program named explorer.exe.
TEST(ShellVerbsHost, MenuTestsUnderExplorersName)
{
    TempFolder folder(L"verbs-explorer");
    const std::wstring host = folder / L"explorer.exe";
    ASSERT_TRUE(::CopyFileW(testsupport::OwnProgramPath().c_str(), host.c_str(), FALSE));
    const std::wstring output = folder / L"output.txt";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    UniqueFile out(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(out);
    std::wstring command = L"\"" + host + L"\" --gtest_filter=ShellVerbsMenu.*";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(::CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    out.reset();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 200000));
    DWORD code = 99;
    ::GetExitCodeProcess(process.get(), &code);
    const std::string text = testsupport::ReadBytes(output);
    EXPECT_EQ(0u, code) << text;
    EXPECT_NE(std::string::npos, text.find("[  PASSED  ] 11 tests")) << text;
}
