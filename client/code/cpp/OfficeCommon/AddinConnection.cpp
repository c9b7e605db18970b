#include "AddinConnection.h"

#include <process.h>

#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"

namespace lumivale {

namespace {
Logger* const logger = Logger::GetInstance();
// How long shut-down waits for the connector thread after the close.
const DWORD kConnectorThreadWaitMs = 3000;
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
    if (m_thread) {
        ended = ::WaitForSingleObject(m_thread.get(), kConnectorThreadWaitMs) == WAIT_OBJECT_0;
        m_thread.reset();
    }
    g_addinConnector = nullptr;
    if (ended) {
        m_connector.reset();
    } else {
        logger->Error(L"The connector thread did not end; the connector is left to the process's end");
        m_connector.release();
    }
}

}  // namespace lumivale
