// CVantorUIHandler's part in the host events that the three document add-ins handle alike: the
// "SavePending" decision before a save, the refusal to send a document with unsaved changes, and
// the Save As prompt of SetFileProperties.
#include "VantorAddinUI.h"

#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "SaveDetector.h"

namespace lumivale {

namespace {
Logger* const logger = Logger::GetInstance();
const wchar_t kPendingCurrent[] = L"Current";
const wchar_t kPendingNew[] = L"New";
const wchar_t kPendingSuccessor[] = L"Successor";
const wchar_t kPendingMerge[] = L"Merge";
const wchar_t kPendingPreventAdoption[] = L"PreventAdoption";
}  // namespace

bool g_saveAsDialogShowing = false;

void CVantorUIHandler::MarkSavePending(const std::shared_ptr<EditorDocument>& document, bool addinSaving)
{
    CHECK_ARGUMENT(document);
    // Writing the property marks the document changed: the decision uses the state the user left.
    const bool modified = document->IsModified();
    const ModifiedStateGuard keep(document);
    const boost::shared_ptr<std::wstring> pending = document->GetProperty(SavePendingProperty);
    if (pending && *pending == kPendingMerge)
        return;
    // The add-in's own Save As dialog saves what its prompt marked ("PreventAdoption"): overwriting
    // it would make the save adopt the metadata the prompt meant to keep apart.
    if (g_saveAsDialogShowing)
        return;
    document->SetProperty(SavePendingProperty, kPendingCurrent);
    if (document->IsSaving() || addinSaving || !document->IsTrackable() || document->IsUntracked())
        return;
    const bool tracked = document->IsTracked();
    if (!tracked && !TrackFilesOnFirstSave())
        return;
    if (!tracked)
        document->SetProperty(SavePendingProperty, kPendingNew);
    else if (modified)
        document->SetProperty(SavePendingProperty, kPendingSuccessor);
}

void CVantorUIHandler::RefuseSendingUnsavedDocument(VARIANT_BOOL* cancelDefault)
{
    if (!HasUserId() || !m_application)
        return;
    const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    if (!document)
        return;
    // Excel counts reading a workbook's properties as a change: the refusal uses the state the user
    // left, and that state is put back whatever is read or written here.
    const bool modified = document->IsModified();
    const ModifiedStateGuard keep(document);
    if (!document->IsTrackable() || document->IsUntracked())
        return;
    document->SetProperty(SavePendingProperty, kPendingCurrent);
    if (modified && (document->IsTracked() || TrackFilesOnFirstSave())) {
        ShowMessage(L"You must first save this document before you can send it.", L"Lumivale Document");
        if (cancelDefault)
            *cancelDefault = VARIANT_TRUE;
    }
}

bool CVantorUIHandler::ActivateForSaveAs(const std::shared_ptr<EditorDocument>& document)
{
    CHECK_ARGUMENT(document);
    document->Activate();
    return IsStillActive(document);
}

bool CVantorUIHandler::IsStillActive(const std::shared_ptr<EditorDocument>& document)
{
    CHECK_STATE(m_application);
    // A document closed meanwhile throws the host's error here, before anything is written.
    const std::wstring path = document->GetFullName();
    const std::shared_ptr<EditorDocument> active = m_application->GetActiveDocument();
    if (active && !active->IsNew() && SamePath(active->GetFullName(), path))
        return true;
    logger->Warn(L"The Save As prompt for %1 is dropped: it is not the host's active document", path.c_str());
    return false;
}

bool CVantorUIHandler::PromptSaveAsDocument(const std::shared_ptr<EditorDocument>& document, const FileStore& source,
                                            bool force, bool markModified)
{
    if (!ActivateForSaveAs(document))
        return true;
    const bool wasModified = document->IsModified();
    const FileStore backup(*document);
    document->CopyMetadata(source, force);
    document->SetProperty(SavePendingProperty, kPendingPreventAdoption);
    if (markModified)
        document->SetModified(true);
    const bool cancelled = ShowSaveAsDialog();
    if (cancelled) {
        document->CopyMetadata(backup, true);
        document->SetModified(wasModified);
    }
    return cancelled;
}

}  // namespace lumivale
