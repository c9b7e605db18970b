// CConnect: the word-processor add-in object, created by Word from "TextPlug.Vantor" and driven
// through IDTExtensibility2. Between OnConnection and OnDisconnection it owns the Word wrapper, the
// connector to the Java application and its thread; it is the add-in's UI handler.
#pragma once

#include <windows.h>

#include <memory>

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
                 public lumivale::CVantorUIHandler {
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
    bool PromptSaveAs(const lumivale::FileStore& source, bool force) override;
    void AdviseMenuButton(const lumivale::AutomationObject& button) override;
    void UnadviseMenuButton(const lumivale::AutomationObject& button) override;
    void UnadviseAllMenuButtons() override;
    void AdviseBuiltInControl(const lumivale::AutomationObject& control) override;
    void UnadviseBuiltInControl(const lumivale::AutomationObject& control) override;
    void UnadviseAllBuiltInControls() override;
    lumivale::AutomationObject GetCommandBars() override;
    lumivale::IAddinConnector* GetConnector() override { return m_connector.get(); }

    // Click handler of the intercepted built-in controls.
    void OnCommandBarControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault);

private:
    // Throws on the first failing step after taking back what the earlier steps started.
    void StartAddin(IDispatch* host, bool registerFlag);
    // Every step runs, also after an earlier one failed; failures are logged.
    void StopAddin();

    std::unique_ptr<lumivale::CVantorConnector> m_connector;
    lumivale::UniqueHandle m_thread;
    lumivale::VantorThreadArgs m_threadArgs;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CConnect>> m_controlEvents;
};
__CRT_UUID_DECL(CConnect, 0x19e7898d, 0x4bcf, 0x448c, 0xab, 0x07, 0x8e, 0xd9, 0x49, 0xf9, 0x9b, 0xb3)
