// How the add-ins' shared code sees the host application (Word, Excel, PowerPoint); implemented
// once for the three hosts by OfficeApplication (OfficeApplication.h). Collections of the host
// are 1-based; every call that fails throws the host's _com_error. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AutomationObject.h"
#include "EditorDocument.h"
#include "OfficeCommandBar.h"

namespace lumivale {

class IEditorApplication {
public:
    // GetOfficeVersion of a host that the add-ins do not support.
    static constexpr int Unsupported = 0;

    virtual long GetDocumentCount() const = 0;
    // One new wrapper per open document, in the host's order.
    virtual std::vector<std::shared_ptr<EditorDocument>> GetDocuments() const = 0;
    // A new wrapper of the active document; empty when no document is open.
    virtual std::shared_ptr<EditorDocument> GetActiveDocument() const = 0;
    // The first open document named so: a new one by its name, any other by its full path (as
    // SamePath compares them); without regard to case. Empty when none.
    virtual std::shared_ptr<EditorDocument> FindDocument(const std::wstring& name) const = 0;
    // 10, 11 or Unsupported (with a warning in the log).
    virtual int GetOfficeVersion() const = 0;
    virtual std::vector<std::shared_ptr<OfficeCommandBar>> GetCommandBarList() const = 0;
    // The host's main menu bar ("Menu Bar", Excel "Worksheet Menu Bar"); empty when missing.
    virtual std::shared_ptr<OfficeCommandBar> GetMenuBar() const = 0;
    // The first command bar whose Name equals `name` exactly; empty when none.
    virtual std::shared_ptr<OfficeCommandBar> GetCommandBar(const std::wstring& name) const = 0;
    // The host's application object.
    virtual const AutomationObject& GetObjectModel() const = 0;

protected:
    ~IEditorApplication() = default;
};

}  // namespace lumivale
