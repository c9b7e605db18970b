// lumivale::OutlookApplication: the e-mail add-in's wrapper of the e-mail client's application
// object, in the shape of the editor applications' wrappers. It holds Outlook's _Application and
// reaches it late-bound (AutomationObject). The e-mail client has no documents: the document lookup
// answers an empty pointer whatever it is given.
#pragma once

#include <oaidl.h>

#include <memory>
#include <string>

#include "AutomationObject.h"
#include "ComPtr.h"

namespace lumivale {

class OutlookApplication {
public:
    // Throws logic_error "logic_error : objectModelApplication" for a null pointer; holds one
    // reference of its own.
    explicit OutlookApplication(IDispatch* objectModelApplication);
    virtual ~OutlookApplication() = default;

    // The editor applications' document lookup by path; Outlook has none.
    virtual std::shared_ptr<void> GetDocument(const std::wstring& path) const;

    // The application object as Outlook's _Application.
    AutomationObject Application() const;
    // Application.Version as Outlook gives it ("11.0.5608"); empty when it has none.
    std::wstring Version() const;

private:
    ComPtr<IDispatch> m_application;
};

}  // namespace lumivale
