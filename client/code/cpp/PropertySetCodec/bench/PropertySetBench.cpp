// Property sets of 200,000 named properties beside sets of 20, the way a hostile or merely odd
// document would bring them to every storage open:
//   codec:   parse the document-summary stream, change one value, write the stream back
//   storage: open the user-defined set of a compound file, list it, read every property by name,
//            change one value and commit
// Prints the time of each and the time per property; the large set should cost about as much per
// property as the small one. "--short" runs one pass of each, for the test command. Fails only
// when something does not work, never on a figure.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "PropertySetStorage.h"
#include "PropertySetStream.h"
#include "TestSupport.h"

using namespace lumivale;
using propset::Bytes;

namespace {

const uint16_t Ansi = 1252;

// An empty document-summary section, then a user-defined section of `count` named texts.
Bytes DocSummaryStream(unsigned count)
{
    propset::PropertySetStream stream;
    stream.sections.push_back(propset::Section(propset::FmtidDocSummaryInformation, Ansi));
    propset::Section user(propset::FmtidUserDefinedProperties, Ansi);
    for (unsigned i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        user.SetName(i + 2, "Lumivale Property " + n);
        user.Set(i + 2, propset::MakeCodePageString(propset::TypeLpstr, "value " + n, Ansi));
    }
    stream.sections.push_back(user);
    return propset::WriteStream(stream);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Codec(const Bytes& bytes, unsigned count)
{
    propset::PropertySetStream stream = propset::ParseStream(bytes.data(), bytes.size());
    propset::Section* user = stream.FindSection(propset::FmtidUserDefinedProperties);
    if (!user || user->Properties().size() != count + 1)
        return false;
    user->Set(count + 1, propset::MakeCodePageString(propset::TypeLpstr, "changed", Ansi));
    return propset::WriteStream(stream).size() > bytes.size() - 16;
}

bool Storage(const std::wstring& path, unsigned count)
{
    ComPtr<IStorage> root;
    ComPtr<IPropertySetStorage> sets;
    ComPtr<IPropertyStorage> props;
    if (FAILED(::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.Put())) ||
        FAILED(OpenPropertySetStorage(root.Get(), sets.Put())) ||
        FAILED(sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, props.Put())))
        return false;
    ComPtr<IEnumSTATPROPSTG> listing;
    if (FAILED(props->Enum(listing.Put())))
        return false;
    std::vector<std::wstring> names;
    STATPROPSTG entry;
    while (listing->Next(1, &entry, nullptr) == S_OK) {
        if (entry.lpwstrName)
            names.push_back(entry.lpwstrName);
        ::CoTaskMemFree(entry.lpwstrName);
    }
    if (names.size() != count)
        return false;
    std::vector<PROPSPEC> specs(count);
    for (unsigned i = 0; i < count; ++i) {
        specs[i].ulKind = PRSPEC_LPWSTR;
        specs[i].lpwstr = &names[i][0];
    }
    std::vector<PROPVARIANT> values(count);
    if (props->ReadMultiple(count, specs.data(), values.data()) != S_OK)
        return false;
    bool allRead = true;
    for (PROPVARIANT& v : values) {
        allRead = allRead && v.vt == VT_LPSTR;
        ::PropVariantClear(&v);
    }
    PROPVARIANT changed;
    ::PropVariantInit(&changed);
    changed.vt = VT_LPSTR;
    changed.pszVal = const_cast<char*>("changed");
    return allRead && props->WriteMultiple(1, &specs.back(), &changed, 2) == S_OK &&
           props->Commit(STGC_DEFAULT) == S_OK;
}

bool MakeDocfile(const std::wstring& path, const Bytes& stream)
{
    ComPtr<IStorage> root;
    ComPtr<IStream> s;
    ULONG done = 0;
    return SUCCEEDED(::StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                        root.Put())) &&
           SUCCEEDED(root->CreateStream(L"\005DocumentSummaryInformation",
                                        STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put())) &&
           SUCCEEDED(s->Write(stream.data(), static_cast<ULONG>(stream.size()), &done)) && done == stream.size();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int passes = quick ? 1 : 5;
    ::CoInitialize(nullptr);
    testsupport::TempFolder folder(L"propset-bench");
    bool ok = true;
    std::printf("%-8s %10s %10s %12s %14s\n", "row", "properties", "bytes", "seconds", "us/property");
    for (const unsigned count : {20u, 200000u}) {
        const Bytes bytes = DocSummaryStream(count);
        const std::wstring path = folder / (L"set" + std::to_wstring(count) + L".doc");
        ok = ok && MakeDocfile(path, bytes);
        const char* rows[] = {"codec", "storage"};
        for (int row = 0; row < 2 && ok; ++row) {
            // The small set is timed over as many passes as make up the same number of properties.
            const int repeat = passes * (count == 20 ? 1000 : 1);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < repeat && ok; ++i)
                ok = row == 0 ? Codec(bytes, count) : Storage(path, count);
            const double seconds = Since(start) / repeat;
            std::printf("%-8s %10u %10u %12.6f %14.3f\n", rows[row], count, static_cast<unsigned>(bytes.size()),
                        seconds, seconds * 1e6 / count);
        }
    }
    ::CoUninitialize();
    if (!ok)
        std::printf("a pass failed\n");
    return ok ? 0 : 1;
}
