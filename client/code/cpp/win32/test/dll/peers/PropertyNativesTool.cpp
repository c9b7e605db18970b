// The compound-document natives run on one document through the hand-made JNIEnv, for the
// round trips with LibreOffice, gsf and olefile (property_natives_peers.py) and for tests that need
// a process of their own (the logger reads its settings when a process starts).
//   get-user <document> <out> [check | check-unopenable]
//   get-summary <document> <out>
//   set-user <document> <in> <out>
//   copy-summary <document> <in> <out>
// <in> holds the Java Properties to pass, <out> receives "hr<TAB>0x<HRESULT>" and then the Java
// Properties after the call, one "name<TAB>value" a line, both UTF-8. "check-unopenable" reads with
// the straggler check while every open of the check fails as if another program held the file.
// The exit code is 0 unless the kit saw a fault in how the natives used the JNIEnv.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DocfileProperties.h"
#include "JniKit.h"
#include "Win32Impl.h"

extern "C" {
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(getCompoundDocumentUserProperties)(JNIEnv*, jobject, jstring, jobject, jboolean);
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(getCompoundDocumentSummaryProperties)(JNIEnv*, jobject, jstring, jobject);
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(setCompoundDocumentUserProperties)(JNIEnv*, jobject, jstring, jobject);
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(copySummaryPropertiesToUserProperties)(JNIEnv*, jobject, jstring, jobject);
}

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

std::string Utf8(const std::wstring& s)
{
    if (s.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& s)
{
    if (s.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

Entries ReadEntries(const std::wstring& path)
{
    Entries entries;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return entries;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            entries.emplace_back(Wide(line.substr(0, tab)), Wide(line.substr(tab + 1)));
        start = end + 1;
    }
    return entries;
}

bool WriteResult(const std::wstring& path, jint hr, const Entries& entries)
{
    char head[32];
    std::snprintf(head, sizeof head, "hr\t0x%08lx\n", static_cast<unsigned long>(hr));
    std::string text = head;
    for (const auto& e : entries)
        text += Utf8(e.first) + "\t" + Utf8(e.second) + "\n";
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f)
        return false;
    std::fwrite(text.data(), 1, text.size(), f);
    return std::fclose(f) == 0;
}

HRESULT WINAPI OpenHeldElsewhere(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** storage)
{
    *storage = nullptr;
    return STG_E_LOCKVIOLATION;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 3 ? argv[1] : L"";
    const bool withInput = mode == L"set-user" || mode == L"copy-summary";
    if (mode.empty() || argc < (withInput ? 5 : 4))
        return 2;
    jnikit::Kit kit;
    jnikit::Object* properties = kit.NewProperties(withInput ? ReadEntries(argv[3]) : Entries());
    const jstring document = kit.String(argv[2]);
    const jobject javaProperties = kit.Ref(properties);
    jint hr;
    if (mode == L"get-user") {
        const std::wstring check = argc > 4 ? argv[4] : L"";
        if (check == L"check-unopenable")
            lumivale::UnhookedStgOpenStorage = &OpenHeldElsewhere;
        hr = kit.Call(WIN32IMPL_NATIVE(getCompoundDocumentUserProperties), document, javaProperties,
                      jboolean(check.empty() ? JNI_FALSE : JNI_TRUE));
    } else if (mode == L"get-summary") {
        hr = kit.Call(WIN32IMPL_NATIVE(getCompoundDocumentSummaryProperties), document, javaProperties);
    } else if (mode == L"set-user") {
        hr = kit.Call(WIN32IMPL_NATIVE(setCompoundDocumentUserProperties), document, javaProperties);
    } else if (mode == L"copy-summary") {
        hr = kit.Call(WIN32IMPL_NATIVE(copySummaryPropertiesToUserProperties), document, javaProperties);
    } else {
        return 2;
    }
    if (!WriteResult(argv[withInput ? 4 : 3], hr, properties->properties))
        return 3;
    return ::testing::UnitTest::GetInstance()->Failed() ? 4 : 0;
}
