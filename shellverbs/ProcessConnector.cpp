#include "ProcessConnector.h"

#include <memory>
#include <new>

#include "ConfigFiles.h"
#include "Logger.h"
#include "VantorConnector.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

void ShutDown(std::unique_ptr<IAddinConnector> connector)
{
    if (connector)
        connector->Shutdown();
    // The destructor waits for the close handshake.
}

}  // namespace

ProcessConnector& ProcessConnector::Instance()
{
    // Made once and never destroyed: a static destructor would run under the loader lock.
    static ProcessConnector* const instance = new ProcessConnector;
    return *instance;
}

void ProcessConnector::AddUser()
{
    CriticalSectionLock hold(m_lock);
    ++m_users;
}

void ProcessConnector::ReleaseUser()
{
    CriticalSectionLock hold(m_lock);
    if (--m_users > 0)
        return;
    m_users = 0;
    ShutDown(std::unique_ptr<IAddinConnector>(m_connector));
    m_connector = nullptr;
}

HRESULT ProcessConnector::InitializeConnector()
{
    CriticalSectionLock hold(m_lock);
    if (!m_connector) {
        std::unique_ptr<IAddinConnector> made(new (std::nothrow) CVantorConnector());
        if (!made || !made->Initialize()) {
            logger->Debug(L"Unable to initialize vantor connector");
            ShutDown(std::move(made));
            return E_FAIL;
        }
        m_connector = made.release();
    }
    bool connected = false;
    if (!m_connector->IsConnected(connected) || !connected) {
        logger->Debug(L"vantor connector is not connected");
        return E_FAIL;
    }
    if (!HasUserId()) {
        logger->Debug(L"no vantor identity");
        return E_FAIL;
    }
    return S_OK;
}

IAddinConnector* ProcessConnector::Get()
{
    CriticalSectionLock hold(m_lock);
    return m_connector;
}

bool ProcessConnector::Exists() { return Get() != nullptr; }

}  // namespace lumivale
