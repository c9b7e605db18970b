// The connector's reader: a thread that splits the socket's byte stream into lines, has them
// parsed into messages for the add-in, and answers the Java application's connect and close
// requests on the spot.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "ConnLineSplitter.h"
#include "ConnLink.h"
#include "JoiningThread.h"
#include "UniqueResource.h"
#include "VantorConnMsgProtocol.h"
#include "VantorConnMsgQueue.h"

namespace lumivale {

class CVantorAIConnector;

class ConnMsgReader : public ConnLineSource {
public:
    explicit ConnMsgReader(CVantorAIConnector& backEnd) : m_backEnd(backEnd) {}
    ConnMsgReader(const ConnMsgReader&) = delete;
    ConnMsgReader& operator=(const ConnMsgReader&) = delete;

    // Takes the read event ("VantorEventEvent") and starts the thread, which waits for a
    // connection (Start) and lives until the back end's stop event.
    bool Init(UniqueHandle event);
    void Join() { m_thread.Join(); }
    bool RunsOnThisThread() const { return m_thread.RunsOnThisThread(); }
    // A connection stands: read it until its first close message.
    void Start();
    HANDLE Event() const { return m_event.get(); }

    // Queues a message for the add-in and signals the read event; takes it when true.
    bool AddMessage(ConnMsg* message);
    void PostError(int code, const wchar_t* name);
    // A close reply built here, for an add-in that closes while no link stands.
    void PostLocalDisconnectReply();
    bool RetrieveAll(ConnMsg**& batch, int& count) { return m_queue.RetrieveAll(batch, count); }

    LineStatus ReadLine(std::wstring& line) override;
    void AnswerParseFailure(int code, const wchar_t* name) override;
    bool AddinStartedClose() const override;
    bool HandleMessage(bool& close);

private:
    static unsigned __stdcall ThreadProc(void* self);
    unsigned ReaderThreadProc();
    void ReadConnection();
    LineStatus SocketError();
    bool QueueMessage(ConnMsgPtr message);

    CVantorAIConnector& m_backEnd;
    ConnMsgQueue m_queue;
    UniqueHandle m_event;
    UniqueHandle m_startEvent;
    ConnLinkPtr m_link;  // the connection being read (reader thread only)
    ConnLineSplitter m_splitter;
    JoiningThread m_thread;  // last: joined before the rest goes
};

}  // namespace lumivale
