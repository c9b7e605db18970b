/*
 * Translates between the fields of Java objects and shell structures or GUIDs. Each converter
 * reaches the fields by name and type through JavaObjectFields, so both must match the Java class.
 * Structures meant for the shell are zeroed before they are filled. The tray icon data holds its
 * text itself, while a file operation only points at strings kept by the caller's holders.
 */
#include "StructureConverters.h"

#include <algorithm>
#include <cstring>

#include "NativeBoundary.h"

namespace lumivale {

#ifndef _WIN64
// Checked in 32-bit builds only, since wider handles change both sizes on 64-bit Windows.
static_assert(NotifyIconDataSize == 936, "the tray icon data the shell of the day expects");
static_assert(sizeof(SHFILEINFOW) == 692, "the file information structure of the shell");
#endif

// Copies a char[] field as NUL-terminated text into a fixed field of `capacity` characters; a
// null array leaves the text empty, a longer one is cut.
static void CopyTextField(const JavaObjectFields& fields, const char* name, wchar_t* target, size_t capacity)
{
    JNIEnv* env = fields.env();
    // Zeroing comes first: it is the whole result for a null array and provides the terminator
    // after a copied one.
    std::fill(target, target + capacity, L'\0');
    JavaLocalRef<jobject> array = fields.GetObject(name, "[C");
    if (!array)
        return;
    const auto chars = static_cast<jcharArray>(array.get());
    // One place stays free for the NUL: with a capacity of 128, an array of 200 characters is cut
    // to 127.
    const size_t count = std::min<size_t>(capacity - 1, static_cast<size_t>(env->GetArrayLength(chars)));
    env->GetCharArrayRegion(chars, 0, static_cast<jsize>(count), reinterpret_cast<jchar*>(target));
    ThrowIfJavaException(env);
}

void toNotifyIconData(JNIEnv* env, jobject data, NOTIFYICONDATAW& nid)
{
    JavaObjectFields fields(env, data, "data");
    std::memset(&nid, 0, sizeof nid);
    // Tells the shell which layout of the structure it is given; sizeof would announce whatever
    // the SDK headers declare.
    nid.cbSize = NotifyIconDataSize;
    nid.hWnd = ToHandle<HWND>(fields.Get<jint>("hWnd"));
    nid.uID = static_cast<UINT>(fields.Get<jint>("uID"));
    nid.uFlags = static_cast<UINT>(fields.Get<jint>("uFlags"));
    nid.uCallbackMessage = static_cast<UINT>(fields.Get<jint>("uCallbackMessage"));
    nid.hIcon = ToHandle<HICON>(fields.Get<jint>("hIcon"));
    CopyTextField(fields, "szTip", nid.szTip, ARRAYSIZE(nid.szTip));
    nid.dwState = static_cast<DWORD>(fields.Get<jint>("dwState"));
    nid.dwStateMask = static_cast<DWORD>(fields.Get<jint>("dwStateMask"));
    CopyTextField(fields, "szInfo", nid.szInfo, ARRAYSIZE(nid.szInfo));
    // One slot of the structure: the later field wins.
    nid.uTimeout = static_cast<UINT>(fields.Get<jint>("uTimeout"));
    nid.uVersion = static_cast<UINT>(fields.Get<jint>("uVersion"));
    CopyTextField(fields, "szInfoTitle", nid.szInfoTitle, ARRAYSIZE(nid.szInfoTitle));
    nid.dwInfoFlags = static_cast<DWORD>(fields.Get<jint>("dwInfoFlags"));
}

void setGuidFields(JNIEnv* env, jobject guid, const GUID& value)
{
    JavaObjectFields fields(env, guid, "guid");
    // The bits are kept, not the sign: a Data1 of 0xFFFFFFFF is -1 in Java.
    fields.Set<jint>("Data1", static_cast<jint>(value.Data1));
    // Unsigned 16-bit values: 0xFFFF is 65535 in Java, not -1.
    fields.Set<jint>("Data2", static_cast<jint>(static_cast<unsigned>(value.Data2)));
    fields.Set<jint>("Data3", static_cast<jint>(static_cast<unsigned>(value.Data3)));
    fields.setByteArrayField("Data4", value.Data4, sizeof value.Data4);
}

void setShFileInfoFields(JNIEnv* env, jobject fileInfo, const SHFILEINFOW& info)
{
    JavaObjectFields fields(env, fileInfo, "fileInfo");
    // Passes the handle itself, not a copy of the icon. HandOverFileInfo gives up its hold only
    // after this function returns, so a throw here still gets the icon destroyed.
    fields.Set<jint>("hIcon", FromHandle(info.hIcon));
    fields.Set<jint>("iIcon", static_cast<jint>(info.iIcon));
    fields.Set<jint>("dwAttributes", static_cast<jint>(info.dwAttributes));
    // The length is in bytes, not characters: 260 characters of two bytes make 520.
    fields.setCharArrayField("szDisplayName", info.szDisplayName, sizeof info.szDisplayName);
    fields.setCharArrayField("szTypeName", info.szTypeName, sizeof info.szTypeName);
}

static std::unique_ptr<JavaStringChars> StringField(const JavaObjectFields& fields, const char* name)
{
    JavaLocalRef<jobject> text = fields.GetObject(name, "Ljava/lang/String;");
    // Kept on the heap, so the holder stays at its address while ownership passes to the caller.
    return std::make_unique<JavaStringChars>(fields.env(), static_cast<jstring>(text.get()));
}

void toShFileOpStruct(JNIEnv* env, jobject fileOperation, SHFILEOPSTRUCTW& op, std::unique_ptr<JavaStringChars>& from,
                      std::unique_ptr<JavaStringChars>& to, std::unique_ptr<JavaStringChars>& title)
{
    JavaObjectFields fields(env, fileOperation, "fileOperation");
    std::memset(&op, 0, sizeof op);
    op.hwnd = ToHandle<HWND>(fields.Get<jint>("hWnd"));
    op.wFunc = static_cast<UINT>(fields.Get<jint>("wFunc"));
    from = StringField(fields, "pFrom");
    // Points into the holder, so the caller must keep `from`, `to` and `title` alive until the
    // shell call has returned.
    op.pFrom = from->get();
    to = StringField(fields, "pTo");
    op.pTo = to->get();
    // Read as a Java short because FILEOP_FLAGS is 16 bits wide.
    op.fFlags = static_cast<FILEOP_FLAGS>(fields.Get<jshort>("fFlags"));
    op.fAnyOperationsAborted = fields.Get<jboolean>("fAnyOperationsAborted") ? TRUE : FALSE;
    op.hNameMappings = ToHandle<LPVOID>(fields.Get<jint>("hNameMappings"));
    title = StringField(fields, "lpszProgressTitle");
    op.lpszProgressTitle = title->get();
}

}  // namespace lumivale
