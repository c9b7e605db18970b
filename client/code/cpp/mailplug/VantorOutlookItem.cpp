/*
 * Walks an Outlook mail's attachments for three separate jobs: reporting tracked documents, asking
 * the Java application for a footer during a send, and saving one named attachment to disk. The
 * two walks over a whole mail run inside a boundary guard and answer with a bool, while staging
 * reports failure by throwing. The footer path builds a single request, publishes this item as the
 * pending send, sends, waits on an event, withdraws the item and only then reads the reply. That
 * pending record is the state shared with the reader thread, so it is published and withdrawn
 * under the exchange's send-item access.
 */
#include "VantorOutlookItem.h"

#include <exception>
#include <utility>

#include "BoundaryGuard.h"
#include "ComPtr.h"
#include "Logger.h"
#include "MailFooter.h"
#include "MapiLayer.h"
#include "UniqueResource.h"
#include "VantorConnector.h"
#include "VantorMailPlugException.h"
#include "VantorOutlookAttach.h"
#include "VerifyFailure.h"

using lumivale::AutomationObject;
using lumivale::ComPtr;
using lumivale::TraceScope;
namespace mail = lumivale::mail;

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

// Compares by the user's locale rules and not by code units; with flags 0 the case counts.
// Explicit lengths are passed, so no terminator is searched for. A failed comparison returns 0,
// which is not CSTR_EQUAL and so counts as different.
bool SameTextUserLocale(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringW(LOCALE_USER_DEFAULT, 0, a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size())) ==
           CSTR_EQUAL;
}

// The separator stays in the result: "C:\copy.doc" gives "C:\", the root, where "C:" alone would
// mean that drive's current folder. A name without a separator gives ".".
std::wstring FolderOf(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator + 1);
}

// Every refusal carries the same error number, so only the text tells the causes apart. Being
// noreturn, it lets callers go on without a return after it.
[[noreturn]] void Refuse(const wchar_t* message)
{
    throw CVantorMailPlugException(mail::kErrNum602, message);
}

// Staging an attachment fails as its save does, whatever step failed: the reason as an HRESULT.
[[noreturn]] void StageFailed(HRESULT hr)
{
    // The HRESULT goes to the log alone; the exception thrown next has a fixed text, so the log is
    // where the failing step can be told.
    logger->Warn(L"Attachment SaveAsFile failed with HRESULT %1!d!", static_cast<long>(hr));
    Refuse(L"Attachment SaveAsFile failed");
}

}  // namespace

bool CVantorOutlookItem::CheckItem()
{
    TraceScope trace("CVantorOutlookItem::CheckItem");
    if (!m_mailItem) {
        VERIFY_FAILED();
        return false;
    }
    return BOUNDARY_GUARD([&] {
        const AutomationObject attachments = m_mailItem.GetObject(L"Attachments");
        const long count = attachments ? attachments.GetLong(L"Count") : 0;
        // Outlook collections count from 1, so the last index is the count itself.
        for (long i = 1; i <= count; ++i) {
            // Declared outside the inner guard so that the warning below can still name the
            // attachment after an exception. It is empty when the failure came before the name was
            // read.
            std::wstring fileName;
            // Attachments are anyone's documents: one that cannot be read is skipped, never the walk.
            const bool examined = BOUNDARY_GUARD([&] {
                const AutomationObject attachment = attachments.Item(i);
                if (!attachment)
                    return;
                fileName = attachment.GetText(L"FileName");
                if (mail::IsExaminedAttachmentName(fileName))
                    CheckAttachment(attachment);
            });
            if (!examined)
                logger->Warn(L"Failed to scan attachment %1", fileName);
        }
    });
}

// An attachment that cannot be opened as a storage is no error here and is left silently. A
// damaged property set makes IsTrackedStorage throw, which ends up in CheckItem's inner guard and
// skips this attachment alone.
void CVantorOutlookItem::CheckAttachment(const AutomationObject& attachment)
{
    const ComPtr<IUnknown> mapiObject = MapiObjectOf(attachment);
    ComPtr<IStream> stream;
    ComPtr<IStorage> storage;
    if (!mapiObject || FAILED(lumivale::OpenAttachmentDataStream(mapiObject.Get(), stream)) ||
        FAILED(lumivale::OpenStorageOnStream(stream.Get(), storage)) || !storage)
        return;
    if (!IsTrackedStorage(storage.Get()))
        return;
    // The attach object keeps the stream as a plain pointer. The local ComPtr above is declared
    // earlier, hence destroyed later, and keeps the stream alive for it.
    CVantorOutlookAttach attach(*this, attachment, stream.Get(), storage);
    if (attach.ProcessAttach() != 0)
        logger->Error(L"Failed to process attachment\n");
}

bool CVantorOutlookItem::RequestFooter(bool& cancel)
{
    TraceScope trace("CVantorOutlookItem::RequestFooter");
    cancel = false;
    lumivale::CVantorConnector* connector = GetConnector();
    if (!m_mailItem || !connector) {
        logger->Warn(L"Invalid mail item");
        return true;
    }
    return BOUNDARY_GUARD([&] {
        const AutomationObject attachments = m_mailItem.GetObject(L"Attachments");
        const long count = attachments ? attachments.GetLong(L"Count") : 0;
        if (count < 1) {
            logger->Debug(L"No attachments - bailing out");
            return;
        }
        // One request for the mail: its first tracked attachment creates it, the others add to it;
        // a failing attachment drops what was built, and a later tracked one starts anew.
        lumivale::UniqueConnMsg request(nullptr, {connector});
        // Lives outside the loop, so its value carries over from one attachment to the next.
        int counter = 0;
        for (long i = 1; i <= count; ++i) {
            const AutomationObject attachment = attachments.Item(i);
            if (!attachment)
                continue;
            const std::wstring name = attachment.GetText(L"FileName");
            if (name.empty())
                continue;
            // A name of exactly the limit is skipped too; the attachments after it are still
            // examined.
            if (name.size() >= mail::kMaxAttachmentNameLength) {
                logger->Error(L"found attachment file name string is longer than max len(500). skip the attachment");
                continue;
            }
            if (!mail::HasOfficeExtension(name))
                continue;
            CVantorOutlookAttach attach(*this, attachment);
            // The callee may create, extend or delete the message through the pointer, so the
            // owner must let go first; otherwise a message deleted on failure would be deleted a
            // second time by the owner.
            lumivale::ConnMsg* built = request.release();
            try {
                attach.GetAttachmentInfoForEmailFooterRequestMsg(built, counter);
            } catch (...) {
                // Takes back whatever the pointer holds, so that unwinding frees the half-built
                // request.
                request.reset(built);
                throw;
            }
            request.reset(built);
        }
        // Empty when no attachment added anything, or when the last one that touched the request
        // failed. Nothing is sent then and `cancel` stays false.
        if (!request)
            return;
        // A failed exchange is only logged: the walk itself succeeded, so RequestFooter still
        // returns true.
        if (!SendAndHandleFooterMsg(std::move(request), cancel))
            logger->Error(L"Failed to send and wait for return message for footer");
    });
}

void CVantorOutlookItem::StageAttachment(const std::wstring& attachmentFileName, const std::wstring& stagePath)
{
    TraceScope trace("CVantorOutlookItem::StageAttachment");
    PassRefusalsOn(__FILE__, __LINE__, L"Failed to stage the email attachment while handling StageAttachment command message", [&] {
        const AutomationObject attachments = m_mailItem ? m_mailItem.GetObject(L"Attachments") : AutomationObject();
        if (!attachments) {
            logger->Warn(L"MailItem attachments object returns a null pointer");
            Refuse(L"MailItem attachments object is not valid");
        }
        // Empty until a match is found, which is also what ends the loop: of two attachments with
        // the same name, the one with the lower index is saved.
        AutomationObject found;
        const long count = attachments.GetLong(L"Count");
        for (long i = 1; i <= count && !found; ++i) {
            const AutomationObject attachment = attachments.Item(i);
            if (!attachment) {
                logger->Warn(L"Found attachment index %1!d! with null pointer in StageAttachment", i);
                continue;
            }
            if (SameTextUserLocale(attachment.GetText(L"FileName"), attachmentFileName))
                found = attachment;
        }
        if (!found) {
            logger->Warn(L"Failed to find attachment that matches requested name %1", attachmentFileName);
            Refuse(L"Failed to find attachment that matches requested attachment name");
        }

        // The Java application names the path and it is used as given (UNC paths too), over any
        // file there. The attachment is saved beside it under a new name first and then moved in
        // place, so the path never holds a half-written file. Every way this fails is the save
        // failing, with the reason as an HRESULT.
        if (!mail::IsUsableStagePath(stagePath))
            StageFailed(HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        // A relative or drive-relative path ("C:copy.doc") is made full first, so that the staging
        // file lies in the target's own folder (a drive's current folder is not this one's).
        const DWORD fullLength = ::GetFullPathNameW(stagePath.c_str(), 0, nullptr, nullptr);
        // This first call gives the size needed including the terminator, the second the length
        // without it. For "C:\m\a.doc" that is 11, then 10, and the resize below drops the spare
        // character. A second result not below the first means the path no longer fits the buffer.
        if (fullLength == 0)
            StageFailed(HRESULT_FROM_WIN32(::GetLastError()));
        std::wstring target(fullLength, L'\0');
        const DWORD written = ::GetFullPathNameW(stagePath.c_str(), fullLength, &target[0], nullptr);
        if (written == 0 || written >= fullLength)
            StageFailed(HRESULT_FROM_WIN32(written == 0 ? ::GetLastError() : ERROR_INVALID_NAME));
        target.resize(written);
        wchar_t staging[MAX_PATH];
        // With 0 as the unique number the call also creates the file, which reserves the name;
        // from here on there is something to clean up. Only the first three characters of the
        // prefix are used.
        if (!::GetTempFileNameW(FolderOf(target).c_str(), L"Vantor", 0, staging))
            StageFailed(HRESULT_FROM_WIN32(::GetLastError()));
        // Deletes the staging file on every exit by exception, including those thrown by
        // StageFailed.
        struct StagingFile {
            const wchar_t* path;
            bool keep = false;
            ~StagingFile()
            {
                if (!keep)
                    ::DeleteFileW(path);
            }
        } cleanup{staging};
        try {
            // Overwrites the empty file just created. A COM error becomes the common staging
            // refusal; other exceptions pass through, and the cleanup still runs.
            found.Call(L"SaveAsFile", {staging});
        } catch (const _com_error& e) {
            StageFailed(e.Error());
        }
        // Both names lie in one folder, so no copying between volumes is needed, and an existing
        // target is replaced. The flag below is set only after success, when the staging name no
        // longer exists.
        if (!::MoveFileExW(staging, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            StageFailed(HRESULT_FROM_WIN32(::GetLastError()));
        cleanup.keep = true;
        logger->Debug(L"Successfully stage the attachment %1", attachmentFileName);
    });
}

CVantorOutlookItem::~CVantorOutlookItem()
{
    // The flag is set before the request goes out and is not cleared afterwards, so this also runs
    // after a failed send. An item that never got that far has nothing to withdraw.
    if (m_sendFlag && m_owner.footerExchange)
        m_owner.footerExchange->CloseSendItemMutex(&m_pending);
}

// Needs a footer exchange: the pointer is used untested, and SendAndHandleFooterMsg checks it
// before coming here. Pointer and id are cleared under one access, so the reader thread cannot see
// one without the other.
void CVantorOutlookItem::ResetSendItemSyncObjects()
{
    TraceScope trace("CVantorOutlookItem::ResetSendItemSyncObjects");
    mail::SendItemAccess access(*m_owner.footerExchange);
    m_owner.footerExchange->SetPendingSendItem(nullptr);
    m_pending.exchangeId.clear();
}

bool CVantorOutlookItem::SendAndHandleFooterMsg(lumivale::UniqueConnMsg request, bool& cancel)
{
    TraceScope trace("CVantorOutlookItem::SendAndHandleFooterMsg");
    cancel = false;
    lumivale::CVantorConnector* connector = GetConnector();
    if (!connector) {
        logger->Warn(L"Cannot send footer request message - pConnector is NULL");
        return true;
    }
    // Drops a reply left from an earlier exchange, so that it cannot be taken for the answer to
    // this one.
    m_pending.reply.reset();
    if (!request || !m_mailItem || !m_owner.footerExchange) {
        logger->Warn(L"Invalid mailItem");
        return true;
    }
    // Copied because the request is given away before the wait, which still needs the id.
    const std::wstring exchangeId = request->GetName() ? request->GetName() : L"";
    if (exchangeId.empty()) {
        logger->Error(L"Invalid message");
        return true;
    }
    // Settled before anything is sent: without a known body format a reply could not be applied,
    // so the mail goes on unchanged.
    const int format = GetBodyFormat();
    if (format == mail::kFormatUnspecified) {
        logger->Warn(L"Cannot handle message body format of olFormatUnspecified.");
        return true;
    }
    if (m_pending.event) {
        // An event kept from an earlier send may still be signalled, and the new wait would then
        // end at once.
        if (!::ResetEvent(m_pending.event.get())) {
            logger->Error(L"Failed to reset the email item event");
            return false;
        }
    } else {
        // Auto-reset and initially unsignalled: one signal releases one wait.
        m_pending.event.reset(::CreateEventW(nullptr, FALSE, FALSE, mail::MakeFooterEventName().c_str()));
        if (!m_pending.event) {
            logger->Error(L"Failed to create email item event");
            return false;
        }
    }

    // The send is pending with its exchange id before the request can be answered.
    m_sendFlag = true;
    {
        mail::SendItemAccess access(*m_owner.footerExchange);
        m_owner.footerExchange->SetPendingSendItem(&m_pending);
        m_pending.exchangeId = exchangeId;
    }
    logger->Debug(L"Footer request message with exchange id %1 is on the way", exchangeId);
    // Ownership passes with the call, whether or not it succeeds, so the failure branch only
    // withdraws the pending item.
    if (!connector->SendAddInEventMsg(request.release())) {
        ResetSendItemSyncObjects();
        logger->Error(L"Failed to send and wait for reply on EmailFooterRequested msg");
        return false;
    }
    const mail::FooterWaitResult waited = mail::WaitForFooterReply(
        m_pending.event.get(), [connector] { return ConnectedToJavaApplication(connector); }, mail::g_footerWaitBounds, exchangeId,
        m_owner.uiCalls);
    // Comes before the reply is read and before any return, so that the reader thread can no
    // longer write to m_pending.
    ResetSendItemSyncObjects();
    // Nothing is handed over any more: the reply stored, if one came, is this thread's.
    const lumivale::UniqueConnMsg reply = std::move(m_pending.reply);
    if (waited == mail::FooterWaitResult::Failed)
        return false;
    // Going without a reply is a normal outcome: true with `cancel` false lets the mail go
    // unchanged.
    if (waited != mail::FooterWaitResult::Replied || !reply)
        return true;
    mail::ApplyFooterReply(reply.get(), format, m_mailItem, cancel);
    return true;
}
