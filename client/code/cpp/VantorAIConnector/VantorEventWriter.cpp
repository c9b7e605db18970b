/*
 * Runs the thread that drains the send queue and decides for each message whether it goes to the
 * socket or is answered through the reader. Other threads queue a message with a connection
 * generation and then signal the event; the writer wakes, takes messages in order and compares
 * that generation with the current link. Close and stop flags travel back up from the dispatch to
 * the thread loop, which alone starts the disconnect. The event must be in place before the thread
 * starts.
 */
#include "VantorEventWriter.h"

#include "BoundaryGuard.h"
#include "Logger.h"
#include "VantorAIConnector.h"
#include "VantorConnMsgError.h"
#include "VantorConnMsgLog.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

bool ConnEventWriter::Init(UniqueHandle event)
{
    // Stored before the thread starts, since the thread reads this handle first and exits when it
    // is null.
    m_event = std::move(event);
    if (!m_event) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    if (!m_thread.Start(&ConnEventWriter::ThreadProc, this)) {
        logger->Error(L"Failed to begin the writer thread with thread handle null");
        return false;
    }
    return true;
}

// The generation is read at queuing time, so a message queued under 4 keeps 4 even if connection 5
// stands when it is written.
bool ConnEventWriter::AddMessage(ConnMsg* message) { return AddMessage(message, m_backEnd.Generation()); }

bool ConnEventWriter::AddMessage(ConnMsg* message, unsigned generation)
{
    logger->Debug(L"Writer writes msg:");
    DumpMessage(message, Logger::LevelDebug);
    return m_queue.Add(message, generation);
}

bool ConnEventWriter::Wake() { return m_event && ::SetEvent(m_event.get()); }

void ConnEventWriter::QueueAndWake(ConnMsgPtr message, unsigned generation)
{
    // Ownership is given up only after the queue accepted the message; on failure the smart
    // pointer still deletes it. By then the writer may already have freed the message, so it must
    // not be touched after the add.
    if (message && AddMessage(message.get(), generation))
        message.release();
    Wake();
}

void ConnEventWriter::SendConnectReply(unsigned generation) { QueueAndWake(CreateConnectReply(), generation); }

void ConnEventWriter::SendDisconnectReply(unsigned generation) { QueueAndWake(CreateDisconnectReply(), generation); }

void ConnEventWriter::SendError(int code, const wchar_t* name, unsigned generation)
{
    QueueAndWake(BuildErrorMessage(m_backEnd.ErrorIds(), code, name), generation);
}

void ConnEventWriter::WriteToSocket(const std::string& bytes, bool& stop)
{
    if (bytes.empty())
        return;
    // The link is set only while a message is being dispatched, so a call from elsewhere ends here
    // with stop set.
    if (!m_link) {
        CONNECTOR_VERIFY_FAILED();
        stop = true;
        return;
    }
    // The level is tested first to spare the UTF-8 decoding when debug logging is off.
    if (logger->IsEnabled(Logger::LevelDebug))
        logger->Debug(L"ADDIN->VANTOR: %1%0", DecodeUtf8(bytes.data(), bytes.size()));
    if (!m_link->SendAll(bytes.data(), bytes.size(), m_backEnd.StopEvent())) {
        stop = true;
        logger->Debug(L"Failed to write the message to socket");
    }
}

// Writes one message on the link it is meant for, or answers the add-in when there is none.
bool ConnEventWriter::Dispatch(ConnMsgPtr message, unsigned generation, bool& close, bool& stop, ConnLinkPtr& written)
{
    ConnMsgReader& reader = *m_backEnd.Reader();
    if (!message || !message->header) {
        reader.PostError(ConnErrorNoHeader, nullptr);
        return true;
    }
    // A connect request is handled here and never reaches the socket. If the link is already up,
    // the reply is made locally and handed to the reader.
    if (IsConnectRequest(message.get())) {
        const int state = m_backEnd.GetState();
        if (m_backEnd.CurrentLink() && state == CVantorAIConnector::Connected) {
            if (ConnMsgPtr reply = CreateConnectReply())
                reader.AddMessage(reply.release());
        } else if (m_backEnd.ConnectAIConnector()) {
            logger->Debug(L"Connected the application integration connector");
        } else {
            logger->Debug(L"Failed to connected the application integration connector");
            reader.PostError(ConnErrorNoConnection, message->GetName());
        }
        return true;
    }

    // A local copy, so the checks, the write and the link reported back all concern the same
    // connection even if the current one changes meanwhile.
    const ConnLinkPtr link = m_backEnd.CurrentLink();
    const int state = m_backEnd.GetState();
    const bool linkUp = link && (state == CVantorAIConnector::Connected || state == CVantorAIConnector::ReadyToClose);
    // The add-in's close request closes whatever link stands; anything else goes only to the
    // link it was queued for.
    const bool closeRequest = IsCloseRequest(message.get());
    // With link 5 up, a reply queued for 4 fails this test and is dropped below, a plain request
    // queued for 4 is answered with a no-connection error, and a close request still goes out.
    const bool forThisLink = linkUp && (closeRequest || link->Generation() == generation);
    if (forThisLink) {
        std::string bytes;
        // Encoded before the close initiator is recorded, so a message that cannot be coded leaves
        // the close state unchanged.
        if (!EncodeMessage(*message, bytes)) {
            reader.PostError(ConnErrorNoHeader, message->GetName());
            return true;
        }
        if (closeRequest) {
            // Recorded before the bytes leave, so the initiator is already known when the peer
            // reacts to the close.
            m_backEnd.SetCloseInitiator(CVantorAIConnector::AddinCloser);
            logger->Debug(L"Close message from addin to send out");
        } else if (IsDisconnectReply(message.get())) {
            m_backEnd.SetCloseInitiator(CVantorAIConnector::JavaCloser);
            logger->Debug(L"Close message from vantor, and close reply msg to send out");
        }
        // The write interface has no link parameter, so the link is passed through this member and
        // cleared again right after the write.
        m_link = link;
        WriteToSocket(bytes, stop);
        m_link.reset();
        close = IsCloseMessage(message.get());
        if (close || stop)
            written = link;
        return true;
    }

    if (closeRequest) {
        // No link to close: the add-in gets its disconnect reply locally. The written link stays
        // null, which tells the thread loop to carry on with the queue.
        close = true;
        m_backEnd.SetCloseInitiator(CVantorAIConnector::AddinCloser);
        reader.PostLocalDisconnectReply();
    } else if (IsDisconnectReply(message.get())) {
        // A reply to a close of a link that is gone already; for an older link, nothing at all.
        if (!link && generation == m_backEnd.Generation()) {
            close = true;
            m_backEnd.SetCloseInitiator(CVantorAIConnector::JavaCloser);
        }
    } else if (message->GetKind() == RPY || message->GetKind() == ERR) {
        // Its request came on a connection that is gone: nobody there waits for it any more, and
        // a later Java application might take it for the answer to a request of its own.
        logger->Warn(L"Reply %1 dropped: the connection of the request it answers is gone", message->GetName());
    } else {
        reader.PostError(ConnErrorNoConnection, message->GetName());
    }
    return true;
}

bool ConnEventWriter::DrainQueue(bool& close, bool& stop, ConnLinkPtr& written)
{
    close = stop = false;
    written.reset();
    // The count is fixed at the start, so messages arriving meanwhile cannot prolong this pass. If
    // the second of three closes, the third stays queued.
    const int count = m_queue.Count();
    for (int i = 0; i < count && !close && !stop; ++i) {
        ConnMsg* raw = nullptr;
        unsigned generation = 0;
        if (!m_queue.RemoveHead(raw, &generation))
            return false;
        if (!Dispatch(ConnMsgPtr(raw), generation, close, stop, written))
            return false;
    }
    return true;
}

unsigned __stdcall ConnEventWriter::ThreadProc(void* self)
{
    return BOUNDARY_GUARD(static_cast<unsigned>(-1), [&] {
        if (!self) {
            logger->Error(L"Writer thread parameter is null and terminates");
            return static_cast<unsigned>(-1);
        }
        return static_cast<ConnEventWriter*>(self)->WriterThreadProc();
    });
}

unsigned ConnEventWriter::WriterThreadProc()
{
    if (!m_event) {
        logger->Error(L"Writer thread fails to get the message event handle");
        return static_cast<unsigned>(-1);
    }
    // When both events are signaled the wait reports the lower index, so a pending send signal is
    // served before the stop event.
    const HANDLE waits[2] = {m_event.get(), m_backEnd.StopEvent()};
    for (;;) {
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            logger->Debug(L"Writer thread is about to terminate normally");
            return 0;
        }
        if (woken != WAIT_OBJECT_0) {
            logger->Error(L"Writer wait reutrn error, writer thread function exit");
            return ::GetLastError();
        }
        logger->Debug(L"Writer thread event signaled");
        // Repeats only after a close that was answered locally; a pass without close or stop
        // returns to the wait.
        for (;;) {
            bool close = false, stop = false;
            ConnLinkPtr written;
            if (!DrainQueue(close, stop, written)) {
                logger->Error(L"Writer thread retrieve msg status errr, writer thread function exit");
                return 0;
            }
            if (!close && !stop)
                break;
            if (m_backEnd.GetState() == CVantorAIConnector::Disconnected) {
                logger->Debug(L"Writer thread set detach event");
                m_backEnd.SignalDetach();
            }
            // A close on a link: what is behind it waits for the next signal (reaching the
            // disconnected state gives one). A close answered here: go on with the rest.
            if (written) {
                logger->Debug(L"Writer thread is ready to call DisconnectAIConnector");
                // Passes the link that was written rather than the current one, which may have
                // been replaced by now.
                m_backEnd.DisconnectAIConnector(written);
                break;
            }
        }
    }
}

}  // namespace lumivale
