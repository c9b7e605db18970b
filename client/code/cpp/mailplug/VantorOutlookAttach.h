// CVantorOutlookAttach: one attachment of a mail, for one operation. In its scan form it reads the
// attached document's properties in place, through the storage the item wrapper opened over the
// attachment's data, and reports a tracked document to the Java application ("EmailFound"); a
// document whose tracking stamp is stale (a straggler) is copied into a "Vantor" temporary file,
// restamped there and reported from the copy, which is deleted on every path. In its footer form it
// adds the attachment's tracking properties to an outgoing mail's footer request.
//
// Attachments are outside input: their property sets are read through the project's own bounded
// codec, and a damaged one makes the operation fail, never crash.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <array>
#include <string>

#include "AutomationObject.h"
#include "ComPtr.h"
#include "IAddinConnector.h"
#include "MailRules.h"
#include "OutlookMail.h"
#include "UniqueResource.h"

class CVantorOutlookAttach {
public:
    // Footer form.
    CVantorOutlookAttach(const OutlookMail& item, const lumivale::AutomationObject& attachment);
    // Scan form: the attachment's data as a stream and the storage over it.
    CVantorOutlookAttach(const OutlookMail& item, const lumivale::AutomationObject& attachment, IStream* stream,
                         lumivale::ComPtr<IStorage> storage);
    CVantorOutlookAttach(const CVantorOutlookAttach&) = delete;
    CVantorOutlookAttach& operator=(const CVantorOutlookAttach&) = delete;

    // Sends "EmailFound" for a tracked Office document; 0 on success (also when there is nothing to
    // report), 1 on failure.
    int ProcessAttach();
    // Appends this attachment's elements to the footer request, creating the request first when
    // `message` is null. On failure the request built so far is deleted and `message` is null.
    bool GetAttachmentInfoForEmailFooterRequestMsg(lumivale::ConnMsg*& message, int& counter);
    // Builds "EmailFound"; the tracking properties come from `staged` when given, else the storage.
    bool RetrieveEventMsg(lumivale::ConnMsg*& message, IStorage* staged);
    // Whether the attachment is an Office document of ours, and whether its stamp is stale.
    bool IsStraggler(bool& isOfficeDocument, bool& isStraggler);
    // Copies the attachment's data into a new "Vantor" temporary file; its path in `path`.
    bool StageAttachment(std::wstring& path);
    // "outlook:" + the entry id in 8-bit text; false when it would not fit into `capacity`.
    static bool GenerateContextResLink(const std::wstring& entryId, std::string& link, size_t capacity);
    // A copy of summary property `id` (2 to 19, read once and cached); null when unavailable.
    lumivale::UniqueGlobalPropVariant GetBuiltinPropValue(PROPID id);
    // The text of "Lumivale TimeStamp": the last-save time, else the mail's received time, else now.
    std::string GetTimeStampText(const PROPVARIANT* lastSaved) const;

private:
    bool LoadSummaryCache();
    // Appends (name, value) of every "Lumivale " property of the storage; remembers the extended
    // version id. Names the connector would refuse are skipped with a warning.
    bool AppendLumivaleProperties(lumivale::ConnMsg* message, IStorage* storage, std::wstring* extendedVersionId) const;
    bool AppendTimeStamp(lumivale::ConnMsg* message, IStorage* storage) const;

    const OutlookMail& m_item;
    lumivale::AutomationObject m_attachment;
    IStream* m_stream = nullptr;  // not owned
    lumivale::ComPtr<IStorage> m_storage;
    lumivale::ComPtr<IPropertySetStorage> m_propertySetStorage;
    std::array<lumivale::UniquePropVariant, 18> m_summaryValues;
    PROPSPEC m_summarySpecs[18];
    size_t m_summaryCount = 0;
};

// Whether the storage holds a tracked document (throws on a damaged property set).
bool IsTrackedStorage(IStorage* storage);
