// The property sets of a compound document (.doc, .xls, .ppt) as the compound-document natives use
// them: one open file with its single-writer lock, and one set of it (summary information or the
// user-defined properties) copied to and from a java.util.Properties.
//
// The sets are read and written through the project's property-set codec (PropertySetStorage.h).
// Every failing storage call throws HResultException with its HRESULT; a set that is only read
// and does not exist, or holds no property, throws HResultException(S_FALSE).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <deque>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "PropertiesWrapper.h"

namespace lumivale {

// Root storage modes of the natives: readers share the file with one writer, which keeps other
// writers out (single-writer, many-readers).
const DWORD PropertyFileReadMode = STGM_DIRECT_SWMR | STGM_SHARE_DENY_NONE | STGM_READ;         // 0x00400040
const DWORD PropertyFileWriteMode = STGM_DIRECT_SWMR | STGM_SHARE_DENY_WRITE | STGM_READWRITE;  // 0x00400022

// How long a writer waits for the single-writer lock.
const DWORD WriteAccessTimeoutMs = 5000;

// Summary-information ids by the names the Java application uses ("PIDSI_TITLE"...); any other
// id is "(Unknown)", any other name (compared exactly) id 0.
const wchar_t* summaryPropertyName(PROPID id);
PROPID summaryPropertyId(const std::wstring& name);

// One open compound file. Opened for writing, it holds the single-writer lock until destroyed.
class PropertyStorageFile {
public:
    PropertyStorageFile(const wchar_t* path, DWORD mode);
    ~PropertyStorageFile();
    PropertyStorageFile(const PropertyStorageFile&) = delete;
    PropertyStorageFile& operator=(const PropertyStorageFile&) = delete;

    IStorage* Storage() const { return m_storage.Get(); }
    IPropertySetStorage* Sets() const { return m_sets.Get(); }

private:
    // Released in reverse order: the lock, the set storage, the storage.
    ComPtr<IStorage> m_storage;
    ComPtr<IPropertySetStorage> m_sets;
    ComPtr<IDirectWriterLock> m_lock;
};

// Property specifiers together with the names they point at.
class PropertySpecs {
public:
    PropertySpecs() = default;
    PropertySpecs(const PropertySpecs&) = delete;
    PropertySpecs& operator=(const PropertySpecs&) = delete;
    void AddName(const std::wstring& name);
    void AddId(PROPID id);
    ULONG Count() const { return static_cast<ULONG>(m_specs.size()); }
    const PROPSPEC* Get() const { return m_specs.data(); }

private:
    std::deque<std::wstring> m_names;  // stable addresses for the specifiers
    std::vector<PROPSPEC> m_specs;
};

// Values read from a set; cleared when the holder goes.
class PropertyValues {
public:
    explicit PropertyValues(ULONG count);
    ~PropertyValues();
    PropertyValues(const PropertyValues&) = delete;
    PropertyValues& operator=(const PropertyValues&) = delete;
    PROPVARIANT* Get() { return m_values.data(); }

private:
    std::vector<PROPVARIANT> m_values;
};

// One property set of an open file. The file must outlive the set.
class PropertyStorageSet {
public:
    // Read-only, a missing set throws HResultException(S_FALSE); writable, it is created (ANSI,
    // the format id as class id).
    PropertyStorageSet(PropertyStorageFile& file, bool writable, REFFMTID fmtid);

    // Commits the set, then the file's root storage.
    void CommitWithStorage(DWORD flags);
    // The set's code page is 1200 (UTF-16).
    bool IsUnicode();
    // Replaces the set by an empty ANSI one.
    void Recreate();
    ULONG Count();
    // Specifiers (by name, or by id when unnamed) and values of up to `count` properties.
    void ReadAll(PropertySpecs& specs, PropertyValues& values, ULONG count);
    // Rewrites the set as an ANSI set with the same names and values.
    void ConvertToAnsi();

    // The set's string and date-time values into the Java object (dates as "yyyy-mm-ddThh:mm:ss").
    void CopyInto(PropertiesWrapper& properties);
    // Deletes the properties whose Java value is "##DEL##" from the set and from the Java object.
    void DeleteMarked(PropertiesWrapper& properties);
    // Writes every Java string value into the set as an ANSI string, after DeleteMarked.
    void WriteFrom(PropertiesWrapper& properties);
    // Called on the summary set: the summary values named by the mapping's keys go into `target`
    // under the names that are the mapping's values.
    void CopySummaryTo(PropertyStorageSet& target, PropertiesWrapper& mapping);

private:
    ComPtr<IPropertyStorage> Create(DWORD mode);
    void WriteAll(const PropertySpecs& specs, const PROPVARIANT* values);

    PropertyStorageFile& m_file;
    ComPtr<IPropertyStorage> m_set;
    FMTID m_fmtid;
};

}  // namespace lumivale
