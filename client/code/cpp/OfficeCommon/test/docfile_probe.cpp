// Windows side of the reader's oracle test (driven by docfile_fixtures.py).
//   docfile_probe probe <list file>     one path a line in; "path<TAB>answer" out, where the
//                                       answer is yes, no, nodoc, openfail or throw:<text>
//   docfile_probe write-ole32 <folder>  writes documents through the system's structured
//                                       storage and property-set functions
#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ComPtr.h"
#include "docfile.h"

using namespace lumivale;

namespace {

std::string Answer(const std::wstring& path)
{
    // The signature is checked first, so a file of another format answers "nodoc" and "openfail"
    // is left for files that pass the check but cannot be opened.
    if (!isDocfile(path.c_str()))
        return "nodoc";
    Docfile* document = nullptr;
    try {
        openDocumentReadOnly(path.c_str(), &document);
    } catch (const CorruptFileException&) {
        // Nothing is closed on this path, as the open did not complete. Only CorruptFileException
        // becomes an answer here; other exceptions leave the function.
        return "openfail";
    }
    std::string answer;
    try {
        answer = doesCustomPropExist(document, L"Lumivale ExtendedVersionId") ? "yes" : "no";
    } catch (const DocfileException& e) {
        // The exception is turned into text here so that control still reaches closeDocument
        // below, as it does after yes or no.
        answer = std::string("throw:") + e.what();
    }
    closeDocument(document);
    return answer;
}

int Probe(const char* listFile)
{
    std::ifstream list(listFile);
    std::string line;
    while (std::getline(list, line)) {
        // A carriage return left by CRLF line ends would otherwise become part of the path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            std::printf("%s\t%s\n", line.c_str(), Answer(Widen(line)).c_str());
    }
    // Bad documents do not change the exit code; their outcome is in the printed answers.
    return 0;
}

// One document: a stream standing in for the content, and a user-defined property set with the
// given names (one section, as the system's property-set functions write it).
HRESULT WriteDocument(const std::wstring& path, bool unicode, bool tracked)
{
    ComPtr<IStorage> storage;
    HRESULT hr = ::StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                    storage.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IStream> content;
    // Elements inside a compound file have to be opened for exclusive sharing, whatever the mode
    // of the storage around them.
    hr = storage->CreateStream(L"WordDocument", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                               content.Put());
    if (FAILED(hr))
        return hr;
    const char text[] = "content";
    content->Write(text, sizeof text, nullptr);

    ComPtr<IPropertySetStorage> sets;
    if (FAILED(hr = storage.As(sets)))
        return hr;
    ComPtr<IPropertyStorage> props;
    // The flag decides how the set stores its strings: Unicode by default, or in an ANSI code
    // page.
    hr = sets->Create(FMTID_UserDefinedProperties, nullptr, unicode ? PROPSETFLAG_DEFAULT : PROPSETFLAG_ANSI,
                      STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, props.Put());
    if (FAILED(hr))
        return hr;
    // These are writable arrays because PROPSPEC and PROPVARIANT take non-const string pointers.
    wchar_t tracking[] = L"Lumivale ExtendedVersionId";
    wchar_t other[] = L"Project";
    PROPSPEC specs[2] = {};
    PROPVARIANT values[2] = {};
    specs[0].ulKind = specs[1].ulKind = PRSPEC_LPWSTR;
    // "Project" comes first so that a count of 1 writes it alone and leaves the document
    // untracked; a count of 2 adds the tracking name.
    specs[0].lpwstr = other;
    specs[1].lpwstr = tracking;
    wchar_t value[] = L"AAAAAAAAAAAAAAAAAAAAAA";
    values[0].vt = values[1].vt = VT_LPWSTR;
    values[0].pwszVal = values[1].pwszVal = value;
    // The last argument is the lowest id that may be given to a new name. It is 2 because ids 0
    // and 1 are reserved for the dictionary and the code page.
    hr = props->WriteMultiple(tracked ? 2 : 1, specs, values, 2);
    if (FAILED(hr))
        return hr;
    return props->Commit(STGC_DEFAULT);
}

int WriteOle32(const char* folder)
{
    ::CoInitialize(nullptr);
    struct File { const wchar_t* name; bool unicode; bool tracked; };
    const File files[] = {
        {L"ole32-1200-tracked.doc", true, true},
        {L"ole32-1200-untracked.xls", true, false},
        {L"ole32-1252-tracked.ppt", false, true},
        {L"ole32-1252-untracked.doc", false, false},
    };
    int failures = 0;
    for (const File& f : files) {
        const std::wstring path = Widen(folder) + L"\\" + f.name;
        const HRESULT hr = WriteDocument(path, f.unicode, f.tracked);
        std::printf("%s: 0x%08lx\n", Narrow(path).c_str(), static_cast<unsigned long>(hr));
        // FAILED yields 1 or 0, so this counts the failed files. The loop continues after a
        // failure, and any failure makes the exit code 1.
        failures += FAILED(hr);
    }
    ::CoUninitialize();
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without buffering, answers already printed reach the reader even if a later file ends the
    // process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A mode given without its operand leaves this empty, so both comparisons fail and the usage
    // text follows with exit code 2.
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "probe")
        return Probe(argv[2]);
    if (mode == "write-ole32")
        return WriteOle32(argv[2]);
    std::fprintf(stderr, "usage: docfile_probe probe <list> | write-ole32 <folder>\n");
    return 2;
}
