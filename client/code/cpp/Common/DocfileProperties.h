// The property bag over the document properties of a compound file (.doc, .xls, .ppt), without
// Office: names made only of ASCII digits address the summary set ("7" is summary id 8, the last
// author; "12" id 13, the last save time; "13".."15" the page, word and character counts), every
// other name a property of the user-defined set. Nothing is cached: each operation opens the set
// it needs through the project's property-set codec (PropertySetStorage.h), uses it, commits what
// it changed and releases it; inside a batch (IPropertyBatch) the sets stay open and everything is
// written in one go by CommitBatch.
//
// Values: strings are stored as VT_LPSTR in the ANSI code page (new sets are created with
// PROPSETFLAG_ANSI and the format id as class id); VT_LPSTR reads back through the ANSI code page
// and VT_I4 as its decimal text. Date-times are VT_FILETIME with their calendar fields unchanged
// (no time-zone conversion), stored to the millisecond.
//
// Errors are std::runtime_error with the texts "Couldn't open storage file: '<path>' HRESULT: <n>",
// "Couldn't open property set <n>", "Couldn't create property set <n>" (n a signed decimal
// HRESULT), "<name> is not a string property", "<name> is not a datetime property", and the failed
// check texts of the writes; a bag opened read-only fails writes and removals with
// "Couldn't open property set -2147287035" (STG_E_ACCESSDENIED).
#pragma once

#include <objbase.h>

#include <string>

#include "ComPtr.h"
#include "IProperties.h"
#include "UniqueResource.h"

namespace lumivale {

// Opens compound files by path for the whole process. It starts as the system's StgOpenStorage;
// the file hooks point it at their pass-through while they are installed, so the system's own
// metadata reads and writes are never reported as opens or saves.
using StgOpenStorageFunction = HRESULT(WINAPI*)(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**);
extern StgOpenStorageFunction UnhookedStgOpenStorage;

// Root storage modes: read-only shares the file with every reader and writer; read-write holds it
// exclusively until the bag is destroyed.
const DWORD DocfileReadOnlyMode = STGM_READ | STGM_SHARE_DENY_NONE | STGM_DIRECT_SWMR;  // 0x00400040
const DWORD DocfileReadWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;              // 0x00000012

class DocfileProperties : public IProperties, public IPropertyBatch {
public:
    // Opens the file through UnhookedStgOpenStorage.
    DocfileProperties(const std::wstring& path, bool readOnly);
    // Holds the storage; the file closes when the last reference goes.
    explicit DocfileProperties(ComPtr<IStorage> storage);
    DocfileProperties(IStorage*) = delete;  // say whether the reference is taken over or shared

    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override;
    void SetProperty(const std::wstring& name, const std::wstring& value) override;
    boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const override;
    void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) override;
    void RemoveProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) const override;
    // The user-defined set's names in its order. Names made only of digits are left out: they
    // would read back from the summary set.
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override;

    void BeginBatch() override;
    void CommitBatch() override;
    void AbandonBatch() noexcept override;

    IStorage* GetStorage() const { return m_storage.Get(); }

private:
    struct Set;
    ComPtr<IPropertyStorage> OpenSet(REFFMTID fmtid, bool readOnly) const;
    UniquePropVariant Read(const std::wstring& name) const;
    void Write(const std::wstring& name, const PROPVARIANT& value);
    void Finish(IPropertyStorage* properties);

    ComPtr<IStorage> m_storage;
    bool m_batching = false;
    // The sets held open for writing during a batch: user-defined and summary.
    mutable ComPtr<IPropertyStorage> m_batchSets[2];
};

// The file's last save time (summary "12") as a FILETIME; the zero FILETIME when the file cannot
// be read, the property is missing or of another type (callers read zero as "now").
FILETIME GetLastSaveFileTime(const std::wstring& path);

}  // namespace lumivale
