// Tray icon, UUIDs, special folders, file information and file operations of the shell.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <rpc.h>

#include <algorithm>
#include <memory>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "StructureConverters.h"
#include "UniqueResource.h"
#include "Win32Impl.h"

using namespace lumivale;

namespace {

// The Default User profile, for folders that do not depend on who asks.
const HANDLE DefaultUserToken = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Copies the file information into Java; an icon the Java side never receives is destroyed.
void HandOverFileInfo(JNIEnv* env, jobject fileInfo, const SHFILEINFOW& info)
{
    UniqueIcon icon(info.hIcon);
    setShFileInfoFields(env, fileInfo, info);
    icon.release();
}

}  // namespace

extern "C" {

// A null structure would be read by the shell at address 0, so it is answered with FALSE.
JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(ShellNotifyIcon)(JNIEnv* env, jobject, jint message, jobject data)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        if (!data) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return jboolean(JNI_FALSE);
        }
        NOTIFYICONDATAW nid;
        toNotifyIconData(env, data, nid);
        return ::Shell_NotifyIconW(static_cast<DWORD>(message), &nid) ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(UuidCreate)(JNIEnv* env, jobject, jobject guid)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        UUID uuid{};
        const RPC_STATUS status = ::UuidCreate(&uuid);
        setGuidFields(env, guid, uuid);
        return static_cast<jint>(status);
    });
}

JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(GetSpecialFolderInfo)(JNIEnv* env, jobject, jint folder, jobject fileInfo)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        if (!fileInfo)
            ThrowNullArgument(env, "fileInfo");
        LPITEMIDLIST items = nullptr;
        if (FAILED(::SHGetFolderLocation(nullptr, folder, DefaultUserToken, 0, &items)))
            return jboolean(JNI_FALSE);
        UniqueCoTaskMem itemsOwner(items);
        SHFILEINFOW info{};
        const DWORD_PTR found = ::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(items), 0, &info, sizeof info,
                                                 SHGFI_PIDL | SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_SMALLICON);
        HandOverFileInfo(env, fileInfo, info);
        return found != 0 ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jstring JNICALL WIN32IMPL_NATIVE(getSpecialFolderPath)(JNIEnv* env, jobject, jint folder)
{
    return JNI_BOUNDARY(env, jstring(nullptr), [&]() -> jstring {
        wchar_t path[MAX_PATH] = {};
        if (FAILED(::SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path)))
            return nullptr;
        return NewJavaString(env, path, wcsnlen(path, MAX_PATH));
    });
}

// The native structure is always the whole SHFILEINFOW: a larger size from the caller is cut
// to it, and SHGFI_PIDL is refused because the path is a Java string, not an item id list.
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SHGetFileInfo)(JNIEnv* env, jobject, jstring path, jint fileAttributes,
                                                       jobject fileInfo, jint infoSize, jint flags)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        if (flags & SHGFI_PIDL)
            throw IllegalArgumentException(env, "'flags' can't hold SHGFI_PIDL: 'path' is a file name");
        if (!fileInfo)
            ThrowNullArgument(env, "fileInfo");
        JavaStringChars name(env, path);
        SHFILEINFOW info{};
        const UINT size = std::min<UINT>(static_cast<UINT>(infoSize), sizeof info);
        const DWORD_PTR result =
            ::SHGetFileInfoW(name.get(), static_cast<DWORD>(fileAttributes), &info, size, static_cast<UINT>(flags));
        HandOverFileInfo(env, fileInfo, info);
        return static_cast<jint>(result);
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SHFileOperation)(JNIEnv* env, jobject, jobject fileOperation)
{
    return JNI_BOUNDARY(env, jint(-1), [&] {
        if (!fileOperation)
            return jint(-1);
        SHFILEOPSTRUCTW op;
        std::unique_ptr<JavaStringChars> from, to, title;
        toShFileOpStruct(env, fileOperation, op, from, to, title);
        return static_cast<jint>(::SHFileOperationW(&op));
    });
}

}  // extern "C"
