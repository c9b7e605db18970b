// What the Office add-ins exchange with the Java application above the connector:
//   - AddinMessage: one message together with its connector, read and written as a property bag,
//     so that tracking metadata in a request is read by the same code that reads a document;
//   - the builders of replies, error replies and the elements they carry;
//   - VantorEvent: the events that tell the Java application about the editor and its documents.
//
// Ownership. A wrapper never owns its message; the owners below say who frees what:
//   - OutgoingMessage (CreateReply, CreateErrorReply): a reply or event being built. SendReply
//     hands its message to the connector, which takes it whether or not the send succeeds; an
//     OutgoingMessage dropped unsent deletes the message (DeleteMessage) and the wrapper.
//   - ReceivedMessage: a received message taken from the UI queue; dropping it frees the message
//     through its connector (FreeMessage) and the wrapper.
//
//   OutgoingMessage reply = CreateReply(connector, RPY, request->Message()->GetName());
//   AddElementIfNotEmpty(reply.get(), L"IsFileModified", L"True");
//   SendReply(std::move(reply));
#pragma once

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IAddinConnector.h"
#include "IProperties.h"
#include "PropertyList.h"

namespace lumivale {

// The value by which the Java application marks a property as deleted inside a request: the
// element is on the wire but counts as absent for every reader of the bag.
constexpr wchar_t DeletedPropertyMarker[] = L"##DEL##";

class AddinMessage final : public IProperties {
public:
    // Neither pointer is owned; `message` may be null (the connector could not build one).
    AddinMessage(IAddinConnector* connector, ConnMsg* message) : connector(connector), message(message) {}

    IAddinConnector* Connector() const { return connector; }
    ConnMsg* Message() const { return message; }
    // Gives up the message (for handing it to the connector); the wrapper then holds none.
    ConnMsg* ReleaseMessage() { return std::exchange(message, nullptr); }

    // Copy of the first element's value of that name (exact match); empty when there is none or
    // its value is the deletion marker.
    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override;
    // Appends the element; an empty value appends nothing, a name the connector would refuse is
    // skipped with a log line.
    void SetProperty(const std::wstring& name, const std::wstring& value) override;
    // Not offered by a message: these throw runtime_error "Not implemented".
    boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const override;
    void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) override;
    void RemoveProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) const override;
    // The element names in message order (a repeated name is listed again), without the elements
    // that GetProperty does not give.
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override;

private:
    IAddinConnector* connector;
    ConnMsg* message;
};

struct OutgoingMessageDeleter {
    void operator()(AddinMessage* wrapper) const;
};
using OutgoingMessage = std::unique_ptr<AddinMessage, OutgoingMessageDeleter>;

struct ReceivedMessageDeleter {
    void operator()(AddinMessage* wrapper) const;
};
using ReceivedMessage = std::unique_ptr<AddinMessage, ReceivedMessageDeleter>;

// Frees a received message and its wrapper without its connector, which may be gone (the entries
// left in the UI queue when the module unloads).
void DiscardReceivedWithoutConnector(AddinMessage* wrapper) noexcept;

// Appends (name, value) when the value is non-null and not empty.
void AddElementIfNotEmpty(AddinMessage* wrapper, const wchar_t* name, const wchar_t* value);
// The first value of that name as it came ("##DEL##" included); null without wrapper, message
// or element. Lives as long as the message.
const wchar_t* GetElementValue(const AddinMessage* wrapper, const wchar_t* name);
// "Lumivale ExtendedVersionId" when the list has one, then every pair of the list in its order
// (pairs with an empty value skipped). Nothing for a null list.
void AddVersionProperties(AddinMessage* wrapper, const PropertyList* list);

// A new reply (or event) around CreateMessage(kind, name); handlers answer with kind RPY and the
// request's name.
OutgoingMessage CreateReply(IAddinConnector* connector, ConnMsgKind kind, const wchar_t* name);
// An ERR message named `name` with "ErrCat", "ErrNum" (signed decimal) and "ErrMsg" when `text`
// is not empty.
OutgoingMessage CreateErrorReply(IAddinConnector* connector, const wchar_t* name, int category, int number,
                                 const wchar_t* text);
// Hands the message to the connector without waiting (and without asking whether it is
// connected); the connector takes it whatever the result. Frees the wrapper.
bool SendReply(OutgoingMessage reply);

// The events of an Office add-in. Each object takes the next number of a process-wide counter and
// names all its document events "vantor<number>".
class VantorEvent {
public:
    // Throws invalid_argument when the connector is null.
    explicit VantorEvent(IAddinConnector* connector);

    const std::wstring& Id() const { return id; }

    // "initial_exchange" with "Event" = "EditorRegister" and "EditorFor" = the editor kind ("doc",
    // "xls", "ppt"); sent only while connected, nothing is built otherwise. Always 0.
    int sendEditorRegistorEvent(const wchar_t* editorKind);
    // The e-mail add-in's registration: "initial_exchange" with "Event" = "EmailClientRegister",
    // sent only while connected.
    void sendEmailClientRegisterEvent();
    // "Event", "Path" (when not empty) and the document's tracking properties read from the file;
    // built and read even while disconnected, when only the send is skipped.
    void SendOpenedEvent(const std::wstring& path);
    // As above; "PreventAdoption" = "true" only when asked.
    void SendVersionedEvent(const wchar_t* path, bool preventAdoption);
    void SendClosedEvent(const std::wstring& path);

private:
    void SendDocumentEvent(const wchar_t* event, const std::wstring& path, bool preventAdoption);

    IAddinConnector* connector;
    std::wstring id;
};

}  // namespace lumivale
