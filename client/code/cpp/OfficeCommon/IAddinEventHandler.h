// What the worker window of an Office add-in hands to the add-in object: every received message
// without a "Command" element (and the command "UpdateMenuForFile"), and every change of the
// connection. The add-in's start-up publishes itself as g_commandEventHandler. UI thread only.
#pragma once

#include "VantorConnMsgProtocol.h"

namespace lumivale {

class IAddinEventHandler {
public:
    virtual ~IAddinEventHandler() = default;
    // The message stays the caller's.
    virtual void OnMessage(const ConnMsg* message) = 0;
    virtual void OnConnect() = 0;
    virtual void OnDisconnect() = 0;
    virtual void RefreshMenu() = 0;
    virtual void ApplicationSpecificNotify() = 0;
};

// The add-in object as the worker window's event handler; set during the add-in's start-up.
extern IAddinEventHandler* g_commandEventHandler;

}  // namespace lumivale
