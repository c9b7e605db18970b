// The built-in Word commands the add-in steps in front of, Word's Save As dialog and prompt, and
// the menu operations run inside the customization context guard.
#include "WordCommands.h"

#include <cstring>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Connect.h"
#include "Exceptions.h"
#include "Logger.h"
#include "SaveDetector.h"
#include "SeTranslatorScope.h"

using namespace lumivale;

namespace {

Logger* const logger = Logger::GetInstance();

// Word's File Save As dialog (wdDialogFileSaveAs).
const long kWordSaveAsDialog = 84;
// A Save As dialog that keeps failing is given up after this many failures in a row, as a cancel.
const int kSaveAsDialogAttempts = 5;

const wchar_t kSaveBeforeSending[] = L"You must first save this document before you can send it.";
const wchar_t kMessageCaption[] = L"Lumivale Document";
const wchar_t kWordCaption[] = L"Microsoft Office Word";

// Sets the Save-As-dialog flag for the scope; every way out clears it.
struct SaveAsDialogFlag {
    SaveAsDialogFlag() { g_saveAsDialogShowing = true; }
    ~SaveAsDialogFlag() { g_saveAsDialogShowing = false; }
};

}  // namespace

namespace lumivale {

CustomizationContextGuard::CustomizationContextGuard() : m_application(g_wordApplication)
{
    m_savedContext = m_application.GetObject(L"CustomizationContext");
    m_normalTemplate = m_application.GetObject(L"NormalTemplate");
    m_templateWasSaved = m_normalTemplate.GetBool(L"Saved");
    m_application.PutRef(L"CustomizationContext", m_normalTemplate.Get());
}

CustomizationContextGuard::~CustomizationContextGuard()
{
    BOUNDARY_GUARD([&] { m_normalTemplate.Put(L"Saved", m_templateWasSaved); });
    BOUNDARY_GUARD([&] { m_application.PutRef(L"CustomizationContext", m_savedContext.Get()); });
}

bool IsMailEditorWindowClass(const char* className) { return className && std::strcmp(className, "rctrl_renwnd32") == 0; }

}  // namespace lumivale

HRESULT CConnect::AddVantorMenu(bool withToolbar)
{
    const CustomizationContextGuard guard;
    return CVantorUIHandler::AddVantorMenu(withToolbar);
}

HRESULT CConnect::RemoveVantorMenu()
{
    const CustomizationContextGuard guard;
    return CVantorUIHandler::RemoveVantorMenu();
}

HRESULT CConnect::RequestMenuUpdate(bool withoutDocument)
{
    const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    if (document && !document->IsTrackable())
        return S_FALSE;
    const CustomizationContextGuard guard;
    return CVantorUIHandler::RequestMenuUpdate(withoutDocument);
}

HRESULT CConnect::UpdateMenu(const MenuDescription& description)
{
    const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    if (document && !document->IsTrackable())
        return S_FALSE;
    const CustomizationContextGuard guard;
    return CVantorUIHandler::UpdateMenu(description);
}

void CConnect::InterceptBuiltInControls()
{
    const AutomationObject commandBars = GetCommandBars();
    for (const long id : kInterceptedWordControls) {
        if (const AutomationObject control = FindControlById(commandBars, id))
            AdviseBuiltInControl(control);
    }
}

void CConnect::OnCommandBarControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    TraceScope trace("CConnect::OnCommandBarControlClick");
    SeTranslatorScope translator;
    BOUNDARY_GUARD([&] {
        const long id = AutomationObject(control).GetLong(L"Id");
        switch (id) {
        case kWordSaveAsControl:
            PromptSaveAsUnrelated(cancelDefault);
            break;
        case kWordSendAsAttachmentControl:
            OnSendAsAttachment(control, cancelDefault);
            break;
        case 224:
        case 287:
        case 3621:
        case 4387:
        case 7226:
        case 7227:
        case 9377:
            RebuildToolbar();
            break;
        default:
            throw std::logic_error("unhandled command");
        }
    });
}

void CConnect::RebuildToolbar()
{
    if (m_application->GetCommandBar(VantorToolbarName)) {
        const CustomizationContextGuard guard;
        DeleteCommandBar(m_application->GetCommandBar(VantorToolbarName)->GetObjectModel());
        m_menu.RemoveItemsOf(MenuParentToolbar);
        if (const auto again = m_application->GetCommandBar(VantorToolbarName))
            DeleteCommandBar(again->GetObjectModel());
    }
    RequestMenuUpdate(false);
}

void CConnect::OnSendAsAttachment(IDispatch*, VARIANT_BOOL* cancelDefault)
{
    if (!HasUserId())
        return;
    const std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    if (!document || !document->IsTrackable() || document->IsUntracked())
        return;
    {
        const ModifiedStateGuard keep(document);
        document->SetProperty(SavePendingProperty, savepending::Current);
    }
    if (document->IsModified() && (document->IsTracked() || TrackFilesOnFirstSave())) {
        ShowMessage(kSaveBeforeSending, kMessageCaption);
        if (cancelDefault)
            *cancelDefault = VARIANT_TRUE;
    }
}

bool CConnect::ShowSaveAsDialog()
{
    const AutomationObject dialog = g_wordApplication.GetObject(L"Dialogs").Item(kWordSaveAsDialog);
    for (int failures = 0;;) {
        try {
            long result = 0;
            {
                const SaveAsDialogFlag showing;
                result = static_cast<long>(dialog.Call(L"Show", {Missing()}));
            }
            return result == 0;
        } catch (const _com_error& error) {
            const std::wstring text = error.Description().length() ? static_cast<const wchar_t*>(error.Description())
                                                                   : error.ErrorMessage();
            logger->Error(L"Word's Save As dialog failed: %1", text.c_str());
            if (++failures >= kSaveAsDialogAttempts) {
                logger->Error(L"Word's Save As dialog failed %1!d! times; taken as cancelled", failures);
                return true;
            }
            ::MessageBoxW(nullptr, text.c_str(), kWordCaption, MB_ICONWARNING | MB_OK);
        }
    }
}

bool CConnect::PromptSaveAs(const FileStore& source, bool force)
{
    std::shared_ptr<EditorDocument> document = m_application->GetActiveDocument();
    CHECK_STATE(document);
    const bool wasModified = document->IsModified();
    if (!document->IsNew()) {
        if (std::shared_ptr<EditorDocument> tracked = FindTrackedDocument(document->GetFullName()))
            document = std::move(tracked);
    }
    const FileStore backup(*document);
    document->CopyMetadata(source, force);
    document->SetProperty(SavePendingProperty, savepending::PreventAdoption);
    document->SetModified(true);
    const bool cancelled = ShowSaveAsDialog();
    if (cancelled) {
        document->CopyMetadata(backup, true);
        document->SetModified(wasModified);
    }
    return cancelled;
}
