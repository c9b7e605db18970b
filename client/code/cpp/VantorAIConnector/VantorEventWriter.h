// The connector's writer: the send queue and the thread that writes it to the socket, or answers
// the add-in itself when a message cannot go out.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "ConnLink.h"
#include "JoiningThread.h"
#include "UniqueResource.h"
#include "VantorConnMsgProtocol.h"
#include "VantorConnMsgQueue.h"

namespace lumivale {

class CVantorAIConnector;

class ConnEventWriter : public ConnMessageWriter {
public:
    explicit ConnEventWriter(CVantorAIConnector& backEnd) : m_backEnd(backEnd) {}
    ConnEventWriter(const ConnEventWriter&) = delete;
    ConnEventWriter& operator=(const ConnEventWriter&) = delete;

    // Takes the send event ("VantorMessageEvent") and starts the thread, which lives until the
    // back end's stop event.
    bool Init(UniqueHandle event);
    void Join() { m_thread.Join(); }
    bool RunsOnThisThread() const { return m_thread.RunsOnThisThread(); }
    HANDLE Event() const { return m_event.get(); }

    // Queues a message for the current (or last) connection, or for the connection numbered
    // `generation`; takes it when true. Does not signal.
    bool AddMessage(ConnMsg* message);
    bool AddMessage(ConnMsg* message, unsigned generation);
    bool Wake();
    // Answers of the reader, for the connection it reads.
    void SendConnectReply(unsigned generation);
    void SendDisconnectReply(unsigned generation);
    void SendError(int code, const wchar_t* name, unsigned generation);

    void WriteToSocket(const std::string& bytes, bool& stop) override;
    // Takes the messages queued when it starts, in order, until one closes or a send fails;
    // `written` is then the link that the close or the failure concerns (null when the add-in was
    // answered locally).
    bool DrainQueue(bool& close, bool& stop, ConnLinkPtr& written);

private:
    static unsigned __stdcall ThreadProc(void* self);
    unsigned WriterThreadProc();
    void QueueAndWake(ConnMsgPtr message, unsigned generation);
    bool Dispatch(ConnMsgPtr message, unsigned generation, bool& close, bool& stop, ConnLinkPtr& written);

    CVantorAIConnector& m_backEnd;
    ConnMsgQueue m_queue;
    UniqueHandle m_event;
    ConnLinkPtr m_link;  // the connection of the message being written
    JoiningThread m_thread;  // last: joined before the rest goes
};

}  // namespace lumivale
