// The add-in's text rules over arbitrary requests and attachment names: the input is cut into
// (name, value) elements of 16-bit characters; every rule must return without fault, and what
// it returns must keep its own promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzText.h"
#include "MailRules.h"

using namespace lumivale::mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ElementList elements;
    while (size >= 2 && elements.size() < 64) {
        std::wstring name = Take(data, size);
        elements.emplace_back(name, Take(data, size));
    }
    const std::wstring first = elements.empty() ? std::wstring() : elements.front().first;
    const std::wstring value = elements.empty() ? std::wstring() : elements.front().second;

    ValueMatchesCommand(elements, kAreYouThereCommand);
    ParseEmailExistsRequest(elements);
    StageAttachmentRequest stage;
    std::vector<std::wstring> warnings;
    CommandRefusal refusal;
    if (ParseStageAttachmentRequest(elements, stage, warnings, refusal)) {
        if (stage.entryId.empty() || stage.attachmentFileName.empty() || stage.stagePath.empty())
            std::abort();
    } else if (refusal.errNum != kErrNum602) {
        std::abort();
    }
    // A usable stage path holds no control character.
    if (IsUsableStagePath(value) && std::any_of(value.begin(), value.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; }))
        std::abort();
    IsExaminedAttachmentName(first);
    IsOfficeDocumentAttachment(!value.empty(), value, first);

    std::vector<FolderLink> chain;
    for (const auto& element : elements)
        chain.push_back({element.first, element.second});
    FolderInfo info;
    if (ComposeFolderInfo(chain, info) && (info.folderNamePath.empty() || info.folderNamePath[0] != L'\\'))
        std::abort();

    const std::string narrow(first.begin(), first.end());
    const std::string link = ContextResLink(narrow, size % 300);
    if (!link.empty() && link.size() + 1 > size % 300)
        std::abort();
    if (elements.size() >= 1)
        FormatTimeStampText(static_cast<int>(first.size()) * 97, static_cast<int>(value.size()), 1, 0, 0, 0);
    return 0;
}
