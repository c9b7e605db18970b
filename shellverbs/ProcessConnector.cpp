#include "ProcessConnector.h"

#include <memory>
#include <new>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Logger.h"
#include "VantorConnector.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// A reference to this module, or null when none could be taken.
HMODULE HoldModule()
{
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldModule), &self))
        return nullptr;
    return self;
}

// What a retirement thread takes over: the connector and its reference to the module.
struct Retirement {
    std::unique_ptr<IAddinConnector> connector;
    HMODULE moduleHold;
    volatile LONG* retiring;
};

// Sends the close request and waits for the handshake (the destructor), then gives the module
// back as the thread ends, so the module is never unloaded under it.
DWORD WINAPI RetireConnector(void* parameter)
{
    std::unique_ptr<Retirement> retirement(static_cast<Retirement*>(parameter));
    BOUNDARY_GUARD([&] {
        retirement->connector->Shutdown();
        retirement->connector.reset();
    });
    const HMODULE self = retirement->moduleHold;
    ::InterlockedDecrement(retirement->retiring);
    retirement.reset();
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

}  // namespace

ProcessConnector::ProcessConnector() : m_requestTurn(::CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

ProcessConnector& ProcessConnector::Instance()
{
    // Made once and never destroyed: a static destructor would run under the loader lock.
    static ProcessConnector* const instance = new ProcessConnector;
    return *instance;
}

HRESULT ProcessConnector::InitializeConnector()
{
    CriticalSectionLock hold(m_lock);
    if (!m_connector) {
        UniqueModule moduleHold(HoldModule());
        std::unique_ptr<CVantorConnector> made(new (std::nothrow) CVantorConnector());
        if (!moduleHold || !made || !made->Initialize()) {
            logger->Debug(L"Unable to initialize vantor connector");
            // Whatever it started ends away from the caller's thread, or here when no thread can
            // be had.
            std::unique_ptr<IAddinConnector> failed(std::move(made));
            if (failed && !Retire(failed, moduleHold)) {
                failed->Shutdown();
                failed.reset();
            }
            return E_FAIL;
        }
        m_connector = made.release();
        m_moduleHold = moduleHold.release();
    }
    bool connected = false;
    // A Java application that came back since the link was lost is connected to at once.
    if ((!m_connector->IsConnected(connected) || !connected) && m_connector->ConnectNow())
        m_connector->IsConnected(connected);
    if (!connected) {
        logger->Debug(L"vantor connector is not connected");
        return E_FAIL;
    }
    if (!HasUserId()) {
        logger->Debug(L"no vantor identity");
        return E_FAIL;
    }
    return S_OK;
}

IAddinConnector* ProcessConnector::Hold()
{
    CriticalSectionLock hold(m_lock);
    if (m_connector)
        ++m_holders;
    return m_connector;
}

void ProcessConnector::Unhold()
{
    CriticalSectionLock hold(m_lock);
    --m_holders;
}

bool ProcessConnector::ReadyToUnload()
{
    CriticalSectionLock hold(m_lock);
    if (!m_connector)
        return m_retiring == 0;
    // In use: asked again later, once the use has ended.
    if (m_holders > 0)
        return false;
    std::unique_ptr<IAddinConnector> connector(m_connector);
    UniqueModule moduleHold(m_moduleHold);
    if (!Retire(connector, moduleHold)) {
        // Kept, rather than wait here for the handshake; the next question tries again.
        connector.release();
        moduleHold.release();
        logger->Error(L"the vantor connector could not be retired: no thread");
        return false;
    }
    m_connector = nullptr;
    m_moduleHold = nullptr;
    return false;
}

bool ProcessConnector::Retire(std::unique_ptr<IAddinConnector>& connector, UniqueModule& moduleHold)
{
    if (!moduleHold)
        return false;
    std::unique_ptr<Retirement> retirement(new Retirement{nullptr, moduleHold.get(), &m_retiring});
    ::InterlockedIncrement(&m_retiring);
    UniqueHandle thread(::CreateThread(nullptr, 0, &RetireConnector, retirement.get(), CREATE_SUSPENDED, nullptr));
    if (!thread) {
        ::InterlockedDecrement(&m_retiring);
        return false;
    }
    retirement->connector = std::move(connector);
    retirement.release();
    moduleHold.release();
    ::ResumeThread(thread.get());
    return true;
}

bool ProcessConnector::TakeRequestTurn(DWORD timeoutMs)
{
    return m_requestTurn && ::WaitForSingleObject(m_requestTurn.get(), timeoutMs) == WAIT_OBJECT_0;
}

void ProcessConnector::GiveRequestTurn() { ::SetEvent(m_requestTurn.get()); }

}  // namespace lumivale
