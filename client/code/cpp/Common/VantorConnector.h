// The connector's front end, CVantorConnector: what the relay, the add-ins and the context menu
// create to talk to the Java application. The operations, message ownership and threads are
// described in IAddinConnector.h. A typical request:
//
//   CVantorConnector connector;              // or with a reader thread procedure, see below
//   connector.Initialize();
//   ConnMsg* request = connector.CreateMessage(REQ, connector.MakeUniqueName().c_str());
//   connector.AddMessageElement(request, L"Event", L"ShowDashboard");
//   ConnMsg* reply = nullptr;
//   if (connector.SendAndWaitForReply(request, 5000, reply))   // request is taken either way
//       connector.FreeMessage(reply, true);
//   connector.Shutdown();                    // close handshake; the destructor waits for it
//
// A connector built with a thread procedure starts it in Initialize with the connector as its
// argument; the procedure loops on WaitForMessages until it reports stop (after Shutdown) and must
// then return: the destructor waits for it without a time-out.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "IAddinConnector.h"
#include "JoiningThread.h"
#include "UniqueResource.h"

namespace lumivale {

class CVantorAIConnector;

class CVantorConnector : public IAddinConnector {
public:
    using ThreadProc = unsigned(__stdcall*)(void* connector);

    explicit CVantorConnector(ThreadProc threadProc = nullptr);
    ~CVantorConnector() override;
    CVantorConnector(const CVantorConnector&) = delete;
    CVantorConnector& operator=(const CVantorConnector&) = delete;

    bool Initialize() override;
    bool IsConnected(bool& connected) override;
    // Connects now, on the caller's thread, when no link stands but the Java application has
    // announced itself (its availability event is set), rather than leave it to the detector
    // thread: a user whose Java application came back finds it connected. One attempt that waits
    // for nothing (neither the Java application, nor a pause after a refused connection, nor an
    // attempt of the detector under way); true when connected on return.
    bool ConnectNow();
    void Shutdown() override;
    bool SetConnectCallback(Callback callback) override;
    bool SetDisconnectCallback(Callback callback) override;
    bool WaitForMessages(ConnMsg**& batch, int& count, bool& stop) override;
    bool FreeMessage(void* pointer, bool isMessage) override;
    bool GetMessages(DWORD timeoutMs, ConnMsg**& batch, int& count) override;
    bool SendAddInEventMsg(ConnMsg* message) override;
    bool SendDisconnect() override;
    bool SendAndWait(ConnMsg* message, DWORD timeoutMs, ConnMsg**& batch, int& count) override;
    bool SendAndWaitForReply(ConnMsg* message, DWORD timeoutMs, ConnMsg*& reply) override;
    ConnMsg* CreateMessage(ConnMsgKind kind, const wchar_t* name) override;
    bool AddMessageElementA(ConnMsg* message, const wchar_t* name, const char* value) override;
    bool AddMessageElement(ConnMsg* message, const wchar_t* name, const wchar_t* value) override;
    std::wstring MakeUniqueName() override;
    bool IsDisconnectMessage(const ConnMsg* message) override;
    void DeleteMessage(ConnMsg* message) override;

private:
    bool OpenBackEndEvent(UniqueHandle& event, const char* prefix, DWORD access, const wchar_t* failure);
    bool TakeReceived(ConnMsg**& batch, int& count);

    std::unique_ptr<CVantorAIConnector> backEnd;
    ThreadProc threadProc;
    JoiningThread readerThread;
    UniqueHandle sendEvent;
    UniqueHandle readEvent;
    UniqueHandle detachEvent;
    UniqueHandle addinCloseEvent;
    std::atomic<unsigned> nameCounter{0};
    CriticalSection lock;  // held across each send-and-wait
};

}  // namespace lumivale
