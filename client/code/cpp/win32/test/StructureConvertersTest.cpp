// The converters between Win32 structures and the Java objects named after their fields.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>

#include "JniKit.h"
#include "StructureConverters.h"

using namespace lumivale;
using jnikit::Kit;
using jnikit::Object;

namespace {

// Runs the converters in both directions: Java objects into NOTIFYICONDATAW and SHFILEOPSTRUCTW,
// and GUID and SHFILEINFOW into Java objects. Each test defines a Java class in a Kit with the
// field names and signatures the converter looks up, calls the converter inside kit.Run, then
// inspects the structure, the object or the pending Java exception. The helper below builds the
// notify-icon class and can leave out one field, which is how the missing-field case is made.
Object* NotifyIconObject(Kit& kit, const std::string& without = std::string())
{
    jnikit::Class& cls = kit.DefineClass("test/NotifyIconData");
    const std::pair<const char*, const char*> fields[] = {
        {"hWnd", "I"},   {"uID", "I"},        {"uFlags", "I"},   {"uCallbackMessage", "I"}, {"hIcon", "I"},
        {"szTip", "[C"}, {"dwState", "I"},    {"dwStateMask", "I"}, {"szInfo", "[C"},       {"uTimeout", "I"},
        {"uVersion", "I"}, {"szInfoTitle", "[C"}, {"dwInfoFlags", "I"},
    };
    for (const auto& f : fields)
        if (without != f.first)
            cls.Field(f.first, f.second);
    return kit.NewOf(cls);
}

TEST(StructureConverters, NotifyIconDataFromJava)
{
    Kit kit;
    Object* o = NotifyIconObject(kit);
    // A negative handle shows how the 32-bit Java int is widened. It has to be sign-extended, so
    // in a 64-bit process -2 becomes 0xFFFFFFFFFFFFFFFE and not 0x00000000FFFFFFFE.
    o->Set<jint>("hWnd", -2);
    o->Set<jint>("uID", 7);
    o->Set<jint>("uFlags", NIF_TIP | NIF_INFO);
    o->Set<jint>("uCallbackMessage", WM_APP + 1);
    o->Set<jint>("hIcon", 0x1234);
    o->Set<jint>("dwState", 1);
    o->Set<jint>("dwStateMask", 3);
    // Differs from the 3 in uVersion on purpose: both end up in the same union member, and the
    // check below tells which one was stored last.
    o->Set<jint>("uTimeout", 10000);
    o->Set<jint>("uVersion", 3);
    o->Set<jint>("dwInfoFlags", NIIF_WARNING);
    // The Java array is longer than szTip, so the text must end at its NUL and not at the array's
    // length. szInfo is not set at all and stays null.
    o->SetObject("szTip", kit.Deref(kit.CharArray(L"tip", 200)));
    // No NUL within the 64 characters of szInfoTitle: the text is cut to 63 and terminated.
    o->SetObject("szInfoTitle", kit.Deref(kit.CharArray(std::wstring(70, L'T'), 70)));

    NOTIFYICONDATAW nid;
    // Garbage in every byte, so a member the converter fails to write can't pass for zero. The
    // empty szInfo below therefore has to be written as such.
    std::memset(&nid, 0xAB, sizeof nid);
    kit.Run([&] { toNotifyIconData(kit.Env(), kit.Ref(o), nid); });
    ASSERT_EQ(nullptr, kit.Pending()) << kit.PendingClass();

    EXPECT_EQ(NotifyIconDataSize, nid.cbSize);
    EXPECT_EQ(reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)), nid.hWnd);
    EXPECT_EQ(7u, nid.uID);
    EXPECT_EQ(static_cast<UINT>(NIF_TIP | NIF_INFO), nid.uFlags);
    EXPECT_EQ(static_cast<UINT>(WM_APP + 1), nid.uCallbackMessage);
    EXPECT_EQ(reinterpret_cast<HICON>(0x1234), nid.hIcon);
    EXPECT_STREQ(L"tip", nid.szTip);
    EXPECT_EQ(1u, nid.dwState);
    EXPECT_EQ(3u, nid.dwStateMask);
    EXPECT_STREQ(L"", nid.szInfo) << "a null char[] leaves the text empty";
    EXPECT_EQ(3u, nid.uVersion) << "uTimeout and uVersion share a slot; the later one wins";
    // The comparison reads szInfoTitle up to its first NUL; 63 characters mean that the terminator
    // sits in the 64th and last place.
    EXPECT_EQ(std::wstring(63, L'T'), nid.szInfoTitle);
    EXPECT_EQ(static_cast<DWORD>(NIIF_WARNING), nid.dwInfoFlags);
}

TEST(StructureConverters, NotifyIconDataMissingFieldStopsWithNoSuchFieldError)
{
    Kit kit;
    Object* o = NotifyIconObject(kit, "uVersion");
    NOTIFYICONDATAW nid{};
    // The C++ exception is caught inside Run. It only unwinds the native code; the Java error
    // stays pending and is checked afterwards.
    kit.Run([&] { EXPECT_THROW(toNotifyIconData(kit.Env(), kit.Ref(o), nid), JNIException); });
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
    EXPECT_EQ(L"uVersion", kit.PendingMessage());
}

TEST(StructureConverters, GuidFieldsAreUnsigned)
{
    Kit kit;
    kit.DefineClass("test/Guid").Field("Data1", "I").Field("Data2", "I").Field("Data3", "I").Field("Data4", "[B");
    Object* o = kit.New("test/Guid");
    // The temporary vector of eight zero bytes lives until the end of this statement, long enough
    // for the call that reads it.
    o->SetObject("Data4", kit.NewArray('B', std::vector<jbyte>(8).data(), 8));
    // Data1, Data2, Data3 and the last byte of Data4 have their top bit set. The 16-bit members
    // must widen without a sign, 0xFFFF to 65535 and not -1, while 0xFE in a Java byte reads as
    // -2.
    const GUID g = {0x89ABCDEF, 0xFFFF, 0x8001, {1, 2, 3, 4, 5, 6, 7, 0xFE}};
    kit.Run([&] { setGuidFields(kit.Env(), kit.Ref(o), g); });
    EXPECT_EQ(static_cast<jint>(0x89ABCDEF), o->Get<jint>("Data1"));
    EXPECT_EQ(65535, o->Get<jint>("Data2"));
    EXPECT_EQ(0x8001, o->Get<jint>("Data3"));
    EXPECT_EQ((std::vector<jbyte>{1, 2, 3, 4, 5, 6, 7, -2}), Kit::Bytes(o->GetObject("Data4")));
}

TEST(StructureConverters, ShFileInfoTextsFillTheirArraysAndNoMore)
{
    struct Case {
        size_t nameLength;
        size_t typeLength;
    };
    // 260 and 80 are the sizes of the Win32 arrays, where both texts fit. With 4 and 2 they are
    // cut to "Docu" and "Fi".
    for (const Case& c : {Case{260, 80}, Case{4, 2}}) {
        Kit kit;
        kit.DefineClass("test/ShFileInfo").Field("hIcon", "I").Field("iIcon", "I").Field("dwAttributes", "I")
            .Field("szDisplayName", "[C").Field("szTypeName", "[C");
        Object* o = kit.New("test/ShFileInfo");
        o->SetObject("szDisplayName", kit.Deref(kit.CharArray(L"", c.nameLength)));
        o->SetObject("szTypeName", kit.Deref(kit.CharArray(L"", c.typeLength)));
        SHFILEINFOW info{};
        // The way back for handles: the pointer-sized -5 must arrive as the int -5.
        info.hIcon = reinterpret_cast<HICON>(static_cast<LONG_PTR>(-5));
        info.iIcon = 12;
        info.dwAttributes = SFGAO_FOLDER;
        wcscpy(info.szDisplayName, L"Documents");
        wcscpy(info.szTypeName, L"File Folder");
        kit.Run([&] { setShFileInfoFields(kit.Env(), kit.Ref(o), info); });
        EXPECT_EQ(-5, o->Get<jint>("hIcon"));
        EXPECT_EQ(12, o->Get<jint>("iIcon"));
        EXPECT_EQ(static_cast<jint>(SFGAO_FOLDER), o->Get<jint>("dwAttributes"));
        EXPECT_EQ(std::wstring(L"Documents").substr(0, c.nameLength), Kit::Chars(o->GetObject("szDisplayName")));
        EXPECT_EQ(std::wstring(L"File Folder").substr(0, c.typeLength), Kit::Chars(o->GetObject("szTypeName")));
        // The length of the Java array must not change, whichever text was copied.
        EXPECT_EQ(c.nameLength, static_cast<size_t>(o->GetObject("szDisplayName")->ArrayLength()));
    }
}

TEST(StructureConverters, ShFileOpStructKeepsTheStringsAsDoubleNulLists)
{
    Kit kit;
    kit.DefineClass("test/ShFileOp").Field("hWnd", "I").Field("wFunc", "I").Field("pFrom", "Ljava/lang/String;")
        .Field("pTo", "Ljava/lang/String;").Field("fFlags", "S").Field("fAnyOperationsAborted", "Z")
        .Field("hNameMappings", "I").Field("lpszProgressTitle", "Ljava/lang/String;");
    Object* o = kit.New("test/ShFileOp");
    o->Set<jint>("wFunc", FO_DELETE);
    // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
    // end after "a".
    o->SetObject("pFrom", kit.NewString(std::wstring(L"a\0b", 3)));
    o->Set<jshort>("fFlags", static_cast<jshort>(FOF_SILENT | FOF_NOCONFIRMATION));
    o->Set<jboolean>("fAnyOperationsAborted", JNI_TRUE);
    o->SetObject("lpszProgressTitle", kit.NewString(L"Deleting"));

    SHFILEOPSTRUCTW op;
    // These own the characters that op points to, so they must outlive each use of op.
    std::unique_ptr<JavaStringChars> from, to, title;
    kit.Run([&] { toShFileOpStruct(kit.Env(), kit.Ref(o), op, from, to, title); });
    ASSERT_EQ(nullptr, kit.Pending());
    EXPECT_EQ(static_cast<UINT>(FO_DELETE), op.wFunc);
    // Five characters are compared: a, NUL, b and the two NULs that end the list. A string
    // comparison would stop after "a", and with a single NUL at the end the shell would read past
    // the list.
    EXPECT_EQ(0, std::memcmp(L"a\0b\0\0", op.pFrom, 5 * sizeof(wchar_t)));
    EXPECT_EQ(nullptr, op.pTo) << "a null string gives a null pointer";
    // The Java field is a signed short and FILEOP_FLAGS an unsigned 16-bit type, hence the casts
    // on both sides.
    EXPECT_EQ(static_cast<FILEOP_FLAGS>(FOF_SILENT | FOF_NOCONFIRMATION), op.fFlags);
    EXPECT_EQ(TRUE, op.fAnyOperationsAborted);
    EXPECT_STREQ(L"Deleting", op.lpszProgressTitle);
    EXPECT_EQ(from->get(), op.pFrom) << "the caller holds the strings while the shell runs";
}

}  // namespace
