// Our side of the settings-file round trip with the Java platform (see PropertiesPeer.java).
//   dump <file> <out>     loads with PropertiesFile and writes the map in the peer's format
//   resave <in> <out>     loads and saves with PropertiesFile
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PropertiesFile.h"
#include "TestSupport.h"

using lumivale::PropertiesException;
using lumivale::PropertiesFile;

static std::string Hex(const std::wstring& s)
{
    std::string out;
    char buf[8];
    for (wchar_t c : s) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c) & 0xFFFF);
        out += buf;
    }
    return out;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    try {
        PropertiesFile file;
        file.Load(argv[2]);
        if (std::wstring(argv[1]) == L"resave") {
            file.Save(argv[3], L"written by the native side");
            return 0;
        }
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < file.Count(); ++i)
            entries.emplace_back(Hex(file.Entry(i).first), Hex(file.Entry(i).second));
        std::sort(entries.begin(), entries.end());
        std::string text;
        for (const auto& e : entries)
            text += e.first + "=" + e.second + "\n";
        return testsupport::WriteBytes(argv[3], text) ? 0 : 1;
    } catch (const PropertiesException& e) {
        std::fwprintf(stderr, L"PropertiesException: %ls\n", e.Text());
        return 1;
    }
}
