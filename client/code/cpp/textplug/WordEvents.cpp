// What Word tells the add-in: the active document changed, a document was opened, a document is
// about to be saved. The before-save handling writes "SavePending" into the document, which the
// save detector reads from the saved file when Word lets go of it.
#include "Connect.h"

#include "AddinEventScope.h"
#include "ConfigFiles.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "SaveDetector.h"
#include "StragglerDetector.h"
#include "WordCommands.h"

using namespace lumivale;

void CConnect::OnDocumentChange()
{
    RunAddinEvent("CConnect::OnDocumentChange", [&] {
        if (m_application->GetDocumentCount() == 0) {
            SaveNormalTemplateIfDirty();
            RequestMenuUpdate(false);
            return;
        }
        const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
        if (document && document->IsTrackable()) {
            RequestMenuUpdate(false);
            DetectMailEditor();
        } else {
            RemoveVantorMenu();
        }
    });
}

void CConnect::OnDocOpen(IUnknown* document)
{
    RunAddinEvent("CConnect::OnDocOpen", [&] {
        if (!HasUserId())
            return;
        const auto wrapper = std::make_shared<WordDocument>(document);
        if (!wrapper->IsTrackable())
            return;
        if (wrapper->IsReadOnly()) {
            // Word holds the file: the restamped metadata goes into the open document.
            const ModifiedStateGuard keep(wrapper);
            CheckStraggler(wrapper->GetFullName().c_str(), nullptr, wrapper.get());
        }
        TrackOpenedDocument(wrapper);
    });
}

void CConnect::OnDocBeforeSave(IUnknown* document, VARIANT_BOOL*, VARIANT_BOOL*)
{
    RunAddinEvent("CConnect::OnDocBeforeSave", [&] {
        if (!HasUserId())
            return;
        std::shared_ptr<EditorDocument> wrapper = std::make_shared<WordDocument>(document);
        if (!wrapper->IsNew()) {
            // The wrapper recorded at open keeps the add-in's state of the document (its saving flag).
            if (std::shared_ptr<EditorDocument> tracked = FindTrackedDocument(wrapper->GetFullName()))
                wrapper = std::move(tracked);
        }
        MarkSavePending(wrapper);
    });
}

void CConnect::SaveNormalTemplateIfDirty()
{
    try {
        const AutomationObject normal = g_wordApplication.GetObject(L"NormalTemplate");
        if (!normal.GetBool(L"Saved")) {
            RemoveVantorMenu();
            normal.Call(L"Save");
        }
    } catch (...) {
        // A template Word cannot save now is saved by Word itself at its end.
    }
}

void CConnect::DetectMailEditor()
{
    if (m_application->GetOfficeVersion() != 10)
        return;
    const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    if (!document)
        return;
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(0, &info))
        return;
    char className[256] = {};
    if (!::GetClassNameA(info.hwndActive, className, sizeof className) || !IsMailEditorWindowClass(className))
        return;
    const std::wstring title = document->GetObjectModel().GetObject(L"ActiveWindow").GetText(L"Caption") + L" - Microsoft Word";
    const HWND word = ::FindWindowW(L"OpusApp", title.c_str());
    if (!word)
        return;
    ::SendMessageW(info.hwndActive, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(word));
    ::SendMessageW(word, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(info.hwndActive));
}
