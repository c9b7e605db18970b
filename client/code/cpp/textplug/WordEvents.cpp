// What Word tells the add-in: the active document changed, a document was opened, a document is
// about to be saved. The before-save handling writes "SavePending" into the document, which the
// save detector reads from the saved file when Word lets go of it.
#include "Connect.h"

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "SaveDetector.h"
#include "SeTranslatorScope.h"
#include "StragglerDetector.h"
#include "WordCommands.h"

using namespace lumivale;

namespace {

void SetSavePending(EditorDocument& document, const wchar_t* value) { document.SetProperty(SavePendingProperty, value); }

}  // namespace

void CConnect::OnDocumentChange()
{
    TraceScope trace("CConnect::OnDocumentChange");
    SeTranslatorScope translator;
    BOUNDARY_GUARD([&] {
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
    TraceScope trace("CConnect::OnDocOpen");
    SeTranslatorScope translator;
    BOUNDARY_GUARD([&] {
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
    TraceScope trace("CConnect::OnDocBeforeSave");
    SeTranslatorScope translator;
    BOUNDARY_GUARD([&] {
        if (!HasUserId())
            return;
        const auto own = std::make_shared<WordDocument>(document);
        std::shared_ptr<EditorDocument> wrapper = own->IsNew() ? nullptr : FindTrackedDocument(own->GetFullName());
        if (!wrapper)
            wrapper = own;
        const ModifiedStateGuard keep(wrapper);
        // Read before the first write: writing a property marks the document changed.
        const bool modified = wrapper->IsModified();
        const boost::shared_ptr<std::wstring> pending = wrapper->GetProperty(SavePendingProperty);
        if (pending && *pending == savepending::Merge)
            return;  // the comparison is saving its result
        SetSavePending(*wrapper, savepending::Current);
        if (wrapper->IsSaving() || g_saveAsDialogShowing || !wrapper->IsTrackable() || wrapper->IsUntracked())
            return;
        const bool tracked = wrapper->IsTracked();
        if (!tracked && !TrackFilesOnFirstSave())
            return;
        if (!tracked)
            SetSavePending(*wrapper, savepending::New);
        else if (modified)
            SetSavePending(*wrapper, savepending::Successor);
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
