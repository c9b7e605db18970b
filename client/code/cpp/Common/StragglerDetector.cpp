/*
 * Finds documents whose last save bypassed the tracking metadata, gives them a new version and
 * brings their markers up to date. CheckStraggler drives the work: it filters by file type, opens
 * the storage, lets FileStore rule out untracked documents, then calls IsStraggler, Restamp and
 * Commit in that order. The order matters because Commit may write a new last save time, which is
 * part of the digest that Restamp uses as version id. The detector keeps no state besides its
 * borrowed bag.
 */
#include "StragglerDetector.h"

#include "DateTime.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "Md5.h"
#include "UniqueId.h"

namespace lumivale {

namespace {

const wchar_t LastAuthorName[] = L"7";
const wchar_t LastSaveName[] = L"12";
const wchar_t PageCountName[] = L"13";
const wchar_t WordCountName[] = L"14";
const wchar_t CharCountName[] = L"15";

// Cuts off the part below a millisecond and does not round: with microsecond ticks, 123456 % 1000
// = 456 is subtracted, which leaves 123 ms. Callers rule out not-a-date-time values first.
boost::posix_time::ptime ToMillisecond(const boost::posix_time::ptime& t)
{
    const boost::posix_time::time_duration day = t.time_of_day();
    const auto ticksPerMs = boost::posix_time::time_duration::ticks_per_second() / 1000;
    return boost::posix_time::ptime(t.date(), day - boost::posix_time::time_duration(0, 0, 0, day.fractional_seconds() % ticksPerMs));
}

// Low byte first, so L'A' adds 41 00. The byte order is fixed here because the digest depends on
// it.
void AppendUtf16(std::string& bytes, const std::wstring& text)
{
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
}

void AppendString(std::string& bytes, const IProperties& bag, const wchar_t* name)
{
    if (const boost::shared_ptr<std::wstring> value = bag.GetProperty(name))
        AppendUtf16(bytes, *value);
}

}  // namespace

StragglerDetector::StragglerDetector(IProperties* properties) : m_properties(properties) {}

bool StragglerDetector::SaveTimeChanged() const
{
    try {
        const boost::posix_time::ptime saved = m_properties->GetDateTimeProperty(LastSaveName);
        const boost::posix_time::ptime marker = m_properties->GetDateTimeProperty(keys::VantorSave);
        // Without both times there is nothing to compare, so a document that lacks the marker is
        // not a straggler by this test.
        if (saved.is_not_a_date_time() || marker.is_not_a_date_time())
            return false;
        return ToMillisecond(saved) != ToMillisecond(marker);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool StragglerDetector::LastAuthorChanged() const
{
    try {
        const boost::shared_ptr<std::wstring> author = m_properties->GetProperty(LastAuthorName);
        const boost::shared_ptr<std::wstring> marker = m_properties->GetProperty(keys::LastSavedBy);
        // Both strings must be present; a missing author or marker counts as unchanged. The
        // comparison is exact, including case.
        return author && marker && *author != *marker;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool StragglerDetector::IsStraggler() { return SaveTimeChanged() || LastAuthorChanged(); }

void StragglerDetector::Commit()
{
    boost::posix_time::ptime saved = m_properties->GetDateTimeProperty(LastSaveName);
    if (saved.is_not_a_date_time())
        saved = TouchSaveTime();
    m_properties->RemoveProperty(keys::VantorSave);
    m_properties->SetDateTimeProperty(keys::VantorSave, saved);
    m_properties->RemoveProperty(keys::LastSavedBy);
    // Without an author the old marker stays removed, and LastAuthorChanged then reports no
    // change.
    if (const boost::shared_ptr<std::wstring> author = m_properties->GetProperty(LastAuthorName))
        m_properties->SetProperty(keys::LastSavedBy, *author);
}

void StragglerDetector::Clear()
{
    m_properties->RemoveProperty(keys::VantorSave);
    m_properties->RemoveProperty(keys::LastSavedBy);
    m_properties->RemoveProperty(keys::Tripwire);
}

void StragglerDetector::Restamp(IProperties* target)
{
    FileStore store(*m_properties);
    // The digest comes from the detector's own bag even when the target is another one, and is
    // taken before Store writes, so it covers the extended version id of the version being
    // replaced.
    const std::wstring tripwire = ComputeTripwire();
    store.NewVersion(tripwire, std::wstring(), std::vector<std::wstring>());
    store.Store(target ? *target : *m_properties);
}

boost::posix_time::ptime StragglerDetector::TouchSaveTime()
{
    const boost::posix_time::ptime now = UtcNow();
    m_properties->SetDateTimeProperty(LastSaveName, now);
    return now;
}

std::wstring StragglerDetector::ComputeTripwire() const
{
    std::string bytes;
    AppendString(bytes, *m_properties, LastAuthorName);
    const boost::posix_time::ptime saved = m_properties->GetDateTimeProperty(LastSaveName);
    if (!saved.is_not_a_date_time()) {
        const SYSTEMTIME st = ToSystemTime(saved);
        // The eight 16-bit fields follow the memory order of SYSTEMTIME, day of week before day,
        // low byte first: the year 2024 (0x07E8) adds E8 07. Another order would change the id of
        // the same contents.
        for (WORD field : {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
                           st.wMilliseconds}) {
            bytes.push_back(static_cast<char>(field & 0xFF));
            bytes.push_back(static_cast<char>(field >> 8));
        }
    }
    for (const wchar_t* name : {PageCountName, WordCountName, CharCountName})
        AppendString(bytes, *m_properties, name);
    AppendString(bytes, *m_properties, keys::ExtendedVersionId);
    const std::array<uint8_t, 16> digest = Md5(bytes.data(), bytes.size());
    return Widen(EncodeBase64(digest.data(), digest.size()));
}

HRESULT CheckStraggler(const wchar_t* path, const wchar_t* typeCheckPath, IProperties* target)
{
    const wchar_t* typePath = typeCheckPath ? typeCheckPath : path;
    if (!path || !typePath || !IsOfficeBinaryFile(typePath))
        return S_OK;
    // A success code other than S_OK still hands out the storage; the owner releases it.
    ComPtr<IStorage> storage;
    const HRESULT hr = UnhookedStgOpenStorage(path, nullptr, target ? DocfileReadOnlyMode : DocfileReadWriteMode,
                                              nullptr, 0, storage.Put());
    if (hr != S_OK)
        return hr;
    if (!storage)
        return S_FALSE;
    DocfileProperties properties(std::move(storage));  // the file closes with the bag
    try {
        const FileStore store(properties);
        if (store.IsUntracked())
            return S_OK;
        StragglerDetector detector(&properties);
        if (detector.IsStraggler()) {
            // Restamp goes first: if it throws, the markers still show the mismatch and the next
            // check finds the document again. With a target, the metadata has also been handed
            // over before Commit tries to write to the read-only file.
            detector.Restamp(target);
            detector.Commit();
        }
        return S_OK;
    } catch (const std::exception&) {
        return S_FALSE;
    }
}

void OnBeforeStorageOpen(const wchar_t* path, DWORD, DWORD)
{
    // The result is dropped, so a failed check does not hold up the caller's own open.
    if (path)
        CheckStraggler(path, nullptr, nullptr);
}

}  // namespace lumivale
