/*
 * Turns the bytes of one connection at a time into queued messages for the add-in, on a thread
 * that sleeps until Start signals it. ReadConnection repeats HandleMessage, which hands this
 * object to ReadConnectorMessage as its line source and so is called back through ReadLine,
 * AnswerParseFailure and AddinStartedClose. Parsed messages reach the add-in by the queue and the
 * read event, while replies to connect and close requests leave through the back end's writer.
 * m_link and m_splitter belong to the reader thread; the posting methods touch neither. Init must
 * succeed before Start is called.
 */
#include "VantorMsgReader.h"

#include "BoundaryGuard.h"
#include "ConnectorTimings.h"
#include "Logger.h"
#include "VantorAIConnector.h"
#include "VantorConnMsgError.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

bool ConnMsgReader::Init(UniqueHandle event)
{
    m_event = std::move(event);
    // Auto-reset and unsignalled: one Start releases one wait. Both events must exist before the
    // thread starts, since ReaderThreadProc fetches the start event's handle at once.
    m_startEvent.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_event || !m_startEvent) {
        CONNECTOR_VERIFY_FAILED();
        logger->Debug(L"Connector reader thread failed to be initialized");
        return false;
    }
    if (!m_thread.Start(&ConnMsgReader::ThreadProc, this)) {
        logger->Debug(L"Connector reader thread failed to be initialized");
        return false;
    }
    return true;
}

// A signal set while the reader is still busy stays pending until it waits again, and several such
// signals count as one. The link to read is looked up only after the wake.
void ConnMsgReader::Start() { ::SetEvent(m_startEvent.get()); }

bool ConnMsgReader::AddMessage(ConnMsg* message)
{
    if (!m_queue.Add(message)) {
        logger->Error(L"Reader failed to add message and signal");
        return false;
    }
    // Queued is taken: a failed signal leaves the message for the next one.
    if (!::SetEvent(m_event.get()))
        logger->Error(L"Reader failed to add message and signal");
    return true;
}

// The raw pointer goes into the queue first and is released only after that succeeded. When the
// queue refuses it, message still owns it and disposes of it on return.
bool ConnMsgReader::QueueMessage(ConnMsgPtr message)
{
    if (!message || !AddMessage(message.get()))
        return false;
    message.release();
    return true;
}

// BuildErrorMessage gives null for a code outside 0 to 3, and QueueMessage turns null away, so
// such a code posts nothing. A null name makes it take the next generated one.
void ConnMsgReader::PostError(int code, const wchar_t* name) { QueueMessage(BuildErrorMessage(m_backEnd.ErrorIds(), code, name)); }

void ConnMsgReader::PostLocalDisconnectReply()
{
    // Only used while no link stands, so there is no state to step.
    QueueMessage(CreateDisconnectReply());
}

bool ConnMsgReader::AddinStartedClose() const { return m_backEnd.GetCloseInitiator() == CVantorAIConnector::AddinCloser; }

void ConnMsgReader::AnswerParseFailure(int code, const wchar_t* name)
{
    // An answer goes out only while the link being read is still the current one and the state is
    // Connected, so bytes of a replaced link cause no error message on its successor.
    if (m_link && m_link == m_backEnd.CurrentLink() && m_backEnd.GetState() == CVantorAIConnector::Connected)
        m_backEnd.Writer()->SendError(code, name, m_link->Generation());
}

// Shared end for a failed receive and for a peer that closed. The Stop makes ReadConnectorMessage
// build a close message, so the add-in still learns that the connection ended.
ConnLineSource::LineStatus ConnMsgReader::SocketError()
{
    logger->Debug(L"Vantor socket error detected");
    m_backEnd.SetProbeLockFile();
    return LineStatus::Stop;
}

ConnLineSource::LineStatus ConnMsgReader::ReadLine(std::wstring& line)
{
    if (!m_link) {
        CONNECTOR_VERIFY_FAILED();
        logger->Error(L"Reader failed to retrieve a line from read socket");
        return LineStatus::Stop;
    }
    for (;;) {
        const char* bytes = nullptr;
        size_t length = 0;
        // Ask the splitter before waiting: one receive may hold several lines. With "REQ
        // [a]\r\nEND\r\n" received at once, the second call returns END without touching the
        // socket.
        const ConnLineSplitter::Result split = m_splitter.Next(bytes, length);
        if (split == ConnLineSplitter::Result::Line) {
            line = DecodeUtf8(bytes, length);
            if (logger->IsEnabled(Logger::LevelDebug)) {
                if (m_splitter.Held() > 0)
                    logger->Debug(L"copied the temporary buffer into beginning part of the inbuffer:%1!hs!, nNextIndex:%2!d!, bufferNextIndex:%3!d!",
                                  std::string(m_splitter.HeldBytes(), m_splitter.Held()), m_splitter.Held(), m_splitter.Held());
                else
                    logger->Debug(L"nothing to copy from temporary buffer.");
                logger->Debug(L"ADDIN<-VANTOR: %1", line);
            }
            return LineStatus::Line;
        }
        if (split == ConnLineSplitter::Result::BadLine) {
            CONNECTOR_VERIFY_FAILED();
            logger->Error(L"Reader failed to retrieve a line from read socket");
            return LineStatus::BadLine;
        }
        if (m_splitter.Held() > 0)
            logger->Debug(L"Reader retrieve string doesn't contain element end trailer, continue to read");

        // Wait for data in periods; before each, give up when the back end stops or the add-in's
        // own close request is out (its reply then had the period that ran to come). The receive
        // stays posted from one period to the next.
        size_t received = 0;
        // Starting as TimedOut makes the loop run at least once, so the stop checks come before
        // the first receive too.
        ConnLink::Received outcome = ConnLink::Received::TimedOut;
        while (outcome == ConnLink::Received::TimedOut) {
            if (m_backEnd.Stopping() || AddinStartedClose()) {
                m_link->CancelReceive();
                logger->Debug(L"Reader thread socket doesn't get close reply msg; but need to close down");
                return LineStatus::Stop;
            }
            // The event is optional; when one is set, it is signalled before each wait period.
            if (const HANDLE waiting = Timings().readerWaiting)
                ::SetEvent(waiting);
            outcome = m_link->Receive(m_splitter.Space(), m_splitter.SpaceSize(), Timings().readerPeriodMs,
                                      m_backEnd.StopEvent(), received);
            // Logs in the style of select: 0 for a timeout, -1 for a failure, 1 for every other
            // outcome, including Stopped and PeerClosed.
            logger->Debug(L"reader thread after select call return with return value %1!d!",
                          outcome == ConnLink::Received::TimedOut ? 0 : outcome == ConnLink::Received::Failed ? -1 : 1);
        }
        // An ordinary stop skips SocketError, so the probe lock file is not set for it.
        if (outcome == ConnLink::Received::Stopped) {
            logger->Debug(L"Reader thread socket doesn't get close reply msg; but need to close down");
            return LineStatus::Stop;
        }
        if (outcome == ConnLink::Received::Failed) {
            logger->Debug(L"Socket error detected in select call");
            return SocketError();
        }
        logger->Debug(L"reader thread after recv call with nNRecved value of %1!d!", received);
        if (outcome == ConnLink::Received::PeerClosed) {
            // The Java application closed its side without a close message: the link is lost.
            logger->Debug(L"Vantor socket closed without close or close message received");
            return SocketError();
        }
        m_splitter.Commit(static_cast<size_t>(received));
        if (logger->IsEnabled(Logger::LevelDebug))
            logger->Debug(L"Reader buffer string: %1!hs!", std::string(m_splitter.HeldBytes(), m_splitter.Held()));
    }
}

bool ConnMsgReader::HandleMessage(bool& close)
{
    ConnMsgPtr message;
    if (!ReadConnectorMessage(*this, message, close))
        return false;
    // True without a message means the input was used up but gave nothing to deliver, as with an
    // oversized message that was already answered. Reading goes on.
    if (!message)
        return true;
    // Both answers are taken now because the message is moved away below, and the add-in may have
    // consumed it by the time the reply is sent.
    const bool connectRequest = IsConnectRequest(message.get());
    const bool closeRequest = IsCloseRequest(message.get());
    const unsigned generation = m_link ? m_link->Generation() : m_backEnd.Generation();
    // Noted before queueing, so the back end knows of the request before the add-in can see it.
    if (!connectRequest && !closeRequest)
        m_backEnd.NoteRequest(message.get(), generation);
    if (!QueueMessage(std::move(message)))
        return false;
    if (connectRequest) {
        logger->Debug(L"Reader received a vantor connect msg, ready to write a connect reply msg");
        m_backEnd.Writer()->SendConnectReply(generation);
    } else if (closeRequest) {
        // The close request that ReadConnectorMessage builds after a lost connection comes through
        // here as well, not just one sent by the peer.
        logger->Debug(L"Reader received a vantor disconnect msg, ready to write a disconnect reply msg");
        m_backEnd.Writer()->SendDisconnectReply(generation);
    }
    return true;
}

void ConnMsgReader::ReadConnection()
{
    // Bytes left over from the previous connection must not become the start of this one's first
    // line.
    m_splitter.Reset();
    bool close = false;
    while (!close) {
        if (!HandleMessage(close)) {
            logger->Error(L"Reader failed to parse and insert event, about to exit from reader function");
            // Nothing more can be delivered from this link: give it up.
            m_link->Close();
            m_backEnd.DisconnectAIConnector(m_link);
            m_backEnd.DisconnectAIConnector(m_link);
            return;
        }
        if (m_backEnd.Stopping())
            return;
    }
    logger->Debug(L"Reader thread gets close msg, call DisconnectAIConnector and about to exit from reader function");
    m_backEnd.DisconnectAIConnector(m_link);
}

unsigned __stdcall ConnMsgReader::ThreadProc(void* self)
{
    return BOUNDARY_GUARD(static_cast<unsigned>(-1), [&] { return static_cast<ConnMsgReader*>(self)->ReaderThreadProc(); });
}

unsigned ConnMsgReader::ReaderThreadProc()
{
    const HANDLE waits[2] = {m_startEvent.get(), m_backEnd.StopEvent()};
    for (;;) {
        // When both events are signalled the wait reports the lower index, the start event, so
        // Stopping is asked as well. A failed wait also ends the thread.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 || m_backEnd.Stopping()) {
            logger->Debug(L"Reader thread is about to terminate");
            return 0;
        }
        m_link = m_backEnd.CurrentLink();
        if (!m_link)
            continue;
        ReadConnection();
        // Receive was given room inside m_splitter, so a receive still posted is cancelled before
        // the link is dropped and the next connection reuses that buffer.
        m_link->CancelReceive();
        m_link.reset();
    }
}

}  // namespace lumivale
