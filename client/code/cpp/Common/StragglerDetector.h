// Straggler detection: a tracked document last saved by something that does not keep the tracking
// metadata (another program, Office without the add-ins) no longer matches the two markers the
// system wrote when it last committed it:
//   "vantor_save"           date-time: the last save time ("12") at the last commit
//   "Lumivale LastSavedBy"  string: the last author ("7") at the last commit
// ("Lumivale Tripwire" is never written, only removed by Clear.) Such a document is restamped: it
// gets a new version whose version id is the tripwire, an MD5 digest of its own summary values
// and extended version id, so the same file contents always give the same id.
//
// Last save times are compared to the millisecond: the markers hold milliseconds while Office and
// LibreOffice store 100-ns digits, which would otherwise count as a change on every check.
#pragma once

#include <windows.h>

#include <string>

#include "IProperties.h"
#include "OfficeFiles.h"

namespace lumivale {

class IStragglerDetector {
public:
    virtual bool IsStraggler() = 0;
    virtual void Commit() = 0;
    virtual void Clear() = 0;
    virtual void Restamp(IProperties* target) = 0;
    virtual boost::posix_time::ptime TouchSaveTime() = 0;

protected:
    ~IStragglerDetector() = default;
};

class StragglerDetector : public IStragglerDetector {
public:
    // The bag is not owned and must outlive the detector.
    explicit StragglerDetector(IProperties* properties);

    // The last save time or last author differs from its marker; reading errors count as no change.
    bool IsStraggler() override;
    // Writes both markers from the current values; a document without a last save time gets now.
    void Commit() override;
    // Removes the three markers.
    void Clear() override;
    // A new version (version id = the tripwire, no author, no contributors) stored into the target,
    // or into the detector's own bag when the target is null. Throws invalid_state when untracked.
    void Restamp(IProperties* target) override;
    // Sets the last save time ("12") to now in UTC and returns it.
    boost::posix_time::ptime TouchSaveTime() override;
    // 22 characters: Base64 of the MD5 of "7", "12" (as a SYSTEMTIME), "13", "14", "15" and the
    // extended version id, each as UTF-16LE without terminator; absent values add nothing.
    std::wstring ComputeTripwire() const;

private:
    bool SaveTimeChanged() const;
    bool LastAuthorChanged() const;

    IProperties* m_properties;
};

// The whole check on a file; `typeCheckPath` (or the path when null) decides whether the file is
// checked at all. Without a target the file is opened read-write and restamped in place; with one
// it is opened read-only, the restamped metadata goes into the target and the result is S_FALSE
// (the markers of a read-only file cannot be committed). Returns the open's HRESULT when the file
// cannot be opened (a sharing violation while another program holds it), S_OK when nothing had
// to change or the restamp is done, S_FALSE when a standard exception stopped the check. Never
// throws a standard exception and never logs.
HRESULT CheckStraggler(const wchar_t* path, const wchar_t* typeCheckPath, IProperties* target);

// Called by the storage-open hooks before the real open: checks a closed straggler in place.
void OnBeforeStorageOpen(const wchar_t* path, DWORD mode, DWORD reserved);

}  // namespace lumivale
