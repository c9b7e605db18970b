// CCapture: the spreadsheet add-in object, created by Excel from "SheetPlug.Capture" and driven
// through IDTExtensibility2. Between OnConnection and OnDisconnection it owns the Excel wrapper,
// the connector to the Java application and its thread, the 100 ms timer, the event sinks and the
// file hooks; it is the add-in's UI handler. It also sources _ICaptureEvents, through which it
// fires nothing.
#pragma once

#include <windows.h>

#include "AddinConnection.h"
#include "AddinDesigner.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "ConnectionPoint.h"
#include "DispEventSink.h"
#include "DispatchImpl.h"
#include "VantorAddinUI.h"

namespace lumivale {
// Excel's _Application, kept from start-up for the whole process (replaced at the next start-up).
extern AutomationObject g_excelApplication;
}  // namespace lumivale

// The outgoing interface named by SheetPlug.idl.
struct _ICaptureEvents : public IDispatch {};
__CRT_UUID_DECL(_ICaptureEvents, 0xdc27e07e, 0xc736, 0x475f, 0x8e, 0xff, 0x08, 0x5c, 0x7f, 0x65, 0x28, 0x35)

class CCapture;
__CRT_UUID_DECL(CCapture, 0x3a367e68, 0x97de, 0x4eac, 0x82, 0x8d, 0x89, 0xae, 0x9e, 0x5c, 0xd9, 0xd0)

class CCapture : public lumivale::ExtensibilityImpl<E_NOTIMPL>,
                 public lumivale::ProvideClassInfo2Impl<CCapture, _ICaptureEvents>,
                 public lumivale::ConnectionPointContainerImpl,
                 public lumivale::SupportErrorInfoImpl<>,
                 public lumivale::CVantorSinkUIHandler {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IDispatch, IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo, IProvideClassInfo2>,
                                                lumivale::Implements<IProvideClassInfo2>,
                                                lumivale::Implements<IConnectionPointContainer>,
                                                lumivale::Implements<ISupportErrorInfo>>;

    CCapture();
    ~CCapture() override;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;

    // CVantorUIHandler: Excel's forms of the host operations.
    bool ShowSaveAsDialog() override;
    bool PromptSaveAs(const std::shared_ptr<lumivale::EditorDocument>& document, const lumivale::FileStore& source,
                      bool force) override;
    lumivale::AutomationObject GetCommandBars() override;
    lumivale::IAddinConnector* GetConnector() override { return m_connection.Get(); }

    // Excel's application events.
    void OnWorkbookOpen(IUnknown* workbook);
    void OnWorkbookActivate(IUnknown* workbook);
    void OnWorkbookDeactivate(IUnknown* workbook);
    void OnWorkbookBeforeSave(IUnknown* workbook, VARIANT_BOOL saveAsUI, VARIANT_BOOL* cancel);
    // The user changed cells of the sheet: its workbook is no longer set back to saved.
    void OnSheetChange(IDispatch* sheet, IDispatch* target);

protected:
    // The click on Save As (748) or Send To as attachment (2188).
    void OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault) override;
    bool HasDocumentComparison() const override { return false; }

private:
    // Throws on the first failing step after taking back what the earlier steps started.
    void StartAddin(IDispatch* host);
    // Every step runs, also after an earlier one failed; failures are logged.
    void StopAddin();
    void InterceptBuiltInControls();

    lumivale::ConnectionPoint m_captureEvents{*this, __uuidof(_ICaptureEvents)};
    lumivale::AddinConnection m_connection;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CCapture>> m_applicationEvents;
    // The Excel object the application sink is advised on (kept for its unadvise).
    lumivale::AutomationObject m_eventSource;
    UINT_PTR m_timer = 0;
    bool m_hooksInstalled = false;
};
