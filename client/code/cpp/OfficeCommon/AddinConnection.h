// The connector of a document add-in (Word, Excel, PowerPoint) and its connector thread, owned
// between the add-in's start-up and shut-down:
//   AddinConnection m_connection;
//   m_connection.Open();                          // the connector, published in g_addinConnector
//   ...
//   m_connection.StartThread(L"xls", false);      // VantorThreadProc on the add-in's record
//   ...
//   m_connection.Close();                         // close handshake, wait, delete
// UI thread only.
#pragma once

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <memory>

#include "UniqueResource.h"
#include "VantorConnector.h"
#include "vantorThread.h"

namespace lumivale {

class AddinConnection {
public:
    // How the connector thread is started: _beginthreadex by default; tests make the start fail.
    using ThreadStart = uintptr_t(__cdecl*)(void* security, unsigned stackSize, unsigned(__stdcall* procedure)(void*),
                                            void* argument, unsigned flags, unsigned* id);
    explicit AddinConnection(ThreadStart threadStart = &::_beginthreadex) : m_threadStart(threadStart) {}
    AddinConnection(const AddinConnection&) = delete;
    AddinConnection& operator=(const AddinConnection&) = delete;
    ~AddinConnection() = default;

    // Creates the connector (without a reader-thread procedure) when there is none, initialises it
    // (a connector that cannot reach the Java application yet keeps trying) and publishes it.
    void Open();
    // Starts VantorThreadProc for the open connector; throws runtime_error when no thread starts,
    // so that the add-in refuses its start: without the thread it would hear nothing from the Java
    // application.
    void StartThread(const wchar_t* editorKind, bool registerFlag);
    // Sends the close request, waits at most 3000 ms for the thread and deletes the connector. A
    // thread still running after the wait keeps its connector (logged): deleting it would free what
    // that thread runs on. Until that thread ends, the module stays locked (DllCanUnloadNow answers
    // S_FALSE) and loaded; then a thread of its own deletes the connector and lets the module go.
    void Close();

    CVantorConnector* Get() const { return m_connector.get(); }

private:
    ThreadStart m_threadStart;
    std::unique_ptr<CVantorConnector> m_connector;
    UniqueHandle m_thread;
    VantorThreadArgs m_threadArgs;
};

}  // namespace lumivale
