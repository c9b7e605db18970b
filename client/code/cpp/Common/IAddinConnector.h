// The connector: the one way every part of the system talks to the Java application. It keeps a
// local TCP link to the Java application's integration server, reconnects when the Java
// application comes back, and moves messages (ConnMsg, VantorConnMsgProtocol.h) both ways. It never
// throws; a failed check logs "VERIFY FAILURE IN FILE: ... AT LINE: ..." and returns false or null.
//
// Life: construct (CVantorConnector, VantorConnector.h), Initialize once, exchange messages,
// Shutdown (starts the close handshake), delete (waits up to 10 s for the handshake).
//
// Ownership of messages:
//   - CreateMessage gives a message that belongs to the caller until it is handed to a send
//     operation (SendAddInEventMsg, SendAndWait, SendAndWaitForReply). Every send operation takes
//     the message in all cases, success or failure: never touch or free it afterwards. A built
//     message that is not sent is freed with DeleteMessage.
//   - Every received message and every batch array belongs to the caller: free each message with
//     FreeMessage(message, true) and the array with FreeMessage(batch, false).
//
// While the Java application is not reachable, sending still succeeds: the add-in receives an
// ERR message named after its message ("ErrNum" 200) instead of a reply, so a waiting sender
// returns at once. After Initialize without the Java application the receive queue holds one such
// error named ConnectorError<n>.
//
// Threads: any thread may call any operation. SendAndWait, SendAndWaitForReply and GetMessages
// wait one at a time per connector; WaitForMessages does not wait for them, and whichever wait
// wakes first takes the whole batch of received messages. The connect callback runs on the
// connector's detector thread after each reconnection, the disconnect callback on its writer or
// reader thread when a link has closed; keep them short.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "VantorConnMsgProtocol.h"

namespace lumivale {

class IAddinConnector {
public:
    using Callback = void (*)();

    virtual ~IAddinConnector() = default;
    // Starts the connector's threads and connects at once when the Java application is there.
    virtual bool Initialize() = 0;
    // Always true; `connected` tells whether the link stands now.
    virtual bool IsConnected(bool& connected) = 0;
    // Sends the close request and ends a WaitForMessages of the user's reader thread.
    virtual void Shutdown() = 0;
    virtual bool SetConnectCallback(Callback callback) = 0;
    virtual bool SetDisconnectCallback(Callback callback) = 0;
    // Blocks until messages arrive (the whole receive queue, possibly empty) or, for a connector
    // with a reader thread procedure, until Shutdown (`stop` true, no batch).
    virtual bool WaitForMessages(ConnMsg**& batch, int& count, bool& stop) = 0;
    // Frees a received message (`isMessage` true; messages from CreateMessage are left alone) or a
    // batch array (false). Null is ignored.
    virtual bool FreeMessage(void* pointer, bool isMessage) = 0;
    // Waits up to `timeoutMs` for messages and takes whatever is queued.
    virtual bool GetMessages(DWORD timeoutMs, ConnMsg**& batch, int& count) = 0;
    // Queues the message for the Java application; never waits. Takes the message.
    virtual bool SendAddInEventMsg(ConnMsg* message) = 0;
    // Sends the close request REQ [Disconnect] with AIP:Close.
    virtual bool SendDisconnect() = 0;
    // Sends, then waits once up to `timeoutMs` and takes the batch that came. Takes the message.
    virtual bool SendAndWait(ConnMsg* message, DWORD timeoutMs, ConnMsg**& batch, int& count) = 0;
    // Sends, then waits up to `timeoutMs` in all for the first message whose name begins with the
    // request's name; other messages taken meanwhile are freed. Takes the message.
    virtual bool SendAndWaitForReply(ConnMsg* message, DWORD timeoutMs, ConnMsg*& reply) = 0;
    // A new message with an empty element list; null for kind 0 or a name that is empty or holds
    // CR, LF or "]".
    virtual ConnMsg* CreateMessage(ConnMsgKind kind, const wchar_t* name) = 0;
    // Appends an element; the value is converted from the ANSI code page.
    virtual bool AddMessageElementA(ConnMsg* message, const wchar_t* name, const char* value) = 0;
    // Appends an element; false for an empty name or value, or a name holding CR, LF or ":".
    virtual bool AddMessageElement(ConnMsg* message, const wchar_t* name, const wchar_t* value) = 0;
    // "VantorAddin" and the next number of this connector in radix 27 (0-9, a-q).
    virtual std::wstring MakeUniqueName() = 0;
    // Whether the message's name begins with "Disconnect" (any case), whatever its kind.
    virtual bool IsDisconnectMessage(const ConnMsg* message) = 0;
    // Frees any message, whatever its origin. Null is ignored.
    virtual void DeleteMessage(ConnMsg* message) = 0;
};

// The owner of a message the caller holds (built and not yet sent, or received): freed by the
// connector's own call at scope end; release() hands it to a send operation.
struct ConnMsgDeleter {
    IAddinConnector* connector;
    void operator()(ConnMsg* message) const { connector->DeleteMessage(message); }
};
using UniqueConnMsg = std::unique_ptr<ConnMsg, ConnMsgDeleter>;
// A message built through the connector that nobody has sent yet: the same owner, named for what
// it holds (hand it over with SendAddInEventMsg(message.release())).
using UnsentMessage = UniqueConnMsg;

}  // namespace lumivale
