// Building and sending the menu exchange's messages through a connector; the texts of the
// failures name the step that the connector refused.
#include "menu.h"

#include "Logger.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

void MenuLogDebug(const wchar_t* templ, const std::wstring& insert) { logger->Debug(templ, insert); }

namespace {

// The elements every menu message carries after its "Event" and its id.
void AddFileElements(IAddinConnector* lpVantorConnector, ConnMsg* pSendMsg, const std::wstring& directory,
                     const std::vector<std::wstring>& filenames)
{
    if (!directory.empty())
        CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_FILE_ROOT, directory.c_str()));
    for (size_t i = 0; i < filenames.size(); ++i) {
        const std::wstring elementName = L"File" + std::to_wstring(i + 1);
        const wchar_t* const acElementName = elementName.c_str();
        CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, acElementName, filenames[i].c_str()));
    }
}

UnsentMessage NewMenuMessage(IAddinConnector* lpVantorConnector)
{
    CHECK_ARGUMENT(lpVantorConnector);
    UnsentMessage message(lpVantorConnector->CreateMessage(REQ, lpVantorConnector->MakeUniqueName().c_str()),
                          {lpVantorConnector});
    const ConnMsg* const pSendMsg = message.get();
    CHECK_RUNTIME(pSendMsg != NULL);
    return message;
}

bool IsConnected(IAddinConnector* connector)
{
    bool connected = false;
    return connector && connector->IsConnected(connected) && connected;
}

void Send(IAddinConnector* lpVantorConnector, UnsentMessage message)
{
    ConnMsg* const pSendMessage = message.release();
    CHECK_RUNTIME(lpVantorConnector->SendAddInEventMsg(pSendMessage));
}

}  // namespace

UnsentMessage BuildMenuShowMessage(IAddinConnector* lpVantorConnector, const std::wstring& id,
                                   const std::wstring& directory, const std::vector<std::wstring>& filenames)
{
    UnsentMessage message = NewMenuMessage(lpVantorConnector);
    ConnMsg* const pSendMsg = message.get();
    CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, VANTOR_MSGELEMENT_MENUSHOW_COMMAND));
    CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENUID_NAME, id.c_str()));
    AddFileElements(lpVantorConnector, pSendMsg, directory, filenames);
    return message;
}

UnsentMessage BuildMenuInvokeMessage(IAddinConnector* lpVantorConnector, const std::wstring& id,
                                     const std::wstring& directory, const std::vector<std::wstring>& filenames)
{
    UnsentMessage message = NewMenuMessage(lpVantorConnector);
    ConnMsg* const pSendMsg = message.get();
    CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, VANTOR_MSGELEMENT_MENUINVOKE));
    CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENU_INVOKE_ID, id.c_str()));
    AddFileElements(lpVantorConnector, pSendMsg, directory, filenames);
    return message;
}

void SendMenuShowEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                       const std::vector<std::wstring>& filenames)
{
    if (IsConnected(connector))
        Send(connector, BuildMenuShowMessage(connector, id, directory, filenames));
}

void SendMenuInvokeEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                         const std::vector<std::wstring>& filenames)
{
    if (IsConnected(connector))
        Send(connector, BuildMenuInvokeMessage(connector, id, directory, filenames));
}

}  // namespace lumivale
