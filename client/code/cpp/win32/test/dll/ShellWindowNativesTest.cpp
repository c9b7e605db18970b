// Tray icon, window effects, UUIDs, special folders, file information and file operations.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "ImportPatch.h"
#include "JniKit.h"
#include "TestSupport.h"
#include "Win32Dll.h"

using jnikit::Kit;
using jnikit::Object;

namespace {

// Builds a Java object with the fields the tray native looks up. The partial variant leaves out
// uVersion and dwInfoFlags and has a class name of its own, so its definition stays separate from
// the complete one.
Object* NotifyIconData(Kit& kit, bool complete = true)
{
    jnikit::Class& cls = kit.DefineClass(complete ? "test/NotifyIconData" : "test/PartialNotifyIconData");
    for (const char* f : {"hWnd", "uID", "uFlags", "uCallbackMessage", "hIcon", "dwState", "dwStateMask", "uTimeout"})
        cls.Field(f, "I");
    for (const char* f : {"szTip", "szInfo", "szInfoTitle"})
        cls.Field(f, "[C");
    if (complete)
        cls.Field("uVersion", "I").Field("dwInfoFlags", "I");
    return kit.NewOf(cls);
}

// The character arrays are set before the call, with 260 and 80 elements, the sizes of
// szDisplayName and szTypeName in SHFILEINFOW.
Object* ShFileInfo(Kit& kit)
{
    kit.DefineClass("test/ShFileInfo").Field("hIcon", "I").Field("iIcon", "I").Field("dwAttributes", "I")
        .Field("szDisplayName", "[C").Field("szTypeName", "[C");
    Object* o = kit.New("test/ShFileInfo");
    o->SetObject("szDisplayName", kit.Deref(kit.CharArray(L"", 260)));
    o->SetObject("szTypeName", kit.Deref(kit.CharArray(L"", 80)));
    return o;
}

// A message-only window: real, but without a display.
class MessageWindow {
public:
    // Under HWND_MESSAGE the window is never visible and gets no broadcasts, yet its handle is
    // valid for calls that need a window. exStyle lets a test ask for a layered one.
    explicit MessageWindow(DWORD exStyle = 0)
        : m_hwnd(::CreateWindowExW(exStyle, L"STATIC", L"lumivale", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
    {
    }
    ~MessageWindow() { ::DestroyWindow(m_hwnd); }
    HWND get() const { return m_hwnd; }
    // Window handles have only 32 significant bits, so narrowing to a jint is lossless even in a
    // 64-bit process.
    jint java() const { return static_cast<jint>(reinterpret_cast<LONG_PTR>(m_hwnd)); }

private:
    HWND m_hwnd;
};

// Makes the same request directly and through the native, then compares the answers, so the test
// holds whether or not a shell is there to reply. Deleting an icon that was never added changes
// nothing, so the first call can't influence the second.
TEST(TrayNatives, ResultOfTheShellPassesThrough)
{
    Kit kit;
    MessageWindow window;
    Object* data = NotifyIconData(kit);
    data->Set<jint>("hWnd", window.java());
    data->Set<jint>("uID", 77);
    NOTIFYICONDATAW nid{};
    nid.cbSize = NOTIFYICONDATAW_V2_SIZE;
    nid.hWnd = window.get();
    nid.uID = 77;
    const BOOL direct = ::Shell_NotifyIconW(NIM_DELETE, &nid);
    EXPECT_EQ(direct ? JNI_TRUE : JNI_FALSE,
              kit.Call(NATIVE(ShellNotifyIcon, jboolean, jint, jobject), NIM_DELETE, kit.Ref(data)));
    EXPECT_EQ(nullptr, kit.Pending());
}

// The shell's notification area as its callers meet it, in place of the one that needs a display:
// an icon is added once, changed and deleted only while there; the tip of the last call is kept.
std::set<std::pair<HWND, UINT>> g_trayIcons;
std::wstring g_trayTip;

// Takes the place of the real function in the import table, so the signature and WINAPI convention
// must match it exactly. An icon is identified by window and id together, as in the shell.
BOOL WINAPI StandInShellNotifyIcon(DWORD message, PNOTIFYICONDATAW data)
{
    const std::pair<HWND, UINT> icon(data->hWnd, data->uID);
    // Stored before the switch, so calls that end in FALSE record their tip as well.
    g_trayTip = data->szTip;
    switch (message) {
    case NIM_ADD:
        // insert().second is false when the pair is already there, which makes a repeated add
        // fail.
        return g_trayIcons.insert(icon).second;
    case NIM_MODIFY:
        return g_trayIcons.count(icon) == 1;
    case NIM_DELETE:
        return g_trayIcons.erase(icon) == 1;
    default:
        return FALSE;
    }
}

// Drives the native through the life of one icon. The request goes from the Java object through
// the native to StandInShellNotifyIcon, whose answer has to come back as the jboolean.
TEST(TrayNatives, AddChangeAndDeleteReachTheShellWithTheJavaFields)
{
    Kit kit;
    MessageWindow window;
    Object* data = NotifyIconData(kit);
    data->Set<jint>("hWnd", window.java());
    data->Set<jint>("uID", 78);
    data->Set<jint>("uFlags", NIF_TIP);
    // 128 characters is the size of szTip in NOTIFYICONDATAW.
    data->SetObject("szTip", kit.Deref(kit.CharArray(L"Lumivale", 128)));
    auto notify = NATIVE(ShellNotifyIcon, jboolean, jint, jobject);
    // The set is global and outlives a test, so it is emptied first; an icon left in it would turn
    // the first expected JNI_FALSE into JNI_TRUE.
    g_trayIcons.clear();
    win32test::ImportPatch shell(win32test::Win32Dll::Instance().Module(), "Shell_NotifyIconW",
                                 reinterpret_cast<void*>(&StandInShellNotifyIcon));
    // If the patch did not take, the steps below would reach the real shell, so the test stops
    // here.
    ASSERT_TRUE(shell.Patched()) << "win32.dll imports Shell_NotifyIconW";
    struct Step { DWORD message; jboolean result; };
    // Order matters, as each result depends on the steps before it: changing an absent icon fails,
    // the first add works and the second fails, the change now works, the first delete works and
    // the second finds nothing.
    const Step steps[] = {{NIM_MODIFY, JNI_FALSE}, {NIM_ADD, JNI_TRUE}, {NIM_ADD, JNI_FALSE}, {NIM_MODIFY, JNI_TRUE},
                          {NIM_DELETE, JNI_TRUE}, {NIM_DELETE, JNI_FALSE}};
    for (const Step& s : steps) {
        EXPECT_EQ(s.result, kit.Call(notify, static_cast<jint>(s.message), kit.Ref(data))) << "message " << s.message;
        EXPECT_EQ(nullptr, kit.Pending());
    }
    // The last step is a delete that fails, and its tip is still recorded, so this shows that the
    // text of the Java char array arrived.
    EXPECT_EQ(L"Lumivale", g_trayTip);
    EXPECT_TRUE(g_trayIcons.empty());
}

TEST(TrayNatives, NullDataIsFalseAndMissingFieldIsNoSuchFieldError)
{
    Kit kit;
    auto notify = NATIVE(ShellNotifyIcon, jboolean, jint, jobject);
    ::SetLastError(0);
    EXPECT_EQ(JNI_FALSE, kit.Call(notify, NIM_ADD, jobject(nullptr)));
    // The last error was set to 0 before the call, so this value can't be an older one. It is read
    // before other Win32 calls can replace it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ::GetLastError());
    EXPECT_EQ(nullptr, kit.Pending());

    // Both uVersion and dwInfoFlags are missing, but the exception names uVersion, so the test
    // also fixes which of the two failed lookups is reported.
    EXPECT_EQ(JNI_FALSE, kit.Call(notify, NIM_ADD, kit.Ref(NotifyIconData(kit, false))));
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
    EXPECT_EQ(L"uVersion", kit.PendingMessage());
}

TEST(WindowNatives, EffectsPassTheWin32ResultThrough)
{
    Kit kit;
    MessageWindow window;
    struct Case {
        HWND hwnd;
        jint java;
    };
    // A real window and a null one give the direct call a chance to succeed and to fail, and the
    // native has to agree in both cases.
    for (const Case& c : {Case{window.get(), window.java()}, Case{nullptr, 0}}) {
        EXPECT_EQ(::AnimateWindow(c.hwnd, 0, AW_HIDE), kit.Call(NATIVE(AnimateWindow, jint, jint, jint, jint), c.java, 0, AW_HIDE));
        // The alpha is a BYTE in Win32 but a jint in Java. The native gets 0x180, whose low byte
        // is 0x80, so it must act like the direct call with 0x80.
        EXPECT_EQ(::SetLayeredWindowAttributes(c.hwnd, 0, 0x80, LWA_ALPHA),
                  kit.Call(NATIVE(SetLayeredWindowAttributes, jint, jint, jint, jint, jint), c.java, 0, 0x180, LWA_ALPHA));
        EXPECT_EQ(::FlashWindow(c.hwnd, FALSE), kit.Call(NATIVE(FlashWindow, jint, jint, jboolean), c.java, JNI_FALSE));
    }
    // Results that differ from a call that does nothing: a layered window takes its alpha, a plain
    // one refuses it; each flash inverts the caption, so two flashes answer differently.
    MessageWindow layered(WS_EX_LAYERED);
    auto alpha = NATIVE(SetLayeredWindowAttributes, jint, jint, jint, jint, jint);
    EXPECT_EQ(TRUE, kit.Call(alpha, layered.java(), 0, 0x180, LWA_ALPHA));
    EXPECT_EQ(FALSE, kit.Call(alpha, window.java(), 0, 0x180, LWA_ALPHA));
    MessageWindow flashed;
    auto flash = NATIVE(FlashWindow, jint, jint, jboolean);
    // FlashWindow returns the state the caption had before the call, so the first flash reports
    // the old state and the second the inverted one.
    const jint first = kit.Call(flash, flashed.java(), JNI_TRUE);
    EXPECT_NE(first, kit.Call(flash, flashed.java(), JNI_TRUE));
    // AnimateWindow answers FALSE under Wine whatever the window: only the comparison above.

    const jint message = kit.Call(NATIVE(RegisterWindowMessage, jint, jstring), kit.String(L"LumivaleJniTestMessage"));
    // Registered messages lie in the range 0xC000 to 0xFFFF, and 0 means failure. Registering the
    // same string again returns the same number, which the direct call below relies on.
    EXPECT_GE(message, 0xC000);
    EXPECT_EQ(static_cast<UINT>(message), ::RegisterWindowMessageW(L"LumivaleJniTestMessage"));
    EXPECT_EQ(0, kit.Call(NATIVE(RegisterWindowMessage, jint, jstring), jstring(nullptr)));
}

// Creates two GUIDs and compares them, since the content of a single one can't be predicted.
TEST(UuidNatives, FillsTheGuidObject)
{
    Kit kit;
    kit.DefineClass("test/Guid").Field("Data1", "I").Field("Data2", "I").Field("Data3", "I").Field("Data4", "[B");
    Object* a = kit.New("test/Guid");
    Object* b = kit.New("test/Guid");
    // Each object gets its own 8-byte array; with a shared one the comparison of the two Data4
    // values would see the same bytes twice.
    for (Object* g : {a, b})
        g->SetObject("Data4", kit.NewArray('B', std::vector<jbyte>(8).data(), 8));
    auto create = NATIVE(UuidCreate, jint, jobject);
    EXPECT_EQ(RPC_S_OK, kit.Call(create, kit.Ref(a)));
    EXPECT_EQ(RPC_S_OK, kit.Call(create, kit.Ref(b)));
    EXPECT_NE(kit.Bytes(a->GetObject("Data4")), kit.Bytes(b->GetObject("Data4")));
    for (Object* g : {a, b}) {
        // Data2 and Data3 are unsigned 16-bit values stored in Java ints. A part of 0xFFFE has to
        // appear as 65534; sign extension would make it -2 and fail the lower bound.
        EXPECT_GE(g->Get<jint>("Data2"), 0) << "16-bit parts are unsigned";
        EXPECT_LE(g->Get<jint>("Data3"), 0xFFFF);
    }

    kit.DefineClass("test/BrokenGuid").Field("Data1", "I");
    // 0 is also RPC_S_OK, so the result alone looks like success and the pending NoSuchFieldError
    // is what shows the failure.
    EXPECT_EQ(0, kit.Call(create, kit.Ref(kit.New("test/BrokenGuid"))));
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
}

TEST(FolderNatives, SpecialFolderPathAndInformation)
{
    Kit kit;
    wchar_t windows[MAX_PATH];
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    auto path = NATIVE(getSpecialFolderPath, jstring, jint);
    // Compared without regard to case, because the two APIs may spell the same folder with
    // different letter case.
    EXPECT_EQ(0, ::lstrcmpiW(windows, kit.Text(kit.Call(path, CSIDL_WINDOWS)).c_str()));
    EXPECT_EQ(nullptr, kit.Call(path, 0x7777)) << "a folder id that does not exist";
    EXPECT_EQ(nullptr, kit.Pending());

    auto info = NATIVE(GetSpecialFolderInfo, jboolean, jint, jobject);
    Object* fileInfo = ShFileInfo(kit);
    EXPECT_EQ(JNI_TRUE, kit.Call(info, CSIDL_WINDOWS, kit.Ref(fileInfo)));
    EXPECT_FALSE(Kit::Chars(fileInfo->GetObject("szDisplayName")).empty());
    EXPECT_FALSE(Kit::Chars(fileInfo->GetObject("szTypeName")).empty());
    // The icon handle belongs to the caller, so the test destroys it once it is checked.
    EXPECT_NE(0, fileInfo->Get<jint>("hIcon"));
    ::DestroyIcon(reinterpret_cast<HICON>(static_cast<LONG_PTR>(fileInfo->Get<jint>("hIcon"))));

    Object* untouched = ShFileInfo(kit);
    // 42 is a marker: any write to iIcon by the failing call would replace it.
    untouched->Set<jint>("iIcon", 42);
    EXPECT_EQ(JNI_FALSE, kit.Call(info, 0x7777, kit.Ref(untouched)));
    EXPECT_EQ(42, untouched->Get<jint>("iIcon"));
    EXPECT_EQ(0, kit.CountCalls("GetFieldID")) << "the object is left alone";
}

TEST(FileInfoNatives, DisplayNameOfAFileWithTheCallersSizeCut)
{
    Kit kit;
    testsupport::TempFolder dir;
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"report.doc", "x"));
    auto getInfo = NATIVE(SHGetFileInfo, jint, jstring, jint, jobject, jint, jint);
    // The first size is the true one, the second is far larger than the structure. Both must give
    // the same name, so the native can't hand the caller's size on as it is.
    for (jint size : {static_cast<jint>(sizeof(SHFILEINFOW)), static_cast<jint>(0x7FFFFFFF)}) {
        Object* fileInfo = ShFileInfo(kit);
        EXPECT_NE(0, kit.Call(getInfo, kit.String(dir / L"report.doc"), 0, kit.Ref(fileInfo), size, SHGFI_DISPLAYNAME));
        EXPECT_EQ(L"report.doc", Kit::Chars(fileInfo->GetObject("szDisplayName"))) << "size " << size;
    }
}

TEST(FileInfoNatives, ItemIdListFlagAndMissingFieldsGiveZero)
{
    Kit kit;
    auto getInfo = NATIVE(SHGetFileInfo, jint, jstring, jint, jobject, jint, jint);
    // With SHGFI_PIDL the shell would take the path pointer for an item id list and misread the
    // characters, so the native refuses the flag with an exception instead of making the call.
    EXPECT_EQ(0, kit.Call(getInfo, kit.String(L"C:\\"), 0, kit.Ref(ShFileInfo(kit)), static_cast<jint>(sizeof(SHFILEINFOW)),
                          SHGFI_PIDL | SHGFI_DISPLAYNAME));
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
    EXPECT_EQ(L"'flags' can't hold SHGFI_PIDL: 'path' is a file name", kit.PendingMessage());

    // Clears the IllegalArgumentException, so the check at the end sees only what the second call
    // raised.
    kit.ClearPending();
    // Has the three int fields but neither name array, so the lookup fails partway through the
    // fields.
    kit.DefineClass("test/NoNames").Field("hIcon", "I").Field("iIcon", "I").Field("dwAttributes", "I");
    EXPECT_EQ(0, kit.Call(getInfo, kit.String(L"C:\\"), 0, kit.Ref(kit.New("test/NoNames")), static_cast<jint>(sizeof(SHFILEINFOW)),
                          SHGFI_ICON | SHGFI_DISPLAYNAME));
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
}

// The field types follow SHFILEOPSTRUCTW: fFlags is a 16-bit value and so a Java short, and the
// window and name mapping handles are ints.
Object* FileOperation(Kit& kit)
{
    kit.DefineClass("test/ShFileOp").Field("hWnd", "I").Field("wFunc", "I").Field("pFrom", "Ljava/lang/String;")
        .Field("pTo", "Ljava/lang/String;").Field("fFlags", "S").Field("fAnyOperationsAborted", "Z")
        .Field("hNameMappings", "I").Field("lpszProgressTitle", "Ljava/lang/String;");
    return kit.New("test/ShFileOp");
}

// pFrom is a list of names separated by nulls and ended by an empty one. Code that treated the
// Java string as a C string would stop at the first null and leave b.txt in place; c.txt is not
// listed and must survive.
TEST(FileOperationNatives, SilentDeleteOfAListWithANulInsideTheJavaString)
{
    Kit kit;
    testsupport::TempFolder dir;
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"a.txt", "a"));
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"b.txt", "b"));
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"c.txt", "c"));
    Object* op = FileOperation(kit);
    op->Set<jint>("wFunc", FO_DELETE);
    // Two entries and no closing empty entry: the native terminates the list.
    op->SetObject("pFrom", kit.NewString(dir / L"a.txt" + std::wstring(1, L'\0') + (dir / L"b.txt")));
    // No progress window, question or error box may appear, since a dialog would wait for an
    // answer and hang the test.
    op->Set<jshort>("fFlags", static_cast<jshort>(FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI));
    // A completed delete would report false here, so starting from JNI_TRUE makes a write-back
    // visible.
    op->Set<jboolean>("fAnyOperationsAborted", JNI_TRUE);

    EXPECT_EQ(0, kit.Call(NATIVE(SHFileOperation, jint, jobject), kit.Ref(op)));
    EXPECT_FALSE(testsupport::FileExists(dir / L"a.txt"));
    EXPECT_FALSE(testsupport::FileExists(dir / L"b.txt"));
    EXPECT_TRUE(testsupport::FileExists(dir / L"c.txt"));
    EXPECT_EQ(JNI_TRUE, op->Get<jboolean>("fAnyOperationsAborted")) << "nothing is written back";
}

TEST(FileOperationNatives, NullObjectAndMissingFieldGiveMinusOne)
{
    Kit kit;
    auto operation = NATIVE(SHFileOperation, jint, jobject);
    // -1 sets these failures apart from 0, which SHFileOperation returns on success.
    EXPECT_EQ(-1, kit.Call(operation, jobject(nullptr)));
    EXPECT_TRUE(kit.Journal().empty()) << "no call at all";
    // Only the first two fields exist, so the lookup fails before a complete request can be built.
    kit.DefineClass("test/HalfOp").Field("hWnd", "I").Field("wFunc", "I");
    EXPECT_EQ(-1, kit.Call(operation, kit.Ref(kit.New("test/HalfOp"))));
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
}

}  // namespace
