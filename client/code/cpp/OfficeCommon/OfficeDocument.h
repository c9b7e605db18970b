// EditorDocument written once for Word, Excel and PowerPoint: OfficeDocumentBase holds the rules
// the three hosts share and reads what differs from the host's traits (OfficeHostTraits);
// OfficeDocument<Host> binds it to one host (OfficeHosts.h names the three instances).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "EditorDocument.h"

namespace lumivale {

// Dates in the documents' properties are the host's local time; the system's are UTC. The zone is
// the system's when none is given. Writing a date before 1970-01-01 throws out_of_range
// "Cannot convert dates prior to Jan 1, 1970".
boost::posix_time::ptime FromHostDate(DATE date, const TIME_ZONE_INFORMATION* zone = nullptr);
DATE ToHostDate(const boost::posix_time::ptime& utc, const TIME_ZONE_INFORMATION* zone = nullptr);

// What tells the document and application objects of one host apart.
struct OfficeHostTraits {
    const wchar_t* documents;         // the application's collection: "Documents"
    const wchar_t* activeDocument;    // "ActiveDocument"
    const wchar_t* menuBarName;       // "Menu Bar"
    const wchar_t* defaultExtension;  // ".doc"
    std::vector<std::wstring> kindNames;
    IID applicationIid;
    IID documentIid;
    LCID documentLocale;              // Excel's workbook calls are made with locale 0
    bool triStateFlags;               // PowerPoint: Saved and ReadOnly are -1 / 0 numbers
    bool warnCustomPropertiesFailure; // Excel logs a failed read of the custom collection
    bool fetchingPropertiesChanges;   // Excel counts fetching the custom collection as a change
    // The host's own test that the document is in its normal format, before the shared rule
    // (Word: Word format and no e-mail; Excel: normal workbook); null when the host has none.
    bool (*hostFormat)(const AutomationObject& document);
};

class OfficeDocumentBase : public EditorDocument {
public:
    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override;
    void SetProperty(const std::wstring& name, const std::wstring& value) override;
    boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const override;
    void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) override;
    void RemoveProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) const override;
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override;

    bool IsTrackable() const override;
    bool IsTracked() override;
    bool IsUntracked() override;
    bool IsModified() const override;
    void SetModified(bool modified) override;
    std::wstring GetPath() const override;
    std::wstring GetName() const override;
    std::wstring GetFullName() const override;
    std::wstring GetRawFullName() const override;
    bool IsNew() const override;
    bool IsEmbedded() const override;
    bool HasSupportedFormat() const override;
    bool IsLocalFile() const override;
    void Save() override;
    bool IsSaving() const override;
    bool IsReadOnly() const override;
    void StartTracking() override;
    void NewVersion() override;
    void CopyMetadata(const FileStore& source, bool force) override;
    void StoreMetadata(IProperties& target) override;
    const AutomationObject& GetObjectModel() const override { return m_document; }
    AutomationObject GetCustomProperties() const override;
    void Activate() override;
    std::wstring GetDefaultExtension() const override { return m_host.defaultExtension; }
    const std::vector<std::wstring>& GetKindNames() const override { return m_host.kindNames; }

protected:
    // Throws logic_error "objectModelDocument" for an empty object.
    OfficeDocumentBase(const OfficeHostTraits& host, const AutomationObject& objectModelDocument);
    ~OfficeDocumentBase() = default;

private:
    AutomationObject CustomProperties() const;
    // The property object of a name (custom, or built-in for a name of digits); throws the
    // host's _com_error when there is none.
    AutomationObject Locate(const std::wstring& name) const;
    void AddCustomProperty(const std::wstring& name, long type, const _variant_t& value);

    const OfficeHostTraits& m_host;
    AutomationObject m_document;
};

template <class Host>
class OfficeDocument final : public OfficeDocumentBase {
public:
    explicit OfficeDocument(const AutomationObject& document) : OfficeDocumentBase(Host::Traits(), document) {}
    // A document an event handed over (a reference is taken).
    explicit OfficeDocument(IUnknown* document)
        : OfficeDocumentBase(Host::Traits(),
                             AutomationObject::Query(document, Host::Traits().documentIid, Host::Traits().documentLocale))
    {
    }
};

}  // namespace lumivale
