// What the worker window's tests share: the add-in object as the worker window sees it (a UI
// handler whose host-facing operations record what they were asked), and a message pump that
// runs the thread's timers until a condition holds.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IAddinConnector.h"
#include "VantorAddinUI.h"

namespace workerwindow_test {

// Stands in for the add-in object: the UI handler with its tracked-document map, whose menu
// operations (which need the host's command bars) are recorded instead of run.
class RecordingAddin : public lumivale::CVantorUIHandler {
public:
    RecordingAddin(std::shared_ptr<lumivale::IEditorApplication> application, lumivale::IAddinConnector* connector)
        : m_connector(connector)
    {
        SetApplication(std::move(application));
    }

    void OnMessage(const lumivale::ConnMsg* message) override
    {
        calls.push_back(L"OnMessage " + std::wstring(message && message->GetName() ? message->GetName() : L"<null>"));
        if (onMessage)
            onMessage();
    }
    void OnConnect() override { calls.push_back(L"OnConnect"); }
    void OnDisconnect() override { calls.push_back(L"OnDisconnect"); }
    void ApplicationSpecificNotify() override { calls.push_back(L"ApplicationSpecificNotify"); }
    bool ShowSaveAsDialog() override { return true; }
    bool PromptSaveAs(const std::shared_ptr<lumivale::EditorDocument>&, const lumivale::FileStore& source, bool force) override
    {
        calls.push_back(std::wstring(L"PromptSaveAs ") + (force ? L"force " : L"") + source.GetVersionId());
        return true;
    }
    void AdviseMenuButton(const lumivale::AutomationObject&) override {}
    void UnadviseMenuButton(const lumivale::AutomationObject&) override {}
    void UnadviseAllMenuButtons() override {}
    void AdviseBuiltInControl(const lumivale::AutomationObject&) override {}
    void UnadviseBuiltInControl(const lumivale::AutomationObject&) override {}
    void UnadviseAllBuiltInControls() override {}
    lumivale::AutomationObject GetCommandBars() override { return GetApplication()->GetObjectModel().GetObject(L"CommandBars"); }
    lumivale::IAddinConnector* GetConnector() override { return m_connector; }

    std::vector<std::wstring> TrackedPaths() const
    {
        std::vector<std::wstring> paths;
        for (const auto& entry : m_documents)
            paths.push_back(entry.second.path);
        return paths;
    }

    std::vector<std::wstring> calls;
    std::function<void()> onMessage;

private:
    lumivale::IAddinConnector* m_connector;
};

// Runs the thread's messages (and so its timers) until `done` holds or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&message);
        if (done())
            return true;
        if (::GetTickCount() - start > ms)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace workerwindow_test
