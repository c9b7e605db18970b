// The one connector of the process through which every context menu talks to the Java
// application. It is made on first use and kept while the module stays loaded, so every
// right-click reuses the standing connection (the connector reconnects by itself when the Java
// application comes back) and no host thread ever runs its close handshake.
//
// While it exists the connector holds a reference to the module, so a host that frees the module
// early cannot pull code away from the connector's threads. When the host asks whether the module
// may go and nothing else holds it, the connector is retired on a thread of its own (close
// request, then the wait for the handshake), which gives the module reference back as it ends.
// It is never torn down while the module detaches from the process: joining its threads under
// the loader lock would hang the host.
#pragma once

#include <windows.h>

#include <memory>

#include "IAddinConnector.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

namespace lumivale {

class ProcessConnector {
public:
    static ProcessConnector& Instance();

    // Makes sure the connector exists, is connected and the user is known: S_OK or E_FAIL. A
    // connector that could not be made is not kept; the next call tries again. Waits for nothing
    // but the first connection attempt on loopback.
    HRESULT InitializeConnector();
    // The connector for one use (a menu request, a chosen item), null until InitializeConnector
    // made it. While a use holds it, it is not retired: DllCanUnloadNow may be asked on another
    // thread between its look at the module's locks and its retirement of the connector, while a
    // right-click starts on Explorer's thread. Each Hold that returns a connector is ended by
    // Unhold; HeldConnector does both.
    IAddinConnector* Hold();
    void Unhold();

    // For DllCanUnloadNow once nothing else holds the module: true when no connector exists or is
    // being retired; false while a use holds the connector; otherwise starts retiring the one that
    // exists and answers false.
    bool ReadyToUnload();

    // Menu requests wait for their reply one at a time; a request that cannot have its turn
    // within its own bound gives up rather than wait behind another one.
    bool TakeRequestTurn(DWORD timeoutMs);
    void GiveRequestTurn();

private:
    ProcessConnector();
    // Hands the connector and the module reference to a thread of its own that shuts it down and
    // gives the module back as it ends; false, with both left to the caller, when no thread can be
    // had.
    bool Retire(std::unique_ptr<IAddinConnector>& connector, UniqueModule& moduleHold);
    ~ProcessConnector() = delete;  // outlives the module's static destructors on purpose

    CriticalSection m_lock;
    CVantorConnector* m_connector = nullptr;
    HMODULE m_moduleHold = nullptr;  // the connector's reference to the module
    LONG m_holders = 0;  // uses of the connector under way (under m_lock)
    volatile LONG m_retiring = 0;  // retirement threads still running
    UniqueHandle m_requestTurn;  // auto-reset, signalled while no request waits for its reply
};

// One use of the process's connector, held for the scope: it is not retired meanwhile.
class HeldConnector {
public:
    HeldConnector() : m_connector(ProcessConnector::Instance().Hold()) {}
    ~HeldConnector()
    {
        if (m_connector)
            ProcessConnector::Instance().Unhold();
    }
    HeldConnector(const HeldConnector&) = delete;
    HeldConnector& operator=(const HeldConnector&) = delete;
    IAddinConnector* Get() const { return m_connector; }

private:
    IAddinConnector* const m_connector;
};

// One menu request's turn, taken within the bound and given back at scope end.
class MenuRequestTurn {
public:
    explicit MenuRequestTurn(DWORD timeoutMs) : m_taken(ProcessConnector::Instance().TakeRequestTurn(timeoutMs)) {}
    ~MenuRequestTurn()
    {
        if (m_taken)
            ProcessConnector::Instance().GiveRequestTurn();
    }
    MenuRequestTurn(const MenuRequestTurn&) = delete;
    MenuRequestTurn& operator=(const MenuRequestTurn&) = delete;
    bool Taken() const { return m_taken; }

private:
    const bool m_taken;
};

}  // namespace lumivale
