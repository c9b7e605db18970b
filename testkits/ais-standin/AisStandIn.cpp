// Stand-in for the Java application's integration server, for the connector's tests and benchmark.
// It owns what the Java application owns (the availability event, the lock file of the data folder,
// the listening socket and the port in ais.config) and is scripted from standard input. It speaks
// the line protocol with a small codec of its own, so that a fault in the product's codec is not
// mirrored here. The data folder is %USERPROFILE%\Application Data\Lumivale\data.
//
// When AIS_STANDIN_CONTROL names a pair of named pipes, the stand-in takes its commands from
// \\.\pipe\<name>.commands and writes its reports to \\.\pipe\<name>.reports instead of standard
// input and output: so a test can drive a stand-in that a program under test starts itself (the
// hyperlink relay starts lumivale.exe). The driver makes the pipes (AisStandInDriver.h).
//
// Commands (standard input, one per line; each is acknowledged with "OK <command> ..." or
// "ERROR <command> <why>"). <conn> is a connection number, "last" or "all"; <bytes> is the rest of
// the line with \r \n \t \\ \xNN escapes, where \| splits the bytes into separate sends 30 ms apart.
//   start                      lock, listen, port, event set (in this order; tried again for up to
//                              4 s while one step fails); "OK start port=N"
//   lock | unlock              hold or release a byte-range lock on LumivaleDirectoryLock
//   listen | unlisten          listen on 127.0.0.1 at a free port ("OK listen port=N") or stop
//   port                       write "port=N" to ais.config
//   event set | event reset    the availability event (manual-reset, created at start-up)
//   closereply on|off          answer the add-in's close request with RPY [Disconnect] (default on)
//   log on|off                 report every received line and message (default on)
//   pause on|off               stop (or go back to) reading the connections
//   on <name> <ms> <bytes>     answer each request named <name> ("*": any other request) after
//                              <ms> with <bytes>, in which $N stands for the request's name
//   off <name>                 forget that answer
//   send <conn> <bytes>        send bytes now
//   timed <conn> <bytes>       as send; when the reply or error reply of the request's name comes
//                              back, report "TIMED <conn> <name> <microseconds>" (measured here)
//   connect <conn>             send the Java side's own REQ [Connect]
//   disconnect <conn>          send the Java side's own close request REQ [Disconnect] AIP:Close
//   drop <conn>                close the connection
//   stats                      "OK stats messages=N lines=N conns=N"
//   exit                       end at once (the lock goes with the process); so does end of input
//
// Reports (standard output, one per line; bytes shown with the escapes above, blanks in names as
// \x20): "HELLO pid=N cmdline=<command line>", "ACCEPT <conn>", "RAW <conn> <line>",
// "MSG <conn> <kind> <name>", "ELEM <conn> <name> <value>" (value unescaped), "ENDMSG <conn>",
// "BADLINE <conn> <line>", "GONE <conn>", "TIMED <conn> <name> <microseconds>".
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UniqueResource.h"

using lumivale::CriticalSection;
using lumivale::CriticalSectionLock;
using lumivale::UniqueFile;
using lumivale::UniqueHandle;
using lumivale::UniqueSocket;

namespace {

const char AvailableEventName[] = "Lumivale Application Integration Server Available Event";
const DWORD PieceGapMs = 30;

CriticalSection g_outLock;

void Out(const std::string& record)
{
    CriticalSectionLock lock(g_outLock);
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Show(const std::string& bytes, bool escapeBlanks = false)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F || (c == ' ' && escapeBlanks))
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The escaped bytes of a command, split at "\|" into separate sends.
std::vector<std::string> ParseBytes(const std::string& text)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            if (e == 'r')
                c = '\r';
            else if (e == 'n')
                c = '\n';
            else if (e == 't')
                c = '\t';
            else if (e == '|') {
                pieces.emplace_back();
                continue;
            } else if (e == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                c = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
                i += 2;
            } else
                c = e;
        }
        pieces.back() += c;
    }
    return pieces;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

bool BeginsNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && _strnicmp(text.c_str(), prefix, n) == 0;
}

// The stand-in's own reading of one message: header, "name:value" lines, "END".
struct Message {
    std::string kind;
    std::string name;
    std::vector<std::pair<std::string, std::string>> elements;
};

bool ParseHeader(const std::string& line, Message& m)
{
    if (line.size() < 8 || line.compare(line.size() - 3, 3, "]\r\n") != 0 || line.compare(3, 2, " [") != 0)
        return false;
    m.kind = line.substr(0, 3);
    if (m.kind != "REQ" && m.kind != "RPY" && m.kind != "ERR")
        return false;
    m.name = line.substr(5, line.size() - 8);
    m.elements.clear();
    return !m.name.empty();
}

bool ParseElement(const std::string& line, Message& m)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || line.size() < colon + 4)
        return false;
    const std::string raw = line.substr(colon + 1, line.size() - colon - 3);
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '~') {
            value += raw[i];
            continue;
        }
        const char e = i + 1 < raw.size() ? raw[++i] : '\0';
        if (e == 'n')
            value += '\n';
        else if (e == 'r')
            value += '\r';
        else if (e == '~')
            value += '~';
        else
            return false;
    }
    m.elements.emplace_back(line.substr(0, colon), value);
    return true;
}

struct Connection {
    UniqueSocket socket;
    std::string pending;  // bytes after the last CR LF
    bool inMessage = false;
    Message message;
};

struct Timed {
    DWORD due;
    int conn;
    std::string bytes;
};

struct Rule {
    DWORD delayMs;
    std::vector<std::string> pieces;
};

class StandIn {
public:
    void Run();

private:
    void Network();
    static DWORD WINAPI NetworkThread(void* self)
    {
        static_cast<StandIn*>(self)->Network();
        return 0;
    }
    void Command(const std::string& line);
    void OnLine(int id, Connection& c, const std::string& line);
    void OnMessage(int id, const Message& m);
    bool SendPieces(const std::string& target, const std::vector<std::string>& pieces);
    bool SendTo(int id, const std::string& bytes);
    std::vector<int> Targets(const std::string& target);
    std::wstring DataFile(const wchar_t* name) const;
    bool Lock(std::string& why);
    bool Listen(std::string& why);
    bool WritePort(std::string& why);

    CriticalSection m_lock;  // everything below, shared by the command and network threads
    std::map<int, std::unique_ptr<Connection>> m_conns;
    std::vector<Timed> m_timed;
    std::map<std::string, Rule> m_rules;
    std::map<std::string, LARGE_INTEGER> m_asked;  // requests sent with "timed", by name
    UniqueSocket m_listen;
    int m_port = 0;
    int m_nextId = 0;
    bool m_closeReply = true;
    bool m_log = true;
    bool m_paused = false;
    long long m_messages = 0, m_lines = 0;
    UniqueFile m_lockFile;
    UniqueHandle m_event;
};

std::wstring StandIn::DataFile(const wchar_t* name) const
{
    wchar_t profile[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    std::wstring folder = std::wstring(profile) + L"\\Application Data";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\Lumivale";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\data";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name;
}

bool StandIn::Lock(std::string& why)
{
    // As the Java platform opens it: read and write, shared for reading and writing.
    m_lockFile.reset(::CreateFileW(DataFile(L"LumivaleDirectoryLock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED at = {};
    if (!m_lockFile || !::LockFileEx(m_lockFile.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                     0xFFFFFFFF, 0x7FFFFFFF, &at)) {
        why = "error " + std::to_string(::GetLastError());
        m_lockFile.reset();
        return false;
    }
    return true;
}

bool StandIn::Listen(std::string& why)
{
    UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), SOMAXCONN) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        why = "error " + std::to_string(::WSAGetLastError());
        return false;
    }
    CriticalSectionLock lock(m_lock);
    m_listen = std::move(s);
    m_port = ntohs(a.sin_port);
    return true;
}

bool StandIn::WritePort(std::string& why)
{
    UniqueFile f(::CreateFileW(DataFile(L"ais.config").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string text = "port=" + std::to_string(m_port) + "\r\n";
    DWORD done = 0;
    if (!f || !::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr)) {
        why = "error " + std::to_string(::GetLastError());
        return false;
    }
    return true;
}

std::vector<int> StandIn::Targets(const std::string& target)
{
    CriticalSectionLock lock(m_lock);
    std::vector<int> ids;
    if (target == "all") {
        for (const auto& c : m_conns)
            ids.push_back(c.first);
    } else if (target == "last") {
        if (!m_conns.empty())
            ids.push_back(m_conns.rbegin()->first);
    } else if (m_conns.count(std::atoi(target.c_str()))) {
        ids.push_back(std::atoi(target.c_str()));
    }
    return ids;
}

bool StandIn::SendTo(int id, const std::string& bytes)
{
    CriticalSectionLock lock(m_lock);
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return false;
    size_t at = 0;
    while (at < bytes.size()) {
        const int n = ::send(it->second->socket.get(), bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

bool StandIn::SendPieces(const std::string& target, const std::vector<std::string>& pieces)
{
    const std::vector<int> ids = Targets(target);
    if (ids.empty())
        return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            ::Sleep(PieceGapMs);
        for (int id : ids)
            SendTo(id, pieces[i]);
    }
    return true;
}

void StandIn::OnMessage(int id, const Message& m)
{
    ++m_messages;
    if (m_log) {
        Out("MSG " + std::to_string(id) + " " + m.kind + " " + Show(m.name, true));
        for (const auto& e : m.elements)
            Out("ELEM " + std::to_string(id) + " " + Show(e.first, true) + " " + Show(e.second));
        Out("ENDMSG " + std::to_string(id));
    }
    if (m.kind != "REQ") {
        const auto asked = m_asked.find(m.name);
        if (asked != m_asked.end()) {
            LARGE_INTEGER now, frequency;
            ::QueryPerformanceCounter(&now);
            ::QueryPerformanceFrequency(&frequency);
            const long long us = (now.QuadPart - asked->second.QuadPart) * 1000000 / frequency.QuadPart;
            Out("TIMED " + std::to_string(id) + " " + Show(m.name, true) + " " + std::to_string(us));
            m_asked.erase(asked);
        }
        return;
    }
    for (const auto& e : m.elements) {
        if (BeginsNoCase(e.first, "AIP") && BeginsNoCase(e.second, "Close")) {
            if (m_closeReply)
                m_timed.push_back({::GetTickCount(), id, "RPY [Disconnect]\r\nEND\r\n"});
            return;
        }
    }
    auto rule = m_rules.find(m.name);
    if (rule == m_rules.end())
        rule = m_rules.find("*");
    if (rule == m_rules.end())
        return;
    const DWORD now = ::GetTickCount();
    for (size_t i = 0; i < rule->second.pieces.size(); ++i)
        m_timed.push_back({now + rule->second.delayMs + static_cast<DWORD>(i) * PieceGapMs, id,
                           ReplaceAll(rule->second.pieces[i], "$N", m.name)});
}

void StandIn::OnLine(int id, Connection& c, const std::string& line)
{
    ++m_lines;
    if (m_log)
        Out("RAW " + std::to_string(id) + " " + Show(line));
    if (!c.inMessage) {
        c.inMessage = ParseHeader(line, c.message);
        if (!c.inMessage && m_log)
            Out("BADLINE " + std::to_string(id) + " " + Show(line));
        return;
    }
    if (line == "END\r\n") {
        c.inMessage = false;
        OnMessage(id, c.message);
    } else if (!ParseElement(line, c.message)) {
        c.inMessage = false;
        if (m_log)
            Out("BADLINE " + std::to_string(id) + " " + Show(line));
    }
}

void StandIn::Network()
{
    std::vector<char> buffer(65536);
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        DWORD waitMs = 20;
        {
            CriticalSectionLock lock(m_lock);
            if (m_listen)
                FD_SET(m_listen.get(), &readable);
            for (const auto& c : m_conns)
                if (!m_paused && readable.fd_count < FD_SETSIZE)
                    FD_SET(c.second->socket.get(), &readable);
            const DWORD now = ::GetTickCount();
            for (const Timed& t : m_timed) {
                const LONG left = static_cast<LONG>(t.due - now);
                waitMs = left <= 0 ? 0 : (static_cast<DWORD>(left) < waitMs ? static_cast<DWORD>(left) : waitMs);
            }
        }
        if (readable.fd_count == 0) {
            ::Sleep(waitMs ? waitMs : 1);
        } else {
            timeval tv = {0, static_cast<long>(waitMs) * 1000};
            if (::select(0, &readable, nullptr, nullptr, &tv) == SOCKET_ERROR)
                FD_ZERO(&readable);
        }
        CriticalSectionLock lock(m_lock);
        if (m_listen && FD_ISSET(m_listen.get(), &readable)) {
            SOCKET s = ::accept(m_listen.get(), nullptr, nullptr);
            if (s != INVALID_SOCKET) {
                const int id = ++m_nextId;
                m_conns[id].reset(new Connection);
                m_conns[id]->socket.reset(s);
                Out("ACCEPT " + std::to_string(id));
            }
        }
        for (auto it = m_conns.begin(); it != m_conns.end();) {
            Connection& c = *it->second;
            if (!FD_ISSET(c.socket.get(), &readable)) {
                ++it;
                continue;
            }
            const int n = ::recv(c.socket.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0) {
                Out("GONE " + std::to_string(it->first));
                it = m_conns.erase(it);
                continue;
            }
            c.pending.append(buffer.data(), n);
            size_t end;
            while ((end = c.pending.find("\r\n")) != std::string::npos) {
                const std::string line = c.pending.substr(0, end + 2);
                c.pending.erase(0, end + 2);
                OnLine(it->first, c, line);
            }
            ++it;
        }
        const DWORD now = ::GetTickCount();
        for (size_t i = 0; i < m_timed.size();) {
            if (static_cast<LONG>(m_timed[i].due - now) > 0) {
                ++i;
                continue;
            }
            const Timed t = m_timed[i];
            m_timed.erase(m_timed.begin() + i);
            SendTo(t.conn, t.bytes);
        }
    }
}

void StandIn::Command(const std::string& line)
{
    const size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const size_t blank2 = rest.find(' ');
    const std::string arg = rest.substr(0, blank2);
    const std::string tail = blank2 == std::string::npos ? std::string() : rest.substr(blank2 + 1);
    std::string why;
    std::string extra;
    bool ok = true;
    if (verb == "start") {
        // A stand-in that has just ended (the test before) may still hold the lock or the port
        // file for a moment on a loaded machine: try again for up to four seconds, within the
        // driver's wait for the answer.
        ok = Lock(why) && Listen(why) && WritePort(why) && ::SetEvent(m_event.get());
        for (int attempt = 0; !ok && attempt < 20; ++attempt) {
            ::Sleep(200);
            ok = Lock(why) && Listen(why) && WritePort(why) && ::SetEvent(m_event.get());
        }
        extra = " port=" + std::to_string(m_port);
    } else if (verb == "lock") {
        ok = Lock(why);
    } else if (verb == "unlock") {
        m_lockFile.reset();
    } else if (verb == "listen") {
        ok = Listen(why);
        extra = " port=" + std::to_string(m_port);
    } else if (verb == "unlisten") {
        CriticalSectionLock lock(m_lock);
        m_listen.reset();
    } else if (verb == "port") {
        ok = WritePort(why);
    } else if (verb == "event") {
        ok = rest == "set" ? ::SetEvent(m_event.get()) : rest == "reset" ? ::ResetEvent(m_event.get()) : false;
    } else if (verb == "closereply" || verb == "log" || verb == "pause") {
        CriticalSectionLock lock(m_lock);
        (verb == "log" ? m_log : verb == "pause" ? m_paused : m_closeReply) = rest == "on";
    } else if (verb == "on") {
        const size_t blank3 = tail.find(' ');
        CriticalSectionLock lock(m_lock);
        m_rules[arg] = Rule{static_cast<DWORD>(std::atoi(tail.substr(0, blank3).c_str())),
                            ParseBytes(blank3 == std::string::npos ? std::string() : tail.substr(blank3 + 1))};
    } else if (verb == "off") {
        CriticalSectionLock lock(m_lock);
        m_rules.erase(rest);
    } else if (verb == "send" || verb == "connect" || verb == "disconnect") {
        const std::vector<std::string> bytes = verb == "send"      ? ParseBytes(tail)
                                               : verb == "connect" ? std::vector<std::string>{"REQ [Connect]\r\nEND\r\n"}
                                                                   : std::vector<std::string>{"REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n"};
        ok = SendPieces(verb == "send" ? arg : rest, bytes);
        why = "no such connection";
    } else if (verb == "timed") {
        const std::vector<std::string> bytes = ParseBytes(tail);
        Message header;
        const size_t lineEnd = bytes[0].find("\r\n");
        ok = lineEnd != std::string::npos && ParseHeader(bytes[0].substr(0, lineEnd + 2), header);
        why = "no request header";
        if (ok) {
            LARGE_INTEGER sent;
            ::QueryPerformanceCounter(&sent);
            {
                CriticalSectionLock lock(m_lock);
                m_asked[header.name] = sent;
            }
            ok = SendPieces(arg, bytes);
            why = "no such connection";
        }
    } else if (verb == "drop") {
        const std::vector<int> ids = Targets(rest);
        ok = !ids.empty();
        why = "no such connection";
        for (int id : ids) {
            CriticalSectionLock lock(m_lock);
            m_conns.erase(id);
        }
    } else if (verb == "stats") {
        CriticalSectionLock lock(m_lock);
        extra = " messages=" + std::to_string(m_messages) + " lines=" + std::to_string(m_lines) +
                " conns=" + std::to_string(m_conns.size());
    } else if (verb == "exit") {
        ::ExitProcess(0);
    } else {
        ok = false;
        why = "unknown command";
    }
    Out(ok ? "OK " + verb + extra : "ERROR " + verb + " " + why);
}

// Standard input and output become the control pipes named in AIS_STANDIN_CONTROL, if any; a
// stand-in that cannot reach them ends, as nobody could drive it.
void AttachControlPipes()
{
    wchar_t name[200];
    const DWORD n = ::GetEnvironmentVariableW(L"AIS_STANDIN_CONTROL", name, 200);
    if (n == 0 || n >= 200)
        return;
    const std::wstring base = std::wstring(L"\\\\.\\pipe\\") + name;
    HANDLE commands = ::CreateFileW((base + L".commands").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE reports = ::CreateFileW((base + L".reports").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (commands == INVALID_HANDLE_VALUE || reports == INVALID_HANDLE_VALUE)
        ::ExitProcess(2);
    // The descriptors take the handles; dup2 puts them under stdin and stdout.
    const int in = _open_osfhandle(reinterpret_cast<intptr_t>(commands), _O_RDONLY | _O_BINARY);
    const int out = _open_osfhandle(reinterpret_cast<intptr_t>(reports), _O_WRONLY | _O_BINARY);
    if (in < 0 || out < 0 || _dup2(in, 0) != 0 || _dup2(out, 1) != 0)
        ::ExitProcess(2);
    _close(in);
    _close(out);
}

void StandIn::Run()
{
    AttachControlPipes();
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    m_event.reset(::CreateEventA(nullptr, TRUE, FALSE, AvailableEventName));
    UniqueHandle thread(::CreateThread(nullptr, 0, &StandIn::NetworkThread, this, 0, nullptr));
    Out("HELLO pid=" + std::to_string(::GetCurrentProcessId()) + " cmdline=" + Show(::GetCommandLineA()));
    char line[65536];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        if (!command.empty())
            Command(command);
    }
    ::ExitProcess(0);
}

}  // namespace

int main()
{
    // Never destroyed: the process ends with ExitProcess while the network thread still runs.
    StandIn* standIn = new StandIn;
    standIn->Run();
    return 0;
}
