// CConnect: the word-processor add-in object, created by Word from "TextPlug.Vantor" and driven
// through IDTExtensibility2. Between OnConnection and OnDisconnection it owns the Word wrapper, the
// connector to the Java application and its thread; it is the add-in's UI handler.
#pragma once

#include <windows.h>

#include <memory>

#include "AddinConnection.h"
#include "AddinDesigner.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "DispatchImpl.h"
#include "UniqueResource.h"
#include "VantorAddinUI.h"
#include "VantorConnector.h"
#include "vantorThread.h"

namespace lumivale {
// Word's _Application, kept from start-up for the whole process (replaced at the next start-up).
extern AutomationObject g_wordApplication;
// The in-memory "showcompareenddialog.flag" of ai.config: read at start-up, written at shut-down.
extern bool g_showCompareEndDialog;
}  // namespace lumivale

class CConnect : public lumivale::ExtensibilityImpl<S_OK>,
                 public lumivale::ProvideClassInfoImpl<CConnect>,
                 public lumivale::CVantorSinkUIHandler {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IDTExtensibility2>,
                                                lumivale::Implements<IDispatch, IDTExtensibility2>,
                                                lumivale::Implements<IProvideClassInfo>>;

    CConnect();
    ~CConnect() override;

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;

    // CVantorUIHandler: Word's forms of the host operations.
    bool ShowSaveAsDialog() override;
    bool PromptSaveAs(const std::shared_ptr<lumivale::EditorDocument>& document, const lumivale::FileStore& source,
                      bool force) override;
    lumivale::AutomationObject GetCommandBars() override;
    lumivale::IAddinConnector* GetConnector() override { return m_connection.Get(); }

    // The menu operations run with Word's customization context on the Normal template, whose
    // saved state they keep; the update requests do nothing while an untrackable document is active.
    HRESULT AddVantorMenu(bool withToolbar) override;
    HRESULT RemoveVantorMenu() override;
    HRESULT RequestMenuUpdate(bool withoutDocument) override;
    HRESULT UpdateMenu(const lumivale::MenuDescription& description) override;

    // Word's events (WordEvents.cpp).
    void OnDocumentChange();
    void OnDocOpen(IUnknown* document);
    void OnDocBeforeSave(IUnknown* document, VARIANT_BOOL* saveAsUI, VARIANT_BOOL* cancel);

protected:
    // The click on one of the intercepted built-in controls (WordCommands.cpp).
    void OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault) override;

private:
    // The built-in Word controls the add-in steps in front of, advised at start-up.
    void InterceptBuiltInControls();
    // Saves a changed Normal template (after taking the add-in's menu out of it); failures dropped.
    void SaveNormalTemplateIfDirty();
    // Word as the mail client's message editor: hands the activation over to Word's window.
    void DetectMailEditor();
    // Takes the add-in toolbar down and asks for the menu again, which builds it anew.
    void RebuildToolbar();
    void AdviseApplicationEvents();
    void UnadviseApplicationEvents();

    // Throws on the first failing step after taking back what the earlier steps started.
    void StartAddin(IDispatch* host, bool registerFlag);
    // Every step runs, also after an earlier one failed; failures are logged.
    void StopAddin();

    lumivale::AddinConnection m_connection;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CConnect>> m_applicationEvents;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CConnect>> m_applicationEvents2;
    // The Word object the application sinks are advised on (kept for their unadvise).
    lumivale::AutomationObject m_eventSource;
    UINT_PTR m_timer = 0;
    bool m_hooksInstalled = false;
    // Set when a start went through: only then does the shut-down write "showcompareenddialog.flag"
    // back. A refused start writes nothing (its default must not replace the user's choice).
    bool m_settingsToWriteBack = false;
};
__CRT_UUID_DECL(CConnect, 0x19e7898d, 0x4bcf, 0x448c, 0xab, 0x07, 0x8e, 0xd9, 0x49, 0xf9, 0x9b, 0xb3)
