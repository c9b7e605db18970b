// The one connector of the process through which every context menu talks to the Java
// application. It is made on first use and shut down when its last user goes: the objects and the
// request threads count as users, and the module cannot be unloaded while the connector exists.
// It is never torn down while the module detaches from the process: joining its threads under
// the loader lock would hang the host.
#pragma once

#include <windows.h>

#include "IAddinConnector.h"
#include "UniqueResource.h"

namespace lumivale {

class ProcessConnector {
public:
    static ProcessConnector& Instance();

    // A new user for the scope of an object or a request thread.
    void AddUser();
    // The last user shuts the connector down and deletes it.
    void ReleaseUser();

    // Makes sure the connector exists, is connected and the user is known: S_OK or E_FAIL. A
    // connector that could not be made is not kept; the next call tries again.
    HRESULT InitializeConnector();
    // Null until InitializeConnector made it; stays valid while the caller is a user.
    IAddinConnector* Get();
    bool Exists();

private:
    ProcessConnector() = default;
    ~ProcessConnector() = delete;  // outlives the module's static destructors on purpose

    CriticalSection m_lock;
    LONG m_users = 0;
    IAddinConnector* m_connector = nullptr;
};

// A user of the process connector for the scope.
class ProcessConnectorUse {
public:
    ProcessConnectorUse() { ProcessConnector::Instance().AddUser(); }
    ~ProcessConnectorUse() { ProcessConnector::Instance().ReleaseUser(); }
    ProcessConnectorUse(const ProcessConnectorUse&) = delete;
    ProcessConnectorUse& operator=(const ProcessConnectorUse&) = delete;
};

}  // namespace lumivale
