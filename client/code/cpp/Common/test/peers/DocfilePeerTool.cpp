// Our side of the compound-document round trips with LibreOffice, gsf and olefile
// (see docfile_peers.py). Text files are UTF-8, one property a line.
//   dump <document> <out>   every user-defined name with its value: "name<TAB>S<TAB>text",
//                           "name<TAB>D<TAB>yyyy-mm-ddThh:mm:ss.ffffff" or "name<TAB>X" (another
//                           type), then the summary last author as "7<TAB>S<TAB>text"
//   write <document>        the changes the peers check afterwards (see docfile_peers.py)
//   check <document> <out>  runs the straggler check on the closed file, then dumps as above
//                           behind a first line "hr<TAB><result>"
#include <windows.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <string>

#include "DocfileProperties.h"
#include "StragglerDetector.h"

using namespace lumivale;

namespace {

std::string Utf8(const std::wstring& s)
{
    if (s.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Describe(const IProperties& bag, const std::wstring& name)
{
    try {
        if (const auto text = bag.GetProperty(name))
            return "S\t" + Utf8(*text);
    } catch (const std::runtime_error&) {
    }
    try {
        const boost::posix_time::ptime t = bag.GetDateTimeProperty(name);
        if (!t.is_not_a_date_time())
            return "D\t" + boost::posix_time::to_iso_extended_string(t);
    } catch (const std::runtime_error&) {
    }
    return "X";
}

int Dump(const std::wstring& path, const std::wstring& out, std::string text = std::string())
{
    const DocfileProperties bag(path, true);
    const auto names = bag.GetPropertyNames();
    for (const std::wstring& name : *names)
        text += Utf8(name) + "\t" + Describe(bag, name) + "\n";
    text += "7\t" + Describe(bag, L"7") + "\n";
    text += "12\t" + Describe(bag, L"12") + "\n";
    FILE* f = _wfopen(out.c_str(), L"wb");
    if (!f)
        return 3;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return 0;
}

int Write(const std::wstring& path)
{
    DocfileProperties bag(path, false);
    bag.SetProperty(L"Lumivale VersionId", L"v-\u00e9\u20ac");
    bag.SetProperty(L"Gr\u00f6\u00dfe", L"Neu \u00dc");
    bag.RemoveProperty(L"Lumivale DocumentId");
    bag.SetDateTimeProperty(L"vantor_save", boost::posix_time::time_from_string("2006-03-04 05:06:07.089"));
    bag.SetProperty(L"7", L"Zo\u00eb");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    CoInitialize(nullptr);
    try {
        const std::wstring mode = argc > 2 ? argv[1] : L"";
        if (mode == L"dump" && argc == 4)
            return Dump(argv[2], argv[3]);
        if (mode == L"write" && argc == 3)
            return Write(argv[2]);
        if (mode == L"check" && argc == 4) {
            const HRESULT hr = CheckStraggler(argv[2], nullptr, nullptr);
            return Dump(argv[2], argv[3], "hr\t" + std::to_string(static_cast<long>(hr)) + "\n");
        }
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
