/*
 * Builds, reads and sends the messages that pass between an add-in and its connector. Text added
 * to a message goes through one internal append step, which filters out empty values and unusable
 * names. A message being built travels in an owning pointer from its creation to the send, which
 * detaches it from the wrapper before the connector gets it; one that is dropped earlier is
 * deleted by the pointer's deleter. The document events share one path that reads the file's
 * tracking properties and checks the connection only at the end, whereas the registrations check
 * it before they build anything.
 */
#include "addinMessage.h"

#include <atomic>
#include <cstdint>
#include <cwchar>

#include "Logger.h"
#include "RuntimeError.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// Exact, case-sensitive match; a null value does not count as deleted.
bool IsDeleted(const wchar_t* value) { return value && std::wcscmp(value, DeletedPropertyMarker) == 0; }

// Every element the add-ins append goes through here. A name the connector would refuse (a
// document property may be named anything) is skipped with one line, so that the rest of the
// message still goes out.
void AppendElement(AddinMessage& wrapper, const wchar_t* name, const wchar_t* value)
{
    // Tested before the name, so an empty value under an unusable name is dropped without a log
    // line.
    if (!value || !*value || !wrapper.Connector())
        return;
    if (!name || !IsValidElementName(name)) {
        logger->Warn(L"Skipping the element %1: its name cannot be sent", name);
        return;
    }
    wrapper.Connector()->AddMessageElement(wrapper.Message(), name, value);
}

std::wstring NextEventId()
{
    // fetch_add returns the value before the increment: the first id is "vantor0", the next
    // "vantor1". Being atomic, it gives concurrent callers different numbers.
    static std::atomic<uint32_t> counter{0};
    return L"vantor" + std::to_wstring(counter.fetch_add(1));
}

bool IsConnected(IAddinConnector* connector)
{
    // Starts as false so that a call that leaves it untouched counts as not connected.
    bool connected = false;
    connector->IsConnected(connected);
    return connected;
}

}  // namespace

boost::shared_ptr<std::wstring> AddinMessage::GetProperty(const std::wstring& name) const
{
    const wchar_t* value = message ? message->GetElementValue(name.c_str()) : nullptr;
    if (!value || IsDeleted(value))
        return boost::shared_ptr<std::wstring>();
    return boost::shared_ptr<std::wstring>(new std::wstring(value));
}

void AddinMessage::SetProperty(const std::wstring& name, const std::wstring& value)
{
    AppendElement(*this, name.c_str(), value.c_str());
}

boost::posix_time::ptime AddinMessage::GetDateTimeProperty(const std::wstring&) const
{
    THROW_RUNTIME_ERROR("Not implemented");
}

void AddinMessage::SetDateTimeProperty(const std::wstring&, const boost::posix_time::ptime&)
{
    THROW_RUNTIME_ERROR("Not implemented");
}

void AddinMessage::RemoveProperty(const std::wstring&) { THROW_RUNTIME_ERROR("Not implemented"); }

bool AddinMessage::HasProperty(const std::wstring&) const { THROW_RUNTIME_ERROR("Not implemented"); }

boost::shared_ptr<std::vector<std::wstring>> AddinMessage::GetPropertyNames() const
{
    boost::shared_ptr<std::vector<std::wstring>> names(new std::vector<std::wstring>);
    // With A=x, A=y the name A is listed twice. With A=##DEL##, A=x it is not listed at all: the
    // first element fails the value test, and the second fails because GetProperty stops at the
    // first.
    for (const ConnMsgElement* e = message ? message->GetFirstElement() : nullptr; e; e = e->next) {
        if (e->name.empty() || e->value.empty() || IsDeleted(e->value.c_str()))
            continue;
        // A name whose first element is marked deleted reads as absent: list only what reads.
        if (!GetProperty(e->name))
            continue;
        names->push_back(e->name);
    }
    return names;
}

void OutgoingMessageDeleter::operator()(AddinMessage* wrapper) const
{
    if (wrapper->Connector())
        wrapper->Connector()->DeleteMessage(wrapper->ReleaseMessage());
    delete wrapper;
}

void ReceivedMessageDeleter::operator()(AddinMessage* wrapper) const
{
    if (wrapper->Connector())
        wrapper->Connector()->FreeMessage(wrapper->ReleaseMessage(), true);
    delete wrapper;
}

void DiscardReceivedWithoutConnector(AddinMessage* wrapper) noexcept
{
    if (!wrapper)
        return;
    // What FreeMessage(message, true) does: only a message the connector built is freed.
    ConnMsg* message = wrapper->ReleaseMessage();
    // A message without the owned flag is left alone; only its wrapper goes.
    if (message && message->owned)
        delete message;
    delete wrapper;
}

void AddElementIfNotEmpty(AddinMessage* wrapper, const wchar_t* name, const wchar_t* value)
{
    if (wrapper)
        AppendElement(*wrapper, name, value);
}

const wchar_t* GetElementValue(const AddinMessage* wrapper, const wchar_t* name)
{
    if (!wrapper || !wrapper->Message())
        return nullptr;
    return wrapper->Message()->GetElementValue(name);
}

void AddVersionProperties(AddinMessage* wrapper, const PropertyList* list)
{
    if (!wrapper || !list)
        return;
    // Goes first because lookups return the first element of a name: this id wins over a pair of
    // the same name further down the list.
    AppendElement(*wrapper, L"Lumivale ExtendedVersionId", list->extendedVersionId);
    for (const PropertyNode* node = list->first; node; node = node->next)
        AppendElement(*wrapper, node->name, node->value);
}

OutgoingMessage CreateReply(IAddinConnector* connector, ConnMsgKind kind, const wchar_t* name)
{
    CHECK_ARGUMENT(connector);
    // The result is non-null even when CreateMessage returned null, so testing the reply does not
    // show whether a message was built.
    return OutgoingMessage(new AddinMessage(connector, connector->CreateMessage(kind, name)));
}

OutgoingMessage CreateErrorReply(IAddinConnector* connector, const wchar_t* name, int category, int number,
                                 const wchar_t* text)
{
    OutgoingMessage reply = CreateReply(connector, ERR, name);
    // The temporary string lives until the end of the statement, so its c_str() stays valid during
    // the call.
    AppendElement(*reply, L"ErrCat", std::to_wstring(category).c_str());
    AppendElement(*reply, L"ErrNum", std::to_wstring(number).c_str());
    AppendElement(*reply, L"ErrMsg", text);
    return reply;
}

bool SendReply(OutgoingMessage reply)
{
    if (!reply)
        return false;
    // Connector and message are taken out before reset() destroys the wrapper. Releasing the
    // message first also keeps the deleter from deleting what is about to be sent.
    IAddinConnector* connector = reply->Connector();
    ConnMsg* message = reply->ReleaseMessage();
    reply.reset();
    // A null message (the connector could not build one) is refused there with its verify line.
    return connector && connector->SendAddInEventMsg(message);
}

VantorEvent::VantorEvent(IAddinConnector* connector) : connector(connector)
{
    // Checked before an id is drawn, so a rejected construction uses up no number.
    CHECK_ARGUMENT(connector);
    id = NextEventId();
}

int VantorEvent::sendEditorRegistorEvent(const wchar_t* editorKind)
{
    TraceScope trace("VantorEvent::sendEditorRegistorEvent");
    if (!IsConnected(connector))
        return 0;
    OutgoingMessage message = CreateReply(connector, REQ, L"initial_exchange");
    AppendElement(*message, L"Event", L"EditorRegister");
    AppendElement(*message, L"EditorFor", editorKind);
    // The send result is dropped: the caller gets 0 whether or not the connector accepted the
    // event.
    SendReply(std::move(message));
    return 0;
}

void VantorEvent::sendEmailClientRegisterEvent()
{
    TraceScope trace("VantorEvent::sendEmailClientRegisterEvent");
    if (!IsConnected(connector))
        return;
    OutgoingMessage message = CreateReply(connector, REQ, L"initial_exchange");
    AppendElement(*message, L"Event", L"EmailClientRegister");
    SendReply(std::move(message));
}

void VantorEvent::SendDocumentEvent(const wchar_t* event, const std::wstring& path, bool preventAdoption)
{
    OutgoingMessage message = CreateReply(connector, REQ, id.c_str());
    AppendElement(*message, L"Event", event);
    AppendElement(*message, L"Path", path.c_str());
    PropertyList* read = nullptr;
    ReadDocumentVersionProperties(path.c_str(), &read);
    // Frees the list on every way out, exceptions included. If the read left the pointer null, the
    // deleter is not run and no properties are added.
    const std::unique_ptr<PropertyList, void (*)(PropertyList*)> list(read, &FreePropertyList);
    AddVersionProperties(message.get(), list.get());
    if (preventAdoption)
        AppendElement(*message, L"PreventAdoption", L"true");
    // Logged before the connection test, so this line alone does not prove that the event went
    // out.
    logger->Info(L"Sending %1 event for %2", event, path);
    // When disconnected, the message stays in its owner, which deletes it as the method ends.
    if (IsConnected(connector))
        SendReply(std::move(message));
}

void VantorEvent::SendOpenedEvent(const std::wstring& path)
{
    TraceScope trace("VantorEvent::SendOpenedEvent");
    SendDocumentEvent(L"FileOpened", path, false);
}

void VantorEvent::SendVersionedEvent(const wchar_t* path, bool preventAdoption)
{
    TraceScope trace("VantorEvent::SendVersionedEvent");
    // A null pointer cannot initialise a std::wstring, so it becomes an empty path; the event then
    // carries no "Path" element.
    SendDocumentEvent(L"FileVersioned", path ? path : L"", preventAdoption);
}

void VantorEvent::SendClosedEvent(const std::wstring& path)
{
    TraceScope trace("VantorEvent::SendClosedEvent");
    SendDocumentEvent(L"FileClosed", path, false);
}

}  // namespace lumivale
