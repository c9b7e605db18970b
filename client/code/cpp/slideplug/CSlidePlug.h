// CCSlidePlug: the presentation add-in object, created by PowerPoint from "SlidePlug.CSlidePlug"
// and driven through IDTExtensibility2. Between OnConnection and OnDisconnection it owns the
// PowerPoint wrapper, the connector to the Java application and its thread, the 100 ms timer, the
// event sinks and the file hooks; it is the add-in's UI handler. Its own dual interface ICSlidePlug
// has no methods.
#pragma once

#include <windows.h>

#include <string>

#include "AddinConnection.h"
#include "AddinDesigner.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "DispatchImpl.h"
#include "VantorAddinUI.h"

namespace lumivale {
// PowerPoint's _Application, kept from start-up for the whole process (replaced at the next start-up).
extern AutomationObject g_powerPointApplication;
// Set by a Send To that makes PowerPoint save the presentation itself: the next before-save only
// marks "Current" (and clears the flag); the next timer tick clears it too, when the send ended
// without a save.
extern bool g_sendInProgress;
}  // namespace lumivale

struct ICSlidePlug : public IDispatch {};
__CRT_UUID_DECL(ICSlidePlug, 0x936375f4, 0x1cb2, 0x45ab, 0x8f, 0xa4, 0x1b, 0x5c, 0x47, 0xfe, 0xf0, 0x31)

class CCSlidePlug;
__CRT_UUID_DECL(CCSlidePlug, 0xff558238, 0x5afc, 0x422b, 0xbc, 0x7c, 0x51, 0x88, 0x86, 0x78, 0xb9, 0x47)

class CCSlidePlug : public lumivale::DispatchImpl<ICSlidePlug>,
                    public lumivale::ExtensibilityImpl<E_NOTIMPL>,
                    public lumivale::ProvideClassInfoImpl<CCSlidePlug>,
                    public lumivale::SupportErrorInfoImpl<ICSlidePlug>,
                    public lumivale::CVantorSinkUIHandler {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<ICSlidePlug>, lumivale::Implements<IDispatch, ICSlidePlug>,
                                                lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo>,
                                                lumivale::Implements<ISupportErrorInfo>>;

    CCSlidePlug();
    ~CCSlidePlug() override;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;

    // CVantorUIHandler: PowerPoint's forms of the host operations.
    bool ShowSaveAsDialog() override;
    bool PromptSaveAs(const std::shared_ptr<lumivale::EditorDocument>& document, const lumivale::FileStore& source,
                      bool force) override;
    // The shared update, which never leaves the active presentation marked as changed.
    HRESULT UpdateMenu(const lumivale::MenuDescription& description) override;
    lumivale::AutomationObject GetCommandBars() override;
    lumivale::IAddinConnector* GetConnector() override { return m_connection.Get(); }

    // PowerPoint's application events.
    void OnPresentationOpen(IUnknown* presentation);
    void OnWindowActivate(IUnknown* presentation, IUnknown* window);
    void OnPresentationBeforeSave(IUnknown* presentation, VARIANT_BOOL* cancel);

    // A web address ("http:", "ftp:") or an embedded presentation ("Presentation in ..." not
    // ending in ".ppt"), by full name.
    static bool IsWebOrEmbedded(const std::wstring& fullName);

protected:
    // The click on Save As (748), Send To as attachment (2188) or Send for review (5958).
    void OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault) override;
    bool HasDocumentComparison() const override { return false; }
    // The name-in-use warning (owner none, OK with the warning icon); a seam for the tests.
    virtual void ShowNameInUse(const std::wstring& path);

private:
    // Throws on the first failing step after taking back what the earlier steps started.
    void StartAddin(IDispatch* host, bool registerFlag);
    // Every step runs, also after an earlier one failed; failures are logged.
    void StopAddin();
    void InterceptBuiltInControls();
    void OnSendAsAttachment(VARIANT_BOOL* cancelDefault);
    void OnSendForReview();
    // Shows the file dialog until the user cancels (true) or picks a name no other open
    // presentation uses (false).
    bool CheckNameInUse(const lumivale::AutomationObject& dialog);
    // PowerPoint's Save As file dialog, starting at the active presentation's full name.
    lumivale::AutomationObject SaveAsDialogFor(const lumivale::AutomationObject& presentation);

    lumivale::AddinConnection m_connection;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CCSlidePlug>> m_applicationEvents;
    lumivale::AutomationObject m_eventSource;
    UINT_PTR m_timer = 0;
    bool m_hooksInstalled = false;
};
