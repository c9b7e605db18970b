#include "AddinConnection.h"

#include <process.h>

#include "BoundaryGuard.h"
#include "ComModule.h"
#include "Exceptions.h"
#include "Logger.h"

namespace lumivale {

namespace {
Logger* const logger = Logger::GetInstance();
// How long shut-down waits for the connector thread after the close.
const DWORD kConnectorThreadWaitMs = 3000;
// A connector whose thread did not end at the close, with that thread.
struct StrayConnector {
    std::unique_ptr<CVantorConnector> connector;
    UniqueHandle thread;
};

// Waits for the stray connector's thread, then unlocks the module and deletes the connector. It
// holds a reference to the module of its own, which it gives back only as it ends
// (FreeLibraryAndExitThread), so the module is not unmapped under it once unlocked.
unsigned __stdcall RetireThreadProc(void* parameter)
{
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&RetireThreadProc), &self);
    BOUNDARY_GUARD([&] {
        const std::unique_ptr<StrayConnector> stray(static_cast<StrayConnector*>(parameter));
        ::WaitForSingleObject(stray->thread.get(), INFINITE);
        ComModule::Instance().Unlock();
    });
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

// While the stray connector's thread runs, the module is locked, so that a host that frees unused
// libraries keeps the code that thread runs; a thread of its own deletes the connector once that
// thread has ended. When that thread cannot start, the connector and the lock stay until the
// process ends.
void RetireWhenEnded(std::unique_ptr<CVantorConnector> connector, UniqueHandle thread)
{
    ComModule::Instance().Lock();
    auto stray = std::make_unique<StrayConnector>(StrayConnector{std::move(connector), std::move(thread)});
    // The module reference that the retiring thread gives back as it ends.
    HMODULE held = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RetireThreadProc), &held)) {
        const UniqueHandle retiring(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &RetireThreadProc, stray.get(), 0, nullptr)));
        if (retiring) {
            stray.release();  // the retiring thread's now
            return;
        }
        ::FreeLibrary(held);
    }
    logger->Error(L"No thread retires the connector; it is left to the process's end");
    stray.release();
}

}  // namespace

void AddinConnection::Open()
{
    if (m_connector)
        return;
    m_connector = std::make_unique<CVantorConnector>();
    m_connector->Initialize();
    g_addinConnector = m_connector.get();
}

void AddinConnection::StartThread(const wchar_t* editorKind, bool registerFlag)
{
    CHECK_STATE(m_connector && !m_thread);
    m_threadArgs.connector = m_connector.get();
    m_threadArgs.registerFlag = registerFlag;
    m_threadArgs.editorKind = editorKind;
    m_thread.reset(reinterpret_cast<HANDLE>(m_threadStart(nullptr, 0, &VantorThreadProc, &m_threadArgs, 0, nullptr)));
    CHECK_RUNTIME(m_thread);
}

void AddinConnection::Close()
{
    if (!m_connector)
        return;
    BOUNDARY_GUARD([&] { m_connector->Shutdown(); });
    bool ended = true;
    if (m_thread)
        ended = ::WaitForSingleObject(m_thread.get(), kConnectorThreadWaitMs) == WAIT_OBJECT_0;
    g_addinConnector = nullptr;
    if (ended) {
        m_thread.reset();
        m_connector.reset();
        return;
    }
    logger->Error(L"The connector thread did not end; the connector is kept until it does");
    RetireWhenEnded(std::move(m_connector), std::move(m_thread));
}

}  // namespace lumivale
