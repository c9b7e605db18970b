/*
 * Carries one command line to the Java application. ProcessCommand checks the installation record,
 * then EnsureServer brings up the connection, starting the launcher when it does not run, and
 * SendEvent builds the request and waits for the reply. Problems with a text for the user travel
 * as ApplicationException up to ProcessCommand, which logs and shows them. The connector is the
 * shared state: InitializeConnector creates it, and BuildMessage and SendEvent need it, so they
 * come after EnsureServer has returned true.
 */
#include "LinkRelayProcessor.h"

#include <psapi.h>
#include <shellapi.h>
#include <wininet.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "LinkRelayConstants.h"
#include "Logger.h"
#include "ProcessList.h"
#include "RuntimeError.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

class MessageBoxPromptImpl : public RelayPrompt {
public:
    void ShowError(const std::wstring& text) override { ::MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONERROR); }
};

// The connector answers a message that it could not send with an error named after it; that is no
// reply from the Java application.
bool IsNotSentNotice(const ConnMsg& reply)
{
    const wchar_t* number = reply.GetElementValue(ErrorNumberElement);
    // The element may be missing, so the pointer is tested before the comparison. An ERR message
    // with another number counts as a reply.
    return reply.GetKind() == ERR && number && std::wcscmp(number, NotSentErrorNumber) == 0;
}

// A user who followed a link reads that the connection failed; one who asked for the dashboard
// reads that the application is busy.
const wchar_t* FailureText(bool isLink) { return isLink ? CannotConnectText : BusyText; }

}  // namespace

RelayPrompt& MessageBoxPrompt()
{
    // Built at the first call and kept until the process ends, so the constructor's default
    // argument can be held by reference.
    static MessageBoxPromptImpl prompt;
    return prompt;
}

bool IsProcessRunning(const wchar_t* name)
{
    for (const DWORD id : RunningProcessIds()) {
        // The module calls below need both rights. A process that does not grant them gives a null
        // handle and is skipped.
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
        HMODULE image = nullptr;
        DWORD needed = 0;
        // Room for one module is enough: the first is the program's own image, and having more
        // modules than fit is no failure.
        if (!process || !::EnumProcessModules(process.get(), &image, sizeof image, &needed))
            continue;
        wchar_t baseName[MAX_PATH];
        if (::GetModuleBaseNameW(process.get(), image, baseName, MAX_PATH) != 0 && _wcsicmp(baseName, name) == 0)
            return true;
    }
    return false;
}

bool CanonicalizeHyperlink(const std::string& link, std::string& canonical)
{
    const DWORD flags = ICU_ENCODE_SPACES_ONLY | ICU_ENCODE_PERCENT;
    std::vector<char> buffer(MAX_PATH);
    DWORD size = static_cast<DWORD>(buffer.size());
    BOOL done = ::InternetCanonicalizeUrlA(link.c_str(), buffer.data(), &size, flags);
    // For a link that does not fit in 260 bytes, the failed call leaves the needed size in `size`,
    // and the second try uses a buffer of that size.
    if (!done && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign(size, '\0');
        done = ::InternetCanonicalizeUrlA(link.c_str(), buffer.data(), &size, flags);
    }
    if (!done)
        return false;
    // The text ends at its NUL, sought within the buffer, so the result does not depend on what
    // `size` holds after the call.
    canonical.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return true;
}

// The prompt is held by reference and must outlive the processor; the timings are copied.
LinkRelayProcessor::LinkRelayProcessor(RelayPrompt& prompt, const RelayTimings& timings)
    : prompt(prompt), timings(timings)
{
}

LinkRelayProcessor::~LinkRelayProcessor()
{
    if (connector)
        connector->Shutdown();
}

void LinkRelayProcessor::ProcessCommand(const std::string& commandLine)
{
    try {
        // Comes before anything is started: without an installation record neither connector nor
        // launcher is touched.
        if (!IsInstalledForThisUser())
            throw ApplicationException(DifferentUserText);
        // A false result ends the request quietly, without a message box.
        if (EnsureServer(!commandLine.empty()))
            SendEvent(commandLine);
    } catch (const ApplicationException& e) {
        // This text was written for the user. The two handlers below show a fixed text and leave
        // the details to the log.
        Tell(e.GetUserMessage());
    } catch (const std::exception& e) {
        LogCaughtException(__FILE__, __LINE__, e);
        Tell(UnexpectedProblemText);
    } catch (...) {
        LogCaughtUnknown(__FILE__, __LINE__);
        Tell(UnexpectedProblemText);
    }
}

void LinkRelayProcessor::Tell(const std::wstring& problem)
{
    logger->Error(L"%1", problem);
    prompt.ShowError(problem);
}

HRESULT LinkRelayProcessor::InitializeConnector()
{
    TraceScope trace("LinkRelayProcessor::InitializeConnector");
    if (!connector) {
        // The member is set only after Initialize has succeeded. A connector that failed is shut
        // down and dropped, so the next call starts with a new one.
        std::unique_ptr<CVantorConnector> created(new CVantorConnector);
        if (!created->Initialize()) {
            logger->Error(L"Unable to initialize vantor connector");
            created->Shutdown();
            return E_FAIL;
        }
        connector = std::move(created);
    }
    bool connected = false;
    connector->IsConnected(connected);
    if (!connected) {
        // The connector stays: its detector connects once the Java application is available.
        logger->Error(L"vantor connector is not connected");
        return E_FAIL;
    }
    if (!HasUserId()) {
        logger->Error(L"no vantor identity");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT LinkRelayProcessor::GetLauncherPath(std::wstring& path)
{
    // Cleared first, because the callers take an empty path, not the result code, as the sign of a
    // missing installation.
    path.clear();
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, InstallKeyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return E_FAIL;
    wchar_t folder[InstallFolderBytes / sizeof(wchar_t)] = {};
    // In bytes: 260 going in, which is 130 characters, and the stored length coming out.
    // "C:\Lumivale" stored without a NUL gives 22, so at most 11 characters are read.
    DWORD size = sizeof folder;
    if (::RegQueryValueExW(key.get(), InstallFolderValue, nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size) !=
        ERROR_SUCCESS)
        return S_OK;  // missing or too long: the installation counts as another user's
    // Stored text need not end with a NUL: it ends where the data ends.
    path.assign(folder, wcsnlen(folder, size / sizeof(wchar_t)));
    path = path + LauncherFolder + L"\\" + LauncherName;
    return S_OK;
}

bool LinkRelayProcessor::IsInstalledForThisUser()
{
    std::wstring path;
    GetLauncherPath(path);
    return !path.empty();
}

void LinkRelayProcessor::StartLauncher()
{
    std::wstring launcher;
    GetLauncherPath(launcher);
    if (launcher.empty())
        throw ApplicationException(DifferentUserText);
    ::ShellExecuteW(nullptr, L"open", launcher.c_str(), LauncherArguments, nullptr, SW_SHOWNORMAL);
}

bool LinkRelayProcessor::EnsureServer(bool isLink)
{
    if (InitializeConnector() == S_OK)
        return true;
    // A launcher that already runs is not started again; the tries below wait for it just the
    // same.
    if (!IsProcessRunning(LauncherName))
        StartLauncher();
    // Without a user id InitializeConnector cannot return S_OK, so waiting would be in vain.
    if (!HasUserId())
        return false;
    // One try has just failed, so the pause comes first. With the default timings the pauses add
    // up to 60 times 2 seconds, two minutes.
    for (int i = 0; i < timings.connectTries; ++i) {
        ::Sleep(timings.connectPauseMs);
        if (InitializeConnector() == S_OK)
            return true;
    }
    throw ApplicationException(FailureText(isLink));
}

UnsentMessage LinkRelayProcessor::BuildMessage(const std::string& commandLine)
{
    CHECK_LOGIC(connector);
    // The message is owned from here on, so an exception in a later step deletes it through the
    // connector.
    UnsentMessage message(connector->CreateMessage(REQ, connector->MakeUniqueName().c_str()), {connector.get()});
    if (!message)
        THROW_RUNTIME_ERROR("runtime_error : pSendMsg != NULL");
    if (commandLine.empty()) {
        if (!connector->AddMessageElement(message.get(), EventElement, ShowDashboardEvent))
            THROW_RUNTIME_ERROR("runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, "
                                "VANTOR_MSGELEMENT_SHOW_DASHBOARD)");
        return message;
    }
    if (!connector->AddMessageElement(message.get(), EventElement, ProcessUriEvent))
        THROW_RUNTIME_ERROR("runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, "
                            "VANTOR_MSGELEMENT_PROCESS_URI)");
    // Canonicalised from the bytes the relay was given, so that characters of the ANSI code page
    // beyond Latin-1 (the euro sign of 1252) survive.
    std::string canonical;
    if (!CanonicalizeHyperlink(commandLine, canonical))
        throw ApplicationException(MalformedLinkText);
    if (!connector->AddMessageElementA(message.get(), UriElement, canonical.c_str()))
        THROW_RUNTIME_ERROR("runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_URI, buffer.c_str())");
    return message;
}

void LinkRelayProcessor::SendEvent(const std::string& commandLine)
{
    CHECK_LOGIC(connector);
    // Asked again, since the connection may have gone after EnsureServer saw it.
    bool connected = false;
    connector->IsConnected(connected);
    if (connected) {
        ConnMsg* received = nullptr;
        // release() gives the message up to the call; this side must not delete it afterwards.
        connector->SendAndWaitForReply(BuildMessage(commandLine).release(), timings.replyTimeoutMs, received);
        const UniqueConnMsg reply(received, {connector.get()});
        if (reply) {
            if (!IsNotSentNotice(*reply))
                return;
        } else {
            logger->Warn(L"Timed out waiting for response");
        }
    }
    // Reached when the connection is gone, when no reply came in time and when the connector
    // reported the message as not sent.
    throw ApplicationException(FailureText(!commandLine.empty()));
}

}  // namespace lumivale
