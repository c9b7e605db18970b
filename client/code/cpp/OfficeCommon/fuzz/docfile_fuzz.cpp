// Opens the bytes as a compound file and asks for the tracking property, as the overlay does:
// any input must end in an answer or one of the reader's exceptions, within bounded time, and the
// same one whether the bytes come straight or in chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "docfile.h"

using namespace lumivale;

namespace {

std::string Answer(std::unique_ptr<DocfileSource> source)
{
    if (!isDocfile(*source))
        return "nodoc";
    Docfile* document = nullptr;
    try {
        openDocumentReadOnly(std::move(source), &document);
    } catch (const CorruptFileException& e) {
        return e.what();
    }
    std::string answer;
    try {
        answer = doesCustomPropExist(document, u"Lumivale ExtendedVersionId") ? "yes" : "no";
    } catch (const DocfileException& e) {
        answer = e.what();
    }
    closeDocument(document);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Chunk sizes that cut sectors and entries at varying places.
    const size_t chunk = 1 + size % 1000;
    if (Answer(std::unique_ptr<DocfileSource>(new MemorySource(data, size))) !=
        Answer(std::unique_ptr<DocfileSource>(
            new ChunkedSource(std::unique_ptr<DocfileSource>(new MemorySource(data, size)), chunk))))
        std::abort();

    MemorySource probe(data, size);
    const bool signature = isDocfile(probe);
    Docfile* document = nullptr;
    try {
        openDocumentReadOnly(std::unique_ptr<DocfileSource>(new MemorySource(data, size)), &document);
    } catch (const CorruptFileException& e) {
        if (document)
            std::abort();  // a failed open leaves no document behind
        return 0;
    }
    if (!signature || !document || !document->readOnly)
        std::abort();  // only a file with the signature opens
    try {
        doesCustomPropExist(document, u"Lumivale ExtendedVersionId");
    } catch (const DocfileException&) {
    }
    if (document->summaryEntry) {
        // The other property stream through the same paths (mini or regular sectors).
        const uint8_t* entry = document->summaryEntry.get();
        const uint64_t streamSize = entry[120] | entry[121] << 8 | uint64_t(entry[122]) << 16 | uint64_t(entry[123]) << 24;
        if (streamSize <= document->fileSize) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[(streamSize + 511) / 512 * 512 + 1]());
            try {
                readStream(entry, buffer.get(), streamSize, document);
            } catch (const DocfileException&) {
            }
        }
    }
    closeDocument(document);
    return 0;
}
