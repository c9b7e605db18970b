// A fake connector that records what an add-in hands it and delivers scripted batches, for tests
// of the code above the connector (events, replies, the connector thread). It behaves as the real
// connector does towards its callers: messages are built and checked by a real CVantorConnector
// (never initialised), a send takes the message whether it succeeds or not, FreeMessage(m, true)
// frees only received messages, batches are C heap arrays, WaitForMessages blocks until a batch
// is scripted, and the callbacks run on a thread of their own as the detector's and writer's do.
//
//   RecordingConnector connector;
//   connector.SetConnected(true);
//   connector.Script({Received(REQ, L"a", {{L"Command", L"IsFileModified"}}), Received(RPY, L"Disconnect")});
//   ... run the code under test ...
//   connector.Sent();    // wire forms of everything sent, in order
//   connector.Freed();   // names of the received messages freed, in order
#pragma once

#include <windows.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "IAddinConnector.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

namespace recording {

using Elements = std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>;

// A message as the connector delivers it (`owned` set). Without elements it has no element list,
// as a received message without element lines.
lumivale::ConnMsg* Received(lumivale::ConnMsgKind kind, const wchar_t* name, Elements elements = {});

// The wire form of a message (UTF-8 lines), "<unwritable>" when it cannot be written.
std::string Wire(const lumivale::ConnMsg* message);

class RecordingConnector : public lumivale::IAddinConnector {
public:
    RecordingConnector();
    ~RecordingConnector() override;

    // What the fake answers.
    void SetConnected(bool connected);
    void FailSends(bool fail);
    // The next WaitForMessages delivers these (the fake takes them; null entries are delivered
    // as null). ScriptFailure makes the next wait fail, ScriptStop report the stop flag.
    void Script(std::vector<lumivale::ConnMsg*> batch);
    void ScriptFailure();
    void ScriptStop();

    // Runs the callback the code under test registered on a new thread and waits for it; false
    // when none is registered.
    bool FireConnect();
    bool FireDisconnect();

    // What was recorded.
    std::vector<std::string> Sent() const;
    std::vector<std::wstring> Freed() const;  // names of received messages freed ("<null>" for null)
    int BatchesFreed() const;
    int Deleted() const;  // DeleteMessage calls with a message (built messages dropped unsent)
    // WaitForMessages calls begun: after n scripted batches, n + 1 once the caller handled them all.
    int Waits() const;
    bool HasConnectCallback() const;
    bool HasDisconnectCallback() const;
    void ClearRecords();

    bool Initialize() override { return true; }
    bool IsConnected(bool& connected) override;
    void Shutdown() override {}
    bool SetConnectCallback(Callback callback) override;
    bool SetDisconnectCallback(Callback callback) override;
    bool WaitForMessages(lumivale::ConnMsg**& batch, int& count, bool& stop) override;
    bool FreeMessage(void* pointer, bool isMessage) override;
    bool GetMessages(DWORD timeoutMs, lumivale::ConnMsg**& batch, int& count) override;
    bool SendAddInEventMsg(lumivale::ConnMsg* message) override;
    bool SendDisconnect() override;
    bool SendAndWait(lumivale::ConnMsg* message, DWORD timeoutMs, lumivale::ConnMsg**& batch, int& count) override;
    bool SendAndWaitForReply(lumivale::ConnMsg* message, DWORD timeoutMs, lumivale::ConnMsg*& reply) override;
    lumivale::ConnMsg* CreateMessage(lumivale::ConnMsgKind kind, const wchar_t* name) override;
    bool AddMessageElementA(lumivale::ConnMsg* message, const wchar_t* name, const char* value) override;
    bool AddMessageElement(lumivale::ConnMsg* message, const wchar_t* name, const wchar_t* value) override;
    std::wstring MakeUniqueName() override;
    bool IsDisconnectMessage(const lumivale::ConnMsg* message) override;
    void DeleteMessage(lumivale::ConnMsg* message) override;

private:
    enum class Step { Batch, Failure, Stop };
    struct Scripted {
        Step step;
        std::vector<lumivale::ConnMsg*> batch;
    };
    void Push(Scripted scripted);
    bool Fire(Callback callback);

    lumivale::CVantorConnector m_builder;  // the real rules for building messages
    mutable lumivale::CriticalSection m_lock;
    lumivale::UniqueHandle m_scripted;  // auto-reset: a step was scripted
    std::deque<Scripted> m_script;
    bool m_connected = false;
    bool m_failSends = false;
    Callback m_connect = nullptr;
    Callback m_disconnect = nullptr;
    std::vector<std::string> m_sent;
    std::vector<std::wstring> m_freed;
    int m_batchesFreed = 0;
    int m_deleted = 0;
    int m_waits = 0;
};

}  // namespace recording
