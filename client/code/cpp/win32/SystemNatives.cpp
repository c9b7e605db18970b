// Texts of Windows error messages and the version numbers of executable files.
#include <memory>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "UniqueResource.h"
#include "VersionInfoReader.h"
#include "Win32Impl.h"

using namespace lumivale;

extern "C" {

// %1 is the caller's insert and every further insert an empty string. The array covers every
// insert number a message can name (%1 to %99), so no message reads past it.
JNIEXPORT jstring JNICALL WIN32IMPL_NATIVE(getSystemMessage)(JNIEnv* env, jobject, jint messageId, jstring insert)
{
    return JNI_BOUNDARY(env, jstring(nullptr), [&] {
        JavaStringChars text(env, insert);
        DWORD_PTR inserts[99];
        for (DWORD_PTR& slot : inserts)
            slot = reinterpret_cast<DWORD_PTR>(L"");
        if (text.get())
            inserts[0] = reinterpret_cast<DWORD_PTR>(text.get());

        wchar_t* message = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
            static_cast<DWORD>(messageId), 0, reinterpret_cast<LPWSTR>(&message), 0, reinterpret_cast<va_list*>(inserts));
        UniqueLocal messageOwner(message);
        if (length > 0 && message)
            return NewJavaString(env, message, length);
        return NewJavaString(env, L"Unknown error (couldn't find a system message for it).");
    });
}

// An array that is null or empty does not receive its number.
JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(getFileVersionNumber)(JNIEnv* env, jobject, jstring fileName, jintArray major,
                                                                  jintArray minor, jintArray patch, jintArray build)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        std::unique_ptr<VersionInfoReader> reader;
        {
            JavaStringChars name(env, fileName);
            try {
                reader = std::make_unique<VersionInfoReader>(name.get());
            } catch (HRESULT) {
                return jboolean(JNI_FALSE);
            }
        }
        JavaIntArrayElements b(env, build), p(env, patch), mi(env, minor), ma(env, major);
        auto first = [](const JavaIntArrayElements& e) {
            return e.length() > 0 ? reinterpret_cast<DWORD*>(e.get()) : nullptr;
        };
        return reader->GetVersionNumbers(first(ma), first(mi), first(p), first(b)) ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

}  // extern "C"
