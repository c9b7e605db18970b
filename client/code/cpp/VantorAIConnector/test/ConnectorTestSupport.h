// Helpers of the connector's tests against the stand-in Java application.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "AisStandInDriver.h"
#include "IAddinConnector.h"
#include "TestSupport.h"
#include "UniqueResource.h"
#include "VantorConnMsgProtocol.h"

namespace connectortest {

// A message in its wire form (UTF-8), the way tests compare what was received.
std::string Wire(const lumivale::ConnMsg* message);

bool AvailableEventExists();
bool AvailableEventSet();

using testsupport::Eventually;

bool IsConnected(lumivale::IAddinConnector& connector);

// A request built through the connector, with elements.
lumivale::ConnMsg* Request(lumivale::IAddinConnector& connector, const wchar_t* name,
                           std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> elements = {},
                           lumivale::ConnMsgKind kind = lumivale::REQ);

// What the add-in side receives, taken with GetMessages and kept in wire form.
class Inbox {
public:
    explicit Inbox(lumivale::IAddinConnector& connector) : m_connector(connector) {}
    // The first message not taken before whose wire form begins with `prefix`, or "" after `ms`.
    std::string Take(const std::string& prefix, DWORD ms = 5000);
    // Everything that comes within `ms`, not taken before.
    std::vector<std::string> Rest(DWORD ms);

private:
    void Collect(DWORD ms);
    lumivale::IAddinConnector& m_connector;
    std::vector<std::string> m_messages;
};

// The reader's "going into a wait" signal (ConnectorTimings::readerWaiting) for one test: once it
// came, the reader has taken in everything sent before and sits in its wait until more comes, its
// period ends or it is stopped. Give the reader a period far longer than the test's steps.
class ReaderWaits {
public:
    ReaderWaits();
    ~ReaderWaits();
    ReaderWaits(const ReaderWaits&) = delete;
    ReaderWaits& operator=(const ReaderWaits&) = delete;
    // True when the reader went into a wait since the last call (or since construction).
    bool Next(DWORD ms = 20000);

private:
    lumivale::UniqueHandle m_event;
};

// The callbacks of a connector count here.
extern std::atomic<int> g_connects;
extern std::atomic<int> g_disconnects;
void CountConnect();
void CountDisconnect();

// Every test: its own data folder (the stand-in inherits USERPROFILE), short waits.
class ConnectorTest : public ::testing::Test {
protected:
    ConnectorTest();
    ~ConnectorTest() override;

    testsupport::DataFolder data;
};

}  // namespace connectortest
