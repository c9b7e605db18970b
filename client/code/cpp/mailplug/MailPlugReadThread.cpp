// The e-mail add-in's reader thread and its commands: "EmailExists", "AYT" and "StageAttachment"
// from the Java application, the replies to footer requests, and the registration sent again after
// a reconnect. The reader thread answers "AYT" itself; the other two need Outlook's objects, which
// belong to the UI thread, so they run there (UiThreadCalls) while the reader thread waits; a send
// waiting for its footer reply runs them too, so the reply behind them still reaches it. Each
// message is handled under its own guard: a message that fails is logged and the thread reads the
// next.
#include <memory>

#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"
#include "MailPlugProtocol.h"
#include "MailRules.h"
#include "OfficeIds.h"
#include "VantorMailPlug.h"
#include "VantorMailPlugException.h"
#include "VantorOutlookItem.h"
#include "addinMessage.h"

using lumivale::AutomationObject;
using lumivale::ConnMsg;
using lumivale::CVantorConnector;
using lumivale::TraceScope;
namespace mail = lumivale::mail;

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

mail::ElementList ElementsOf(const ConnMsg* message)
{
    mail::ElementList elements;
    for (const lumivale::ConnMsgElement* e = message ? message->GetFirstElement() : nullptr; e; e = e->next)
        elements.emplace_back(e->name, e->value);
    return elements;
}

// Compares by the user's collation rules with no ignore flags, so case still counts.
// CompareStringW returns 0 when it fails, which is not CSTR_EQUAL, so a failed comparison reads as
// different texts.
bool SameTextUserLocale(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringW(LOCALE_USER_DEFAULT, 0, a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size())) ==
           CSTR_EQUAL;
}

// A reply text as the add-in's logs name it in a failed call: the constant that holds it, else the
// text quoted.
std::string SourceText(const std::wstring& text)
{
// Pairs a constant's wide text with its own identifier, spelled by #name: VANTOR_MSGELEMENT_STATUS
// gives the text "Status" and the name "VANTOR_MSGELEMENT_STATUS". A constant added to
// MailPlugProtocol.h needs a row here too, or the log shows its text in quotes.
#define PROTOCOL_CONSTANT(name) {name, #name}
    static const struct {
        const wchar_t* text;
        const char* name;
    } kConstants[] = {
        PROTOCOL_CONSTANT(VANTOR_MSGELEMENT_EMAIL_EXISTS), PROTOCOL_CONSTANT(VANTOR_MSGELEMENT_STATUS),
        PROTOCOL_CONSTANT(VANTOR_MSG_STATUS_TEXT),         PROTOCOL_CONSTANT(VANTOR_MSGELEMENT_ERROR_CAT),
        PROTOCOL_CONSTANT(VANTOR_MSG_ERROR_CAT_SERVER),    PROTOCOL_CONSTANT(VANTOR_MSGELEMENT_ERROR_NUM),
        PROTOCOL_CONSTANT(VANTOR_MSG_ERROR_NUM_600),       PROTOCOL_CONSTANT(VANTOR_MSGELEMENT_ERROR_MSG),
        PROTOCOL_CONSTANT(VANTOR_MSG_ERROR_MSG_600),
    };
#undef PROTOCOL_CONSTANT
    // Exact match, first row wins: L"600" comes back as VANTOR_MSG_ERROR_NUM_600, while L"True" is
    // in no row and comes back quoted.
    for (const auto& constant : kConstants)
        if (text == constant.text)
            return constant.name;
    return "L\"" + lumivale::Narrow(text) + "\"";
}

// Appends the elements; a refused one throws with the call that failed.
void AddElements(CVantorConnector* connector, ConnMsg* reply, const mail::ElementList& elements)
{
    for (const auto& element : elements)
        if (!connector->AddMessageElement(reply, element.first.c_str(), element.second.c_str()))
            throw std::runtime_error(lumivale::FormatExceptionMessage(
                ("runtime_error : m_pVantorConnector->AddMessageElement(pReplyMsg, " + SourceText(element.first) + ", " +
                 SourceText(element.second) + ")")
                    .c_str(),
                __FILE__, __LINE__));
}

// An error reply ("ErrCat" 2) to the request. A reply that cannot be made logs `buildFailure`, one
// that cannot be sent `sendFailure` (either may be null); false in both cases.
bool SendErrorReply(CVantorConnector* connector, const ConnMsg* request, const std::wstring& errNum, const std::wstring& errMsg,
                    const wchar_t* buildFailure, const wchar_t* sendFailure = nullptr)
{
    lumivale::UnsentMessage reply(connector->CreateMessage(lumivale::ERR, request->GetName()), {connector});
    bool built = static_cast<bool>(reply);
    // Once `built` is false the && skips every further call, so a message that could not be
    // created is not passed on as null, and elements after a refused one are not tried.
    for (const auto& element : mail::ErrorReplyElements(errNum, errMsg))
        built = built && connector->AddMessageElement(reply.get(), element.first.c_str(), element.second.c_str());
    if (!built) {
        if (buildFailure)
            logger->Error(buildFailure);
        return false;
    }
    // release() gives the message up before the outcome is known, so a failed send leaves nothing
    // to free here.
    if (!connector->SendAddInEventMsg(reply.release())) {
        if (sendFailure)
            logger->Error(sendFailure);
        return false;
    }
    return true;
}

// Outlook's mail item of an entry id; empty for an item that is not a mail.
AutomationObject MailItemOf(const AutomationObject& item)
{
    lumivale::ComPtr<IDispatch> mailItem;
    if (!item || FAILED(item.Get()->QueryInterface(lumivale::kIID_OutlookMailItem, mailItem.PutVoid())) || !mailItem)
        return AutomationObject();
    return AutomationObject(mailItem.Get(), lumivale::kIID_OutlookMailItem, item.Locale());
}

}  // namespace

// Looks for the command among the elements, not in the message's name, which the handlers copy
// into their replies. A message without elements matches no command and ends in the reader
// thread's debug line.
bool CommandNameMatch(const ConnMsg* message, const wchar_t* command)
{
    TraceScope trace("CommandNameMatch");
    if (!message || !message->GetFirstElement() || !command)
        return false;
    return mail::ValueMatchesCommand(ElementsOf(message), command);
}

bool CVantorMailPlug::RunOnUiThread(const std::function<void()>& work)
{
    if (!m_uiCalls || !m_uiCalls->Usable())
        return false;
    return m_uiCalls->Run(work);
}

// Runs on the reader thread, so it touches only the connector and no Outlook object. The result is
// true on every path and says nothing about whether a reply went out.
bool CVantorMailPlug::HandleAreYouThereMsg(ConnMsg* message)
{
    TraceScope trace("CVantorMailPlug::HandleAreYouThereMsg");
    if (!m_initialized || !message || !message->GetName() || !message->GetFirstElement())
        return true;
    // Entered outside the guard and left after it: the guard catches what the checks and
    // AddElements throw, so the section is left on the failing path too.
    EnterInitCriticalSection();
    BOUNDARY_GUARD([&] {
        // Shut-down may have begun while this command waited for the lock.
        if (!m_initialized)
            return;
        CHECK_RUNTIME_TEXT("m_pVantorConnector != NULL", m_connector != NULL);
        lumivale::UnsentMessage reply(m_connector->CreateMessage(lumivale::RPY, message->GetName()), {m_connector});
        CHECK_RUNTIME_TEXT("pReplyMsg != NULL", reply != nullptr);
        AddElements(m_connector, reply.get(), mail::AreYouThereReplyElements());
        m_connector->SendAddInEventMsg(reply.release());
    });
    LeaveInitCriticalSection();
    return true;
}

// Works in two stages: the first guard builds and sends the normal reply, and if anything in it
// throws, the second tries to send error 601. False means the first stage failed, even when the
// error reply then went out.
bool CVantorMailPlug::HandleEmailExistsMsg(ConnMsg* pEventMsg)
{
    TraceScope trace("CVantorMailPlug::HandleEmailExistsMsg");
    if (!m_initialized)
        return true;
    // The checks on the message run before the section is entered and may throw; the flag keeps
    // the end of the method from leaving a section it never entered.
    bool locked = false;
    const bool answered = BOUNDARY_GUARD([&] {
        CHECK_RUNTIME(pEventMsg != NULL);
        CHECK_RUNTIME_TEXT("pEventMsg->GetExchangeId() != NULL", pEventMsg->GetName() != NULL);
        CHECK_RUNTIME_TEXT("pEventMsg->GetElementListHead() != NULL", pEventMsg->GetFirstElement() != NULL);
        EnterInitCriticalSection();
        locked = true;
        // Shut-down won the race for the section. Returning here ends the lambda normally, so
        // `answered` is true and neither a reply nor an error goes out.
        if (!m_initialized)
            return;
        // Stays Unknown when m_handleEmailExists is off or WantToCheckAllFolders refuses; no
        // lookup is made then, but the request still gets a reply.
        mail::EmailExistsAnswer answer = mail::EmailExistsAnswer::Unknown;
        if (m_handleEmailExists && WantToCheckAllFolders()) {
            const mail::EmailExistsRequest request = mail::ParseEmailExistsRequest(ElementsOf(pEventMsg));
            bool found = false;
            const bool ok = SearchMailItemByEntryIdDirect(request.entryId, request.folderIdPath, request.folderNamePath, request.profile, found);
            // The search's result and `found` are separate answers: a failed search becomes
            // NotReady whatever `found` holds, and only a completed one may say True or False.
            answer = !ok ? mail::EmailExistsAnswer::NotReady : found ? mail::EmailExistsAnswer::True : mail::EmailExistsAnswer::False;
        }
        CHECK_RUNTIME_TEXT("m_pVantorConnector != NULL", m_connector != NULL);
        lumivale::UnsentMessage reply(
            m_connector->CreateMessage(mail::EmailExistsReplyIsError(answer) ? lumivale::ERR : lumivale::RPY, pEventMsg->GetName()),
            {m_connector});
        CHECK_RUNTIME_TEXT("pReplyMsg != NULL", reply != nullptr);
        AddElements(m_connector, reply.get(), mail::EmailExistsReplyElements(answer));
        m_connector->SendAddInEventMsg(reply.release());
    });
    if (!answered) {
        BOUNDARY_GUARD([&] {
            if (m_connector && pEventMsg && pEventMsg->GetName()) {
                SendErrorReply(m_connector, pEventMsg, mail::kErrNum601, mail::kErrMsg601,
                               L"Failed to create an error reply msg while handling EmailExist msg",
                               L"Failed to send error msg while handling EmailExist msg");
            } else {
                logger->Error(L"Outlook receives an empty EmailExist msg or doesn't have valid point to Lumivale connector");
            }
        });
    }
    if (locked)
        LeaveInitCriticalSection();
    return answered;
}

// The return value says whether the search could be done, `found` whether the mail is still where
// the request places it. A mail that turns up elsewhere is passed to CheckItem.
bool CVantorMailPlug::SearchMailItemByEntryIdDirect(const std::wstring& entryId, const std::wstring& folderIdPath,
                                                    const std::wstring& folderNamePath, const std::wstring& profile, bool& found)
{
    TraceScope trace("CVantorMailPlug::SearchMailItemByEntryIdDirect");
    found = false;
    // An incomplete request counts as a completed search with no hit, so HandleEmailExistsMsg
    // answers False, not NotReady.
    if (entryId.empty() || folderIdPath.empty() || folderNamePath.empty() || profile.empty())
        return true;
    // A folder information that cannot be read answers 600 quietly; only an exception (an entry id
    // no store knows) is logged, with this warning alone.
    try {
        CHECK_RUNTIME_TEXT("m_pOutlookSession != NULL", m_session);
        const AutomationObject mailItem =
            MailItemOf(AutomationObject::FromVariant(m_session.Call(L"GetItemFromID", {entryId.c_str(), lumivale::Missing()})));
        if (!mailItem)
            return true;
        CVantorOutlookItem item(ItemOwner(), mailItem);
        mail::FolderInfo info;
        if (!item.GetFolderInfo(info))
            return false;
        // The folder id path alone decides whether the mail moved; name path and profile only tell
        // a rename. Example: equal id paths with the name paths "Inbox/New" and "Inbox/Old" leave
        // `found` true, miss the early return and go on to CheckItem.
        found = SameTextUserLocale(info.folderIdPath, folderIdPath);
        if (found && SameTextUserLocale(info.folderNamePath, folderNamePath) && SameTextUserLocale(info.profile, profile))
            return true;
        // Moved, or its folder or store renamed: the Java application hears of it again.
        if (found) {
            // After a successful CheckItem the answer turns to not found; if CheckItem fails,
            // `found` stays true.
            if (item.CheckItem())
                found = false;
            else
                logger->Error(L"CheckItem failed with folder renaming found");
        } else if (!item.CheckItem()) {
            logger->Error(L"CheckItem failed with email item moved");
        }
        return true;
    } catch (...) {
        logger->Warn(L"SearchMailItemByEntryId failed with exception");
        return false;
    }
}

// Sends one of two replies: a bare RPY once StageMailAttachment returns, or an ERR carrying the
// number and text of a CVantorMailPlugException. Other exceptions pass the inner catch and end at
// the guard, with no reply from here.
void CVantorMailPlug::HandleStageAttachment(ConnMsg* message)
{
    TraceScope trace("CVantorMailPlug::HandleStageAttachment");
    if (!m_initialized)
        return;
    EnterInitCriticalSection();
    BOUNDARY_GUARD([&] {
        if (!m_initialized || !m_connector)
            return;
        try {
            if (!WantToCheckAllFolders())
                throw CVantorMailPlugException(mail::kErrNum603, mail::kErrMsg603);
            StageMailAttachment(message);
            lumivale::UnsentMessage reply(m_connector->CreateMessage(lumivale::RPY, message->GetName()), {m_connector});
            if (!reply)
                logger->Error(L"Connector failed to create a stage attachment reply message");
            else
                m_connector->SendAddInEventMsg(reply.release());
        } catch (const CVantorMailPlugException& e) {
            // The refused message may be the one without a name; no reply can be tied to it, so
            // the refusal ends here.
            if (message && message->GetName())
                SendErrorReply(m_connector, message, e.GetErrorNumber(), e.GetUserMessage(),
                               L"Connector failed to construct the reply error message while handling a CVantorMailPlugException");
        }
    });
    LeaveInitCriticalSection();
}

// Works by refusal: a step that fails logs its own cause and throws a CVantorMailPlugException
// with the number and text for the requester. Returning normally is what makes
// HandleStageAttachment send the success reply, so a new step that can fail must throw.
void CVantorMailPlug::StageMailAttachment(ConnMsg* message)
{
    TraceScope trace("CVantorMailPlug::StageMailAttachment");
    PassRefusalsOn(__FILE__, __LINE__, L"Failed to stage the email attachment while handling StageAttachment command message", [&] {
        if (!message || !message->GetName() || !message->GetFirstElement()) {
            logger->Warn(L"Invalid command message while handling StageAttachment message");
            throw CVantorMailPlugException(mail::kErrNum602, L"Invalid StageAttachment command message");
        }
        mail::StageAttachmentRequest request;
        std::vector<std::wstring> warnings;
        mail::CommandRefusal refusal;
        const bool complete = mail::ParseStageAttachmentRequest(ElementsOf(message), request, warnings, refusal);
        for (const std::wstring& warning : warnings)
            logger->Warn(warning.c_str());
        if (!complete) {
            logger->Warn(refusal.warning.c_str());
            throw CVantorMailPlugException(refusal.errNum, refusal.errMsg);
        }
        if (!m_session) {
            logger->Warn(L"Outlook session is null in StageMailAttachment");
            throw CVantorMailPlugException(mail::kErrNum602, L"Failed to retrieve email item without active outlook session");
        }
        // One text for the four ways the lookup can fail (COM error, other exception, no object,
        // not a mail); only the log tells them apart.
        const wchar_t kNotRetrieved[] = L"Failed to retrieve the requested mailitem";
        AutomationObject item;
        try {
            item = AutomationObject::FromVariant(m_session.Call(L"GetItemFromID", {request.entryId.c_str(), lumivale::Missing()}));
        } catch (const _com_error& e) {
            logger->Warn(L"GetItemFromID throws a com error with error message %1", e.ErrorMessage());
            throw CVantorMailPlugException(mail::kErrNum602, kNotRetrieved);
        } catch (...) {
            logger->Warn(L"GetItemFromID throws an exception with error code %1!d!", ::GetLastError());
            throw CVantorMailPlugException(mail::kErrNum602, kNotRetrieved);
        }
        // Tested apart from the mail check below because MailItemOf returns empty for a null item
        // as well, and the log could not tell the two cases apart.
        if (!item) {
            logger->Warn(L"GetItemFromID returns a null mailitem object pointer");
            throw CVantorMailPlugException(mail::kErrNum602, kNotRetrieved);
        }
        const AutomationObject mailItem = MailItemOf(item);
        if (!mailItem) {
            logger->Warn(L"Failed to query interface to retrieve _MailItem interface pointer");
            throw CVantorMailPlugException(mail::kErrNum602, kNotRetrieved);
        }
        CVantorOutlookItem(ItemOwner(), mailItem).StageAttachment(request.attachmentFileName, request.stagePath);
    });
}

// The exit code is 0 only after a stop was signalled; a null connector, a failed wait or an
// exception that reaches the outer guard gives -1 as unsigned. Messages come in batches, and each
// batch is handled in order before the next wait.
unsigned __stdcall MailPlugReadThread(void* argument)
{
    TraceScope trace("MailPlugReadThread");
    return BOUNDARY_GUARD(static_cast<unsigned>(-1), [&]() -> unsigned {
        auto* connector = static_cast<CVantorConnector*>(argument);
        if (!connector) {
            logger->Error(L"vantor connector is null in MailPlugReadThread\n");
            return static_cast<unsigned>(-1);
        }
        for (;;) {
            ConnMsg** batch = nullptr;
            int count = 0;
            bool stop = false;
            if (!connector->WaitForMessages(batch, count, stop)) {
                logger->Error(L"WaitAndRetrieveEventMsg failed in MailPlugReadThread\n");
                return static_cast<unsigned>(-1);
            }
            if (stop)
                break;
            if (!batch || count <= 0)
                continue;
            for (int i = 0; i < count; ++i) {
                // From here the message has an owner that frees it at the end of the round,
                // whichever branch or exception ends it, unless the footer branch moves it on.
                lumivale::UniqueConnMsg message(batch[i], {connector});
                if (!message)
                    continue;
                // One message that fails is logged; the next one is still read.
                BOUNDARY_GUARD([&] {
                    // Read anew for each message. When it is null the check throws into this
                    // message's guard, so only that message is lost, not the thread.
                    CVantorMailPlug* addin = g_pAddin;
                    CHECK_RUNTIME_TEXT("g_pAddin != NULL", addin != NULL);
                    // The lambdas below carry this raw pointer to the UI thread; it stays valid
                    // because this thread waits for them while `message` still owns it.
                    ConnMsg* m = message.get();
                    bool ran = true;
                    // The footer branch asks twice: ReplyExchangeIdMatching picks out a reply the
                    // pending send awaits, and HandleEmailItemFooterReplyMsg looks again, as the
                    // send may give up between the two calls. It takes `message` by reference, so
                    // a reply no longer awaited is still freed here.
                    if (CommandNameMatch(m, mail::kEmailExistsCommand))
                        ran = addin->RunOnUiThread([addin, m] { addin->HandleEmailExistsMsg(m); });
                    else if (CommandNameMatch(m, mail::kAreYouThereCommand))
                        addin->HandleAreYouThereMsg(m);
                    else if (CommandNameMatch(m, mail::kStageAttachmentCommand))
                        ran = addin->RunOnUiThread([addin, m] { addin->HandleStageAttachment(m); });
                    // A reply to a footer request, of whatever kind, goes to the send waiting for it.
                    else if (CommandNameMatch(m, mail::kFooterRequestedCommand) && addin->SendItemExchange().ReplyExchangeIdMatching(m))
                        addin->SendItemExchange().HandleEmailItemFooterReplyMsg(message);
                    else
                        logger->Debug(L"MailPlug does not handle the message %1", m->GetName());
                    // `ran` turns false only in the two UI-thread branches, where `message` still
                    // owns m. After a footer hand-over m may belong to the send or be freed
                    // already, but `ran` is still true then, so m is not touched.
                    if (!ran)
                        logger->Debug(L"The message %1 was not handled: the add-in is shutting down", m->GetName());
                });
            }
            connector->FreeMessage(batch, false);
        }
        logger->Debug(L"Outlook reader thread is about to terminate successfully");
        return 0u;
    });
}

// Reads the global pointer under the lock and registers while still holding it, so the connector
// cannot go away during the send. After shut-down has cleared the pointer nothing is sent.
void OnReconnect()
{
    TraceScope trace("OnReconnect");
    BOUNDARY_GUARD([&] {
        // Under the lock that shut-down takes to clear the pointer before the connector goes.
        lumivale::CriticalSectionLock held(g_connectorLock);
        if (CVantorConnector* connector = g_pVantorConnector)
            lumivale::VantorEvent(connector).sendEmailClientRegisterEvent();
    });
}
