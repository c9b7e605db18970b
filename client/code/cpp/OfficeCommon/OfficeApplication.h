// IEditorApplication written once for Word, Excel and PowerPoint: OfficeApplicationBase walks the
// host's collections and command bars by the host's traits; OfficeApplication<Host> makes the
// host's document wrappers (OfficeHosts.h names the three instances).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IEditorApplication.h"
#include "OfficeDocument.h"

namespace lumivale {

class OfficeApplicationBase : public IEditorApplication {
public:
    long GetDocumentCount() const override;
    std::vector<std::shared_ptr<EditorDocument>> GetDocuments() const override;
    std::shared_ptr<EditorDocument> GetActiveDocument() const override;
    std::shared_ptr<EditorDocument> FindDocument(const std::wstring& name) const override;
    int GetOfficeVersion() const override;
    std::vector<std::shared_ptr<OfficeCommandBar>> GetCommandBarList() const override;
    std::shared_ptr<OfficeCommandBar> GetMenuBar() const override;
    std::shared_ptr<OfficeCommandBar> GetCommandBar(const std::wstring& name) const override;
    const AutomationObject& GetObjectModel() const override { return m_application; }

protected:
    // Throws logic_error "objectModelApplication" for an empty object.
    OfficeApplicationBase(const OfficeHostTraits& host, const AutomationObject& objectModelApplication);
    ~OfficeApplicationBase() = default;
    virtual std::shared_ptr<EditorDocument> MakeDocument(const AutomationObject& document) const = 0;

private:
    AutomationObject Documents() const { return m_application.GetObject(m_host.documents); }

    const OfficeHostTraits& m_host;
    AutomationObject m_application;
};

// The version rule of the three hosts: a text beginning with "10" is 10, with "11" is 11,
// anything else (also empty) Unsupported with the warning "Unsupported Office version: '%1'".
int OfficeVersionOf(const std::wstring& versionText);

template <class Host>
class OfficeApplication final : public OfficeApplicationBase {
public:
    explicit OfficeApplication(const AutomationObject& application) : OfficeApplicationBase(Host::Traits(), application) {}
    // The application object the host handed to the add-in (a reference is taken).
    explicit OfficeApplication(IUnknown* application)
        : OfficeApplicationBase(Host::Traits(), AutomationObject::Query(application, Host::Traits().applicationIid))
    {
    }

protected:
    std::shared_ptr<EditorDocument> MakeDocument(const AutomationObject& document) const override
    {
        return std::make_shared<OfficeDocument<Host>>(document);
    }
};

}  // namespace lumivale
