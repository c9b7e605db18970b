// The built-in Word commands the add-in steps in front of, Word's Save As dialog and prompt, and
// the menu operations run inside the customization context guard.
#include "WordCommands.h"

#include <cstring>

#include "AddinEventScope.h"
#include "BoundaryGuard.h"
#include "Connect.h"
#include "Exceptions.h"
#include "Logger.h"

using namespace lumivale;

namespace {

Logger* const logger = Logger::GetInstance();

// Word's File Save As dialog (wdDialogFileSaveAs).
const long kWordSaveAsDialog = 84;
// A Save As dialog that keeps failing is given up after this many failures in a row, as a cancel.
const int kSaveAsDialogAttempts = 5;

const wchar_t kWordCaption[] = L"Microsoft Office Word";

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

void CConnect::OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    // The shared sink's guard logs what this throws; Word's command then runs.
    RunAddinEvent("CConnect::OnCommandBarControlClick", [&] {
        const long id = AutomationObject(control).GetLong(L"Id");
        switch (id) {
        case kWordSaveAsControl:
            PromptSaveAsUnrelated(cancelDefault);
            break;
        case kWordSendAsAttachmentControl:
            RefuseSendingUnsavedDocument(cancelDefault);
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

bool CConnect::ShowSaveAsDialog()
{
    const AutomationObject dialog = g_wordApplication.GetObject(L"Dialogs").Item(kWordSaveAsDialog);
    for (int failures = 0;;) {
        try {
            long result = 0;
            {
                // Cleared on every way out: a failed Show must not leave the before-save handling skipping.
                const ScopedFlag showing(g_saveAsDialogShowing);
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

bool CConnect::PromptSaveAs(const std::shared_ptr<EditorDocument>& document, const FileStore& source, bool force)
{
    // Word's document is marked modified before the dialog, so that Word writes it under the new name.
    return PromptSaveAsDocument(document, source, force, true);
}
