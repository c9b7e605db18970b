/*
 * Wraps the e-mail client's application object, kept as a plain IDispatch and wrapped anew for
 * each late-bound access.
 */
#include "EmailApplication.h"

#include "Exceptions.h"
#include "OfficeIds.h"

namespace lumivale {

OutlookApplication::OutlookApplication(IDispatch* objectModelApplication)
{
    // Checked before the pointer is stored, so no constructed object holds null.
    CHECK_LOGIC(objectModelApplication);
    m_application = ComPtr<IDispatch>(objectModelApplication);
}

std::shared_ptr<void> OutlookApplication::GetDocument(const std::wstring&) const { return nullptr; }

AutomationObject OutlookApplication::Application() const
{
    return AutomationObject(m_application.Get(), kIID_OutlookApplication);
}

std::wstring OutlookApplication::Version() const { return Application().GetText(L"Version"); }

}  // namespace lumivale
