/*
 * Moves document properties between the property sets of a compound file and a
 * java.util.Properties object. PropertyStorageFile opens the file, takes the writer lock and
 * supplies the set storage that each PropertyStorageSet opens its set from. Specifiers and values
 * travel as parallel arrays, so entry i of one belongs to entry i of the other. Changes to a set
 * are committed only when the caller runs CommitWithStorage. Check turns failing results into
 * HResultException.
 */
#include "PropertyStorage.h"

#include <algorithm>

#include "CodePageText.h"
#include "PropertyList.h"
#include "PropertySetStorage.h"
#include "UniqueResource.h"

namespace lumivale {
namespace {

const PROPID FirstNewNameId = 4096;  // ids of names new to a set start here
const PROPID FirstReservedId = 0x80000000;
const DWORD SetReadMode = STGM_SHARE_EXCLUSIVE;                   // 0x10
const DWORD SetWriteMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;  // 0x12
const wchar_t DeleteMarker[] = L"##DEL##";

const struct {
    PROPID id;
    const wchar_t* name;
} SummaryNames[] = {
    {PIDSI_TITLE, L"PIDSI_TITLE"},
    {PIDSI_SUBJECT, L"PIDSI_SUBJECT"},
    {PIDSI_AUTHOR, L"PIDSI_AUTHOR"},
    {PIDSI_KEYWORDS, L"PIDSI_KEYWORDS"},
    {PIDSI_COMMENTS, L"PIDSI_COMMENTS"},
    {PIDSI_TEMPLATE, L"PIDSI_TEMPLATE"},
    {PIDSI_LASTAUTHOR, L"PIDSI_LASTAUTHOR"},
    {PIDSI_REVNUMBER, L"PIDSI_REVNUMBER"},
    {PIDSI_EDITTIME, L"PIDSI_EDITTIME"},
    {PIDSI_LASTPRINTED, L"PIDSI_LASTPRINTED"},
    {PIDSI_CREATE_DTM, L"PIDSI_CREATE_DTM"},
    {PIDSI_LASTSAVE_DTM, L"PIDSI_LASTSAVE_DTM"},
    {PIDSI_APPNAME, L"PIDSI_APPNAME"},
};

// Tests only for failure, so S_FALSE passes; ForEachProperty depends on that, because S_FALSE is
// the normal end of its walk.
void Check(HRESULT hr)
{
    if (FAILED(hr))
        throw HResultException(hr);
}

PROPSPEC SpecOfId(PROPID id)
{
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return spec;
}

// The dictionary (0), the code page (1) and the reserved ids (locale, behaviour) describe the set
// itself: they are no properties of the document and are never copied or rewritten.
bool IsDocumentProperty(PROPID id) { return id > PID_CODEPAGE && id < FirstReservedId; }

// Calls visit(entry) for each property of the set until it returns false.
template <class F>
void ForEachProperty(IPropertyStorage* set, F&& visit)
{
    ComPtr<IEnumSTATPROPSTG> entries;
    Check(set->Enum(entries.Put()));
    STATPROPSTG entry;
    HRESULT hr;
    while ((hr = entries->Next(1, &entry, nullptr)) == S_OK) {
        // The enumerator allocates the name for the receiver to free. Owning it before the filter
        // frees it for skipped entries too, and when visit throws; visit must copy a name it wants
        // to keep.
        const UniqueCoTaskMem name(entry.lpwstrName);
        if (IsDocumentProperty(entry.propid) && !visit(entry))
            return;
    }
    Check(hr);
}

std::string ToAnsi(const std::wstring& text)
{
    std::string out;
    if (!FromWide(CP_ACP, text.data(), text.size(), out))
        throw HResultException(HRESULT_FROM_WIN32(::GetLastError()));
    return out;
}

// How many entries of a name list to use: at most what the Java size() reports.
size_t JavaEntryLimit(const std::vector<std::wstring>& names, const PropertiesWrapper& properties)
{
    // A negative size becomes 0 before the cast, which would otherwise make it a huge number. Five
    // names and a size of 3 give 3.
    return std::min(names.size(), static_cast<size_t>(std::max<jint>(properties.Size(), 0)));
}

}  // namespace

const wchar_t* summaryPropertyName(PROPID id)
{
    for (const auto& s : SummaryNames)
        if (s.id == id)
            return s.name;
    return L"(Unknown)";
}

PROPID summaryPropertyId(const std::wstring& name)
{
    for (const auto& s : SummaryNames)
        if (name == s.name)
            return s.id;
    return 0;
}

// ---- PropertyStorageFile ----

PropertyStorageFile::PropertyStorageFile(const wchar_t* path, DWORD mode)
{
    Check(::StgOpenStorage(path, nullptr, mode, nullptr, 0, m_storage.Put()));
    // STGM_READWRITE is 0x2: the write mode 0x00400022 has that bit, the read mode 0x00400040 does
    // not, so readers leave m_lock empty and never wait.
    if (mode & STGM_READWRITE) {
        Check(m_storage.As(m_lock));
        const HRESULT hr = m_lock->WaitForWriteAccess(WriteAccessTimeoutMs);
        // A storage without the lock (Wine answers E_NOTIMPL) still keeps other writers out
        // through its share mode.
        if (hr != E_NOTIMPL)
            Check(hr);
    }
    Check(OpenPropertySetStorage(m_storage.Get(), m_sets.Put()));
}

PropertyStorageFile::~PropertyStorageFile()
{
    // HaveWriteAccess answers S_OK only while the lock is held, so a storage without lock support
    // is not asked to release it. The members still hold the storage here.
    if (m_lock && m_lock->HaveWriteAccess() == S_OK)
        m_lock->ReleaseWriteAccess();
}

// ---- Specifiers and values ----

void PropertySpecs::AddName(const std::wstring& name)
{
    m_names.push_back(name);
    PROPSPEC spec;
    spec.ulKind = PRSPEC_LPWSTR;
    // Points at the stored copy, since the argument may die sooner. A growing deque leaves its
    // elements in place; a growing vector would move them, and with them the characters of short
    // strings.
    spec.lpwstr = const_cast<LPOLESTR>(m_names.back().c_str());
    m_specs.push_back(spec);
}

void PropertySpecs::AddId(PROPID id) { m_specs.push_back(SpecOfId(id)); }

PropertyValues::PropertyValues(ULONG count) : m_values(count)
{
    // Marks every slot as empty, so the destructor can clear the array even if the read that
    // should fill it throws.
    for (PROPVARIANT& v : m_values)
        ::PropVariantInit(&v);
}

PropertyValues::~PropertyValues()
{
    if (!m_values.empty())
        ::FreePropVariantArray(static_cast<ULONG>(m_values.size()), m_values.data());
}

// ---- PropertyStorageSet ----

PropertyStorageSet::PropertyStorageSet(PropertyStorageFile& file, bool writable, REFFMTID fmtid)
    : m_file(file), m_fmtid(fmtid)
{
    const HRESULT hr = file.Sets()->Open(fmtid, writable ? SetWriteMode : SetReadMode, m_set.Put());
    if (hr == STG_E_FILENOTFOUND) {
        // S_FALSE is not a failure code and Check would let it pass, so it is thrown directly.
        if (!writable)
            throw HResultException(S_FALSE);
        m_set = Create(SetWriteMode);
        return;
    }
    Check(hr);
}

ComPtr<IPropertyStorage> PropertyStorageSet::Create(DWORD mode)
{
    ComPtr<IPropertyStorage> set;
    Check(m_file.Sets()->Create(m_fmtid, &m_fmtid, PROPSETFLAG_ANSI, mode, set.Put()));
    return set;
}

void PropertyStorageSet::CommitWithStorage(DWORD flags)
{
    // The set goes first, so that the root's commit takes in what the set has just written.
    Check(m_set->Commit(flags));
    Check(m_file.Storage()->Commit(flags));
}

bool PropertyStorageSet::IsUnicode()
{
    const PROPSPEC spec = SpecOfId(PID_CODEPAGE);
    PropertyValues value(1);
    Check(m_set->ReadMultiple(1, &spec, value.Get()));
    // The code page is held as a signed 16-bit number: 65001 reads as -535, and the cast restores
    // it. Any type but VT_I2 counts as not Unicode.
    return value.Get()->vt == VT_I2 && static_cast<USHORT>(value.Get()->iVal) == 1200;
}

// The new set replaces the old one in the same write (STGM_CREATE), not by deleting the old set
// first: until the set is written, the file keeps what it had.
void PropertyStorageSet::Recreate()
{
    // The set was opened for exclusive use, so it must be released before it can be created again.
    // If Create throws, m_set stays empty.
    m_set.Reset();
    m_set = Create(SetWriteMode | STGM_CREATE);
}

ULONG PropertyStorageSet::Count()
{
    ULONG count = 0;
    ForEachProperty(m_set.Get(), [&](const STATPROPSTG&) {
        ++count;
        return true;
    });
    return count;
}

void PropertyStorageSet::ReadAll(PropertySpecs& specs, PropertyValues& values, ULONG count)
{
    ForEachProperty(m_set.Get(), [&](const STATPROPSTG& entry) {
        // Stops before the specifiers outnumber the value slots; ReadMultiple fills one slot for
        // each specifier and would run past the array.
        if (specs.Count() >= count)
            return false;
        if (entry.lpwstrName)
            specs.AddName(entry.lpwstrName);
        else
            specs.AddId(entry.propid);
        return true;
    });
    if (specs.Count())
        Check(m_set->ReadMultiple(specs.Count(), specs.Get(), values.Get()));
}

void PropertyStorageSet::ConvertToAnsi()
{
    // Everything is read into memory before Recreate lets go of the old set. Named properties are
    // written back by name and get ids from 4096 up, as the new set has no names yet; unnamed ones
    // keep their ids.
    const ULONG count = Count();
    if (count == 0) {
        Recreate();
        return;
    }
    PropertySpecs specs;
    PropertyValues values(count);
    ReadAll(specs, values, count);
    Recreate();
    const HRESULT hr = m_set->WriteMultiple(specs.Count(), specs.Get(), values.Get(), FirstNewNameId);
    if (FAILED(hr)) {
        // A name the ANSI code page cannot hold: drop the new set unwritten, so the file keeps
        // its Unicode set instead of losing every property.
        m_set->Revert();
        throw HResultException(hr);
    }
}

void PropertyStorageSet::WriteAll(const PropertySpecs& specs, const PROPVARIANT* values)
{
    if (specs.Count())
        Check(m_set->WriteMultiple(specs.Count(), specs.Get(), values, FirstNewNameId));
}

void PropertyStorageSet::CopyInto(PropertiesWrapper& properties)
{
    bool any = false;
    ForEachProperty(m_set.Get(), [&](const STATPROPSTG& entry) {
        // Set before the type is looked at: a set holding just a number copies nothing, yet does
        // not count as empty.
        any = true;
        const PROPSPEC spec = SpecOfId(entry.propid);
        PropertyValues value(1);
        Check(m_set->ReadMultiple(1, &spec, value.Get()));
        const PROPVARIANT& v = *value.Get();
        const std::wstring name = entry.lpwstrName ? entry.lpwstrName : summaryPropertyName(entry.propid);
        if (v.vt == VT_LPSTR && v.pszVal) {
            properties.SetPropertyAnsi(name, v.pszVal);
        } else if (v.vt == VT_FILETIME) {
            // A date such as 2001-02-03T04:05:06 takes 19 characters and a NUL, 20 of the 25.
            char text[25];
            properties.SetPropertyAnsi(name, FormatFileTime(v.filetime, text, sizeof text));
        }
        return true;
    });
    if (!any)
        throw HResultException(S_FALSE);
}

void PropertyStorageSet::DeleteMarked(PropertiesWrapper& properties)
{
    // Names are collected first and leave the Java object only after the set has dropped them, so
    // a failing DeleteMultiple keeps the markers in place.
    std::vector<std::wstring> marked;
    const boost::shared_ptr<std::vector<std::wstring>> names = properties.GetPropertyNames();
    for (const std::wstring& name : *names) {
        const boost::shared_ptr<std::wstring> value = properties.GetProperty(name);
        if (value && *value == DeleteMarker)
            marked.push_back(name);
    }
    if (marked.empty())
        return;
    PropertySpecs specs;
    for (const std::wstring& name : marked)
        specs.AddName(name);
    Check(m_set->DeleteMultiple(specs.Count(), specs.Get()));
    for (const std::wstring& name : marked)
        properties.RemoveProperty(name);
}

void PropertyStorageSet::WriteFrom(PropertiesWrapper& properties)
{
    // Deletion comes first, so that removed markers are not written as values below. The name list
    // is fetched afterwards because this call changes the Java object.
    DeleteMarked(properties);
    if (IsUnicode())
        ConvertToAnsi();
    const boost::shared_ptr<std::vector<std::wstring>> names = properties.GetPropertyNames();
    const size_t limit = JavaEntryLimit(*names, properties);
    PropertySpecs specs;
    std::deque<std::string> texts;  // stable addresses for the values
    // A plain vector and not PropertyValues: the strings belong to `texts`, and
    // FreePropVariantArray must not free them.
    std::vector<PROPVARIANT> values;
    for (size_t i = 0; i < limit; ++i) {
        const boost::shared_ptr<std::wstring> value = properties.GetProperty((*names)[i]);
        if (!value)
            continue;  // not a String on the Java side: nothing to write
        texts.push_back(ToAnsi(*value));
        PROPVARIANT v;
        ::PropVariantInit(&v);
        v.vt = VT_LPSTR;
        v.pszVal = const_cast<char*>(texts.back().c_str());
        values.push_back(v);
        // Added in the same pass as its value to keep both lists in step: if the second of three
        // names has no string, both end with two entries.
        specs.AddName((*names)[i]);
    }
    WriteAll(specs, values.data());
}

// With PIDSI_TITLE mapped to "Heading", the value of id 2 is written under Heading. Values keep
// their types, so a date stays a date, whereas CopyInto turns it into text.
void PropertyStorageSet::CopySummaryTo(PropertyStorageSet& target, PropertiesWrapper& mapping)
{
    const boost::shared_ptr<std::vector<std::wstring>> keys = mapping.GetPropertyNames();
    const size_t limit = JavaEntryLimit(*keys, mapping);
    PropertySpecs sources, targets;
    for (size_t i = 0; i < limit; ++i) {
        const boost::shared_ptr<std::wstring> targetName = mapping.GetProperty((*keys)[i]);
        if (!targetName)
            continue;  // no name to write under
        sources.AddId(summaryPropertyId((*keys)[i]));
        targets.AddName(*targetName);
    }
    if (!sources.Count())
        return;
    PropertyValues values(sources.Count());
    Check(m_set->ReadMultiple(sources.Count(), sources.Get(), values.Get()));
    target.WriteAll(targets, values.Get());
}

}  // namespace lumivale
