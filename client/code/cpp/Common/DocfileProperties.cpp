/*
 * Reads and writes single document properties in the property sets of one open root storage.
 * SpecOf turns a name into a property spec, SetOf picks the set from it and OpenSet delivers that
 * set; Read and Write wrap these steps, and the typed getters and setters add conversions and type
 * checks. Changes end in Finish, which commits at once unless BeginBatch was called. During a
 * batch OpenSet keeps writable sets in m_batchSets until CommitBatch or AbandonBatch empties them.
 */
#include "DocfileProperties.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstring>

#include "CodePageText.h"
#include "DateTime.h"
#include "Exceptions.h"
#include "Logger.h"
#include "PropertySetStorage.h"
#include "RuntimeError.h"

namespace lumivale {

StgOpenStorageFunction UnhookedStgOpenStorage = &::StgOpenStorage;

namespace {

const PROPID MinimumId = 0x1000;  // the lowest id of a new named property
const DWORD SetReadMode = STGM_SHARE_EXCLUSIVE | STGM_SIMPLE;                     // 0x08000010
const DWORD SetWriteMode = STGM_SHARE_EXCLUSIVE | STGM_SIMPLE | STGM_READWRITE;   // 0x08000012
const DWORD SetCreateMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                // 0x00000012

// True for the empty name as well, which sends it on to the range check in IsSummaryName to be
// refused there.
bool IsAsciiDigits(const std::wstring& name)
{
    for (wchar_t c : name)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

// Digit-only names address the summary set: the name's number plus one. The empty name and numbers
// that give no usable id (0 would be the code page) are refused.
bool IsSummaryName(const std::wstring& name, PROPID& id)
{
    if (!IsAsciiDigits(name))
        return false;
    unsigned long long n = 0;
    for (wchar_t c : name) {
        n = n * 10 + static_cast<unsigned>(c - L'0');
        // Stopping at the first value over the limit keeps n from overflowing on long digit
        // strings. The limit leaves room for the plus one: 2147483646 gives id 0x7FFFFFFF.
        if (n > 0x7FFFFFFEull)
            break;
    }
    const bool inRange = !name.empty() && n >= 1 && n <= 0x7FFFFFFEull;
    CHECK_RUNTIME(inRange);
    id = static_cast<PROPID>(n + 1);
    return true;
}

// For a named property the spec borrows the name's characters, so the name must outlive the spec.
// Throws when a digit-only name gives no usable id.
PROPSPEC SpecOf(const std::wstring& name)
{
    PROPSPEC spec;
    PROPID id = 0;
    if (IsSummaryName(name, id)) {
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = id;
    } else {
        spec.ulKind = PRSPEC_LPWSTR;
        spec.lpwstr = const_cast<LPOLESTR>(name.c_str());
    }
    return spec;
}

REFFMTID SetOf(const PROPSPEC& spec)
{
    return spec.ulKind == PRSPEC_PROPID ? FMTID_SummaryInformation : FMTID_UserDefinedProperties;
}

std::string Decimal(HRESULT hr) { return std::to_string(static_cast<long>(hr)); }

// No flags and no usedDefault are passed, so a character without a form in the ANSI code page is
// replaced by the system's default character and does not fail the conversion.
std::string ToAnsi(const std::wstring& text)
{
    std::string out;
    CHECK_RUNTIME(FromWide(CP_ACP, text.data(), text.size(), out));
    return out;
}

std::wstring FromAnsi(const char* text)
{
    std::wstring out;
    CHECK_RUNTIME(ToWide(CP_ACP, text, text ? std::strlen(text) : 0, out));
    return out;
}

}  // namespace

DocfileProperties::DocfileProperties(const std::wstring& path, bool readOnly)
{
    const HRESULT hr = UnhookedStgOpenStorage(path.c_str(), nullptr, readOnly ? DocfileReadOnlyMode : DocfileReadWriteMode,
                                              nullptr, 0, m_storage.Put());
    if (FAILED(hr))
        THROW_RUNTIME_ERROR("Couldn't open storage file: '" + Narrow(path) + "' HRESULT: " + Decimal(hr));
    const IStorage* storage = m_storage.Get();
    CHECK_LOGIC(storage);
}

DocfileProperties::DocfileProperties(ComPtr<IStorage> storage)
{
    CHECK_LOGIC(storage);
    m_storage = std::move(storage);
}

// Gives a null pointer when the set does not exist and was asked for reading; a missing set asked
// for writing is created. Other failures throw.
ComPtr<IPropertyStorage> DocfileProperties::OpenSet(REFFMTID fmtid, bool readOnly) const
{
    // Slot 0 is the user-defined set, slot 1 the summary set. A held set also serves read-only
    // requests, so reads inside a batch go to the same set object as the pending writes.
    ComPtr<IPropertyStorage>& held = m_batchSets[IsEqualGUID(fmtid, FMTID_SummaryInformation) ? 1 : 0];
    if (held)
        return held;
    ComPtr<IPropertySetStorage> sets;
    HRESULT hr = OpenPropertySetStorage(m_storage.Get(), sets.Put());
    if (FAILED(hr))
        THROW_RUNTIME_ERROR("Couldn't open property set " + Decimal(hr));
    ComPtr<IPropertyStorage> properties;
    hr = sets->Open(fmtid, readOnly ? SetReadMode : SetWriteMode, properties.Put());
    if (hr == STG_E_FILENOTFOUND) {
        if (readOnly)
            return ComPtr<IPropertyStorage>();
        hr = sets->Create(fmtid, &fmtid, PROPSETFLAG_ANSI, SetCreateMode, properties.Put());
        if (FAILED(hr))
            THROW_RUNTIME_ERROR("Couldn't create property set " + Decimal(hr));
    } else if (FAILED(hr)) {
        THROW_RUNTIME_ERROR("Couldn't open property set " + Decimal(hr));
    }
    // A set opened for reading is not kept, because a later write in the batch would be handed a
    // set it cannot change.
    if (m_batching && !readOnly)
        held = properties;
    return properties;
}

// Outside a batch every change is committed at once, so a failed write is reported here.
void DocfileProperties::Finish(IPropertyStorage* properties)
{
    if (!m_batching)
        CHECK_RUNTIME(properties->Commit(STGC_DEFAULT) == S_OK);
}

// A missing set and a missing property look the same to callers: an empty value. ReadMultiple
// answers S_FALSE for a property it does not find, which is why FAILED is tested here and not
// S_OK.
UniquePropVariant DocfileProperties::Read(const std::wstring& name) const
{
    UniquePropVariant value;
    const PROPSPEC spec = SpecOf(name);
    const ComPtr<IPropertyStorage> properties = OpenSet(SetOf(spec), true);
    if (!properties)
        return value;
    const HRESULT hr = properties->ReadMultiple(1, &spec, value.put());
    if (FAILED(hr))
        THROW_RUNTIME_ERROR("Couldn't read property " + Narrow(name) + " " + Decimal(hr));
    return value;
}

void DocfileProperties::Write(const std::wstring& name, const PROPVARIANT& value)
{
    const PROPSPEC property = SpecOf(name);
    const ComPtr<IPropertyStorage> properties = OpenSet(SetOf(property), false);
    // MinimumId matters when the name is new to the set: the id assigned to it is then at least
    // 0x1000.
    CHECK_RUNTIME(properties->WriteMultiple(1, &property, &value, MinimumId) == S_OK);
    Finish(properties.Get());
}

boost::shared_ptr<std::wstring> DocfileProperties::GetProperty(const std::wstring& name) const
{
    const UniquePropVariant value = Read(name);
    const PROPVARIANT& v = value.get();
    switch (v.vt) {
    case VT_EMPTY:
        return boost::shared_ptr<std::wstring>();
    case VT_LPSTR:
        return boost::shared_ptr<std::wstring>(new std::wstring(FromAnsi(v.pszVal)));
    case VT_I4:
        return boost::shared_ptr<std::wstring>(new std::wstring(std::to_wstring(v.lVal)));
    default:
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a string property");
    }
}

void DocfileProperties::SetProperty(const std::wstring& name, const std::wstring& value)
{
    GetProperty(name);  // a value of another type is not overwritten
    // The variant below points into this string and does not own it, so the string must live until
    // Write returns and the variant must not be cleared.
    const std::string text = ToAnsi(value);
    PROPVARIANT v;
    ::PropVariantInit(&v);
    v.vt = VT_LPSTR;
    v.pszVal = const_cast<char*>(text.c_str());
    Write(name, v);
}

boost::posix_time::ptime DocfileProperties::GetDateTimeProperty(const std::wstring& name) const
{
    const UniquePropVariant value = Read(name);
    const PROPVARIANT& v = value.get();
    if (v.vt == VT_EMPTY)
        return boost::posix_time::ptime();
    if (v.vt != VT_FILETIME)
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a datetime property");
    return FromFileTime(v.filetime);
}

void DocfileProperties::SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value)
{
    GetDateTimeProperty(name);  // a value of another type is not overwritten
    PROPVARIANT v;
    ::PropVariantInit(&v);
    v.vt = VT_FILETIME;
    // Throws for a not-a-date-time value before the set is opened for writing, so the stored
    // property stays as it was.
    v.filetime = ToFileTime(value);
    Write(name, v);
}

void DocfileProperties::RemoveProperty(const std::wstring& name)
{
    const PROPSPEC propSpec = SpecOf(name);
    const ComPtr<IPropertyStorage> properties = OpenSet(SetOf(propSpec), false);
    CHECK_RUNTIME(properties->DeleteMultiple(1, &propSpec) == S_OK);
    Finish(properties.Get());
}

bool DocfileProperties::HasProperty(const std::wstring& name) const
{
    return Read(name)->vt != VT_EMPTY;
}

boost::shared_ptr<std::vector<std::wstring>> DocfileProperties::GetPropertyNames() const
{
    boost::shared_ptr<std::vector<std::wstring>> names(new std::vector<std::wstring>());
    const ComPtr<IPropertyStorage> properties = OpenSet(FMTID_UserDefinedProperties, true);
    if (!properties)
        return names;
    ComPtr<IEnumSTATPROPSTG> enumerator;
    CHECK_RUNTIME(SUCCEEDED(properties->Enum(enumerator.Put())));
    STATPROPSTG entry;
    while (enumerator->Next(1, &entry, nullptr) == S_OK) {
        // The enumerator allocates the name for the caller; the wrapper frees it in each round,
        // also when the name is skipped. A property that has only an id comes with a null name.
        const UniqueCoTaskMemString name(entry.lpwstrName);
        if (name && !IsAsciiDigits(name.get()))
            names->push_back(name.get());
    }
    return names;
}

void DocfileProperties::BeginBatch()
{
    // Changes left over from a batch that was not committed are reverted, so the new one starts
    // with empty slots.
    AbandonBatch();
    m_batching = true;
}

void DocfileProperties::CommitBatch()
{
    // The flag is cleared and the sets are moved out before the first commit, so a throw below
    // leaves the bag outside a batch and holding no sets.
    m_batching = false;
    ComPtr<IPropertyStorage> sets[2] = {std::move(m_batchSets[0]), std::move(m_batchSets[1])};
    for (ComPtr<IPropertyStorage>& properties : sets)
        if (properties) {
            const HRESULT hr = properties->Commit(STGC_DEFAULT);
            if (hr != S_OK) {
                properties->Revert();
                // Sets committed earlier in the loop were already reset and are skipped here. If
                // the user-defined set commits and the summary set fails, the user-defined changes
                // stay written.
                for (ComPtr<IPropertyStorage>& other : sets)
                    if (other)
                        other->Revert();
                THROW_RUNTIME_ERROR("Couldn't write property set " + Decimal(hr));
            }
            properties.Reset();
        }
}

// Drops the pending changes of the held sets and returns to immediate commits. Without a batch the
// slots are empty and this does nothing.
void DocfileProperties::AbandonBatch() noexcept
{
    m_batching = false;
    for (ComPtr<IPropertyStorage>& properties : m_batchSets)
        if (properties) {
            properties->Revert();
            properties.Reset();
        }
}

FILETIME GetLastSaveFileTime(const std::wstring& path)
{
    FILETIME zero = {};
    try {
        // The bag is a temporary, so the file is closed again at the end of this statement.
        const boost::posix_time::ptime saved = DocfileProperties(path, true).GetDateTimeProperty(L"12");
        // The test must come before ToFileTime, which throws std::invalid_argument for a missing
        // time; that is a logic_error, and the handler below would not catch it.
        return saved.is_not_a_date_time() ? zero : ToFileTime(saved);
    } catch (const std::runtime_error& e) {
        // No readable last save time: the caller stamps the current time instead.
        Logger::GetInstance()->Warn(L"GetLastSaveFileTime: no last save time in %1: %2!hs!", path, e.what());
        return zero;
    }
}

}  // namespace lumivale
