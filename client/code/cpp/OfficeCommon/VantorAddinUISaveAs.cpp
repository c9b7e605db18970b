// CVantorUIHandler's part in the host's Save As: the Save As Unrelated prompt for tracked documents.
#include "VantorAddinUI.h"

namespace lumivale {

HRESULT CVantorUIHandler::PromptSaveAsUnrelated(VARIANT_BOOL* cancelDefault)
{
    const std::shared_ptr<EditorDocument> document = m_application ? m_application->GetActiveDocument() : nullptr;
    if (!document || !document->IsTracked())
        return S_OK;
    struct HandlerAsker : SaveAsUnrelatedAsker {
        explicit HandlerAsker(CVantorUIHandler& handler) : handler(handler) {}
        INT_PTR Ask(SaveAsUnrelatedPromptData& data) override { return handler.AskSaveAsUnrelated(data); }
        CVantorUIHandler& handler;
    } asker(*this);
    RunSaveAsUnrelatedPrompt(document->GetFullName(), asker, [&] {
        // A missing item reaches the click as no control: logged there, nothing is sent.
        const AutomationObject popup = FindVantorMenu();
        const AutomationObject item =
            popup ? FindControlByParameter(popup.GetObject(L"Controls"), CreateUnrelatedDocumentItemId) : AutomationObject();
        OnVantorMenuItemClick(item.Get(), cancelDefault);
    }, cancelDefault);
    return S_OK;
}

INT_PTR CVantorUIHandler::AskSaveAsUnrelated(SaveAsUnrelatedPromptData& data)
{
    return SaveAsUnrelatedDialog().Ask(data);
}

}  // namespace lumivale
