// The hyperlink relay's work for one command line: make sure the Java application runs and is
// reachable (starting it through the launcher when needed), send it the hyperlink or the request
// for the dashboard, and tell the user when that fails.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "IAddinConnector.h"

namespace lumivale {

class CVantorConnector;

// Where the relay tells the user about a problem.
class RelayPrompt {
public:
    virtual ~RelayPrompt() = default;
    virtual void ShowError(const std::wstring& text) = 0;
};

// A message box without owner window, with the system's default caption and the error icon.
RelayPrompt& MessageBoxPrompt();

// The relay's waits for the Java application; tests make them short.
struct RelayTimings {
    int connectTries = 60;        // after the Java application was found not running, or started
    DWORD connectPauseMs = 2000;  // before each of those tries
    DWORD replyTimeoutMs = 5000;
};

// A message built through the connector that nobody has sent yet; deleted unless released.
using UnsentMessage = UniqueConnMsg;

// Whether a running process has the image name `name` (the whole name, any case). Processes
// whose name cannot be read are skipped.
bool IsProcessRunning(const wchar_t* name);

// The system's URL canonicalisation of a hyperlink in the ANSI code page (blanks and "%" encoded);
// false when the hyperlink cannot be canonicalised.
bool CanonicalizeHyperlink(const std::string& link, std::string& canonical);

class LinkRelayProcessor {
public:
    explicit LinkRelayProcessor(RelayPrompt& prompt = MessageBoxPrompt(), const RelayTimings& timings = RelayTimings());
    ~LinkRelayProcessor();  // shuts the connector down and waits for its close
    LinkRelayProcessor(const LinkRelayProcessor&) = delete;
    LinkRelayProcessor& operator=(const LinkRelayProcessor&) = delete;

    // The whole road for one command line (the ANSI bytes after the program's name; empty asks
    // for the dashboard). Problems are logged and shown to the user; nothing is thrown.
    void ProcessCommand(const std::string& commandLine);

    // S_OK when the connector is connected and a user id is configured. The connector is created
    // at the first call and kept.
    HRESULT InitializeConnector();

    // The launcher under the installation folder of this user's installation record; E_FAIL with
    // an empty path when the record's key cannot be opened, an empty path when its value is missing
    // or too long.
    static HRESULT GetLauncherPath(std::wstring& path);
    static bool IsInstalledForThisUser();

    // True when the connection stands, false when the request is to be dropped silently (no user
    // id); throws ApplicationException with the text for the user otherwise.
    bool EnsureServer(bool isLink);

    // The request for the command line; needs the connector.
    UnsentMessage BuildMessage(const std::string& commandLine);

    // Sends the request and waits for its answer; throws ApplicationException when it does not
    // get through.
    void SendEvent(const std::string& commandLine);

private:
    void StartLauncher();
    void Tell(const std::wstring& problem);  // logged at ERROR and shown

    std::unique_ptr<CVantorConnector> connector;
    RelayPrompt& prompt;
    RelayTimings timings;
};

}  // namespace lumivale
