#include "EmailApplication.h"

#include "Exceptions.h"
#include "OfficeIds.h"

namespace lumivale {

namespace {

void ReleaseInterface(IDispatch* object)
{
    if (object)
        object->Release();
}

IDispatch* AddReference(IDispatch* object)
{
    if (object)
        object->AddRef();
    return object;
}

}  // namespace

OutlookApplication::OutlookApplication(IDispatch* objectModelApplication)
{
    CHECK_LOGIC(objectModelApplication);
    m_application.reset(AddReference(objectModelApplication), &ReleaseInterface);
}

std::shared_ptr<void> OutlookApplication::GetDocument(const std::wstring&) const { return nullptr; }

AutomationObject OutlookApplication::Application() const
{
    return AutomationObject(m_application.get(), kIID_OutlookApplication);
}

std::wstring OutlookApplication::Version() const { return Application().GetText(L"Version"); }

}  // namespace lumivale
