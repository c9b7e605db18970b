// win32.dll as the Java application meets it: loaded by name from beside the test program, its
// natives found by their plain JNI export names.
#pragma once

#include <windows.h>

#include <jni.h>

#include <gtest/gtest.h>

#include <string>

namespace win32test {

constexpr const char* kNativePrefix = "Java_com_lumivale_infrastructure_os_windows_Win32Impl_";

class Win32Dll {
public:
    static Win32Dll& Instance()
    {
        static Win32Dll dll;
        return dll;
    }
    HMODULE Module() const { return m_module; }

    // The native of that Java method name; null (and a failed test) when it is not exported.
    template <class Fn>
    Fn Native(const char* method) const
    {
        FARPROC p = m_module ? ::GetProcAddress(m_module, (std::string(kNativePrefix) + method).c_str()) : nullptr;
        EXPECT_NE(nullptr, p) << "win32.dll does not export the native " << method;
        return reinterpret_cast<Fn>(p);
    }

private:
    Win32Dll()
    {
        wchar_t path[MAX_PATH];
        const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path, n);
        dir.resize(dir.find_last_of(L'\\') + 1);
        m_module = ::LoadLibraryW((dir + L"win32.dll").c_str());
    }
    HMODULE m_module = nullptr;
};

}  // namespace win32test

// NATIVE(SetEvent, jint, jint) gives the native as a function pointer with the parameters after
// the env and the Win32Impl object.
#define NATIVE(name, R, ...) \
    (::win32test::Win32Dll::Instance().Native<R(JNICALL*)(JNIEnv*, jobject, ##__VA_ARGS__)>(#name))
