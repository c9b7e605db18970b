// The add-in's text rules over arbitrary requests and attachment names: the input is cut into
// (name, value) elements of 16-bit characters; every rule must return without fault, and what
// it returns must keep its own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzText.h"
#include "MailRules.h"

using namespace lumivale::mail;

namespace {

// A part of the path made of dots only: "." and ".." climb, and Windows strips trailing dots, so
// "..." climbs too. A name that only starts with dots ("..notes") is an ordinary name.
bool HasDotsOnlyPart(const std::wstring& path)
{
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of(L"\\/", start);
        const std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty() && part.find_first_not_of(L'.') == std::wstring::npos)
            return true;
        if (end == std::wstring::npos)
            return false;
        start = end + 1;
    }
}

}  // namespace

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
    // A plain path never climbs, never leaves its drive and never names a stream.
    if (IsPlainStagePath(value)) {
        if (value.size() >= 260 || HasDotsOnlyPart(value) || value.find(L':', 2) != std::wstring::npos ||
            value.find(L"\\\\") != std::wstring::npos || value.find(L'\0') != std::wstring::npos)
            std::abort();
    }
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
