// Read-only compound-file reader: tells whether a document's user-defined property set holds a
// property of a given name, reading only the header, the extended allocation table, the directory
// entries on the way to the property streams and the one stream it needs.
//
// The structure (docfile.cpp) and the property streams (docfile_props.cpp) are plain code over a
// byte source, so they also build on the host for sanitizers and fuzzing; docfile_file.cpp adds
// the Windows file source and the path-taking entry points.
//
// Every size, offset, count and sector number read from the file is checked before use: what
// does not fit the file is corruption, never an allocation or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Exceptions.h"
#ifdef _WIN32
#include "UniqueResource.h"
#endif

namespace lumivale {

// Where the reader's bytes come from.
class DocfileSource {
public:
    virtual ~DocfileSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to `size` bytes at `offset`; false when the read fails, `done` = bytes read.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) = 0;
};

// A byte source over memory the caller keeps alive (tests, the fuzz target).
class MemorySource : public DocfileSource {
public:
    MemorySource(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override
    {
        done = 0;
        if (offset < m_size) {
            done = static_cast<size_t>(m_size - offset < size ? m_size - offset : size);
            std::memcpy(buffer, m_data + offset, done);
        }
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Serves another source's bytes from whole chunks, each read once: a file no larger than a chunk
// costs one read, and neighbouring sectors of a larger one come in together. The reader's checks
// see the same bytes and the same short reads as from the source itself.
class ChunkedSource : public DocfileSource {
public:
    ChunkedSource(std::unique_ptr<DocfileSource> inner, size_t chunk)
        : m_inner(std::move(inner)), m_chunk(chunk ? chunk : 1)
    {
    }
    uint64_t Size() const override { return m_inner->Size(); }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override;

private:
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;  // what the read returned; shorter than a chunk only at the end
    };
    const Piece* Load(uint64_t index);

    std::unique_ptr<DocfileSource> m_inner;
    size_t m_chunk;
    std::unordered_map<uint64_t, Piece> m_pieces;
};

// errorKind: 0 a failed read or not a compound file, 1 a damaged file, 3 exhausted memory.
class DocfileException : public ApplicationException {
public:
    enum { ReadFailed = 0, Damaged = 1, NoMemory = 3 };
    DocfileException(int kind, const char* text, const char* sourceFile, int line)
        : ApplicationException(FormatExceptionMessage(text, sourceFile, line).c_str()), errorKind(kind)
    {
    }
    int errorKind;
};

class CorruptFileException : public DocfileException {
public:
    CorruptFileException(const char* text, const char* sourceFile, int line)
        : DocfileException(Damaged, text, sourceFile, line)
    {
    }
};

class OutOfMemoryException : public DocfileException {
public:
    OutOfMemoryException(const char* text, const char* sourceFile, int line)
        : DocfileException(NoMemory, text, sourceFile, line)
    {
    }
};

namespace docfile {
const size_t SectorSize = 512;
const size_t MiniSectorSize = 64;
const size_t EntrySize = 128;
const uint64_t MiniStreamCutoff = 4096;
const uint32_t EndOfChain = 0xFFFFFFFE;
const uint32_t NoEntry = 0xFFFFFFFF;
extern const uint8_t Signature[8];
extern const uint8_t UserDefinedFormatId[16];

// The sector numbers of one chain as far as it has been walked: each sector is looked up once
// per document, and a chain that comes back to a sector it holds is a loop.
struct Chain {
    uint32_t first = EndOfChain;
    std::vector<uint32_t> sectors;
    std::unordered_set<uint32_t> seen;
};
}  // namespace docfile

// One open document. Fields follow the file: the header, the root entry, the two property-set
// entries (null when absent), one cached allocation-table and one mini allocation-table sector.
struct Docfile {
    std::unique_ptr<DocfileSource> file;
    std::unique_ptr<uint8_t[]> header;              // 512 bytes
    std::unique_ptr<uint8_t[]> rootEntry;           // 128 bytes
    std::unique_ptr<uint8_t[]> summaryEntry;        // 128 bytes or null
    std::unique_ptr<uint8_t[]> docSummaryEntry;     // 128 bytes or null
    int64_t batCacheNumber = -1;
    std::unique_ptr<uint8_t[]> batCache;            // 512 bytes
    int64_t sbatCacheNumber = -1;
    std::unique_ptr<uint8_t[]> sbatCache;           // 512 bytes
    std::unique_ptr<uint8_t[]> xbat;                // 127 sector numbers per extended-table sector
    uint32_t xbatSectors = 0;
    bool readOnly = false;
    uint64_t fileSize = 0;
    uint64_t sectorCount = 0;                       // file size in 512-byte units, header included
    docfile::Chain directory;
    docfile::Chain miniStream;                      // the root entry's stream
    docfile::Chain miniTable;
};

// Portable entry points over a byte source.
bool isDocfile(DocfileSource& source);
// Throws CorruptFileException "Can't open document!!!" on any failure, with *out null.
void openDocument(std::unique_ptr<DocfileSource> source, Docfile** out, bool readOnly);
Docfile* openDocumentReadOnly(std::unique_ptr<DocfileSource> source, Docfile** out);
void closeDocument(Docfile* document);
// The owner of an open document: closed at scope end.
struct DocfileCloser {
    void operator()(Docfile* document) const { closeDocument(document); }
};
using UniqueDocfile = std::unique_ptr<Docfile, DocfileCloser>;
// Reads the stream's first `size` bytes; `buffer` holds `size` rounded up to whole sectors (64
// bytes below 4096, else 512).
void readStream(const uint8_t* entry, uint8_t* buffer, uint64_t size, Docfile* document);
bool doesCustomPropExist(Docfile* document, const std::u16string& name);

// Lower steps.
void readBlock(uint32_t n, uint8_t* buffer, Docfile* document);
uint32_t getNextBlock(uint32_t n, Docfile* document);
void readSblock(uint32_t n, uint8_t* buffer, Docfile* document);
uint32_t getNextSblock(uint32_t n, Docfile* document);
void readPropHeader(uint32_t n, uint8_t* buffer, Docfile* document);

// Property-set steps over a stream of `size` bytes; offsets are from the stream's start.
int64_t findPropertyOffset(const uint8_t* stream, uint64_t size, uint64_t section, uint32_t id, const char* text);
uint16_t getCodePage(const uint8_t* stream, uint64_t size, uint64_t section);
uint64_t getDictionaryOffset(const uint8_t* stream, uint64_t size, uint64_t section);
int64_t findDictionaryEntry(uint16_t codePage, const std::u16string& name, const uint8_t* stream, uint64_t size,
                            uint64_t dictionary);
bool isUnicodeCodePage(uint16_t codePage, bool strict);
// The name in the code page with its NUL, at most 512 bytes; false when it cannot be converted.
bool convertToCodePage(const std::u16string& name, uint16_t codePage, bool macAsWestern, std::string& out);

// The platform's wide-to-multibyte conversion for code pages other than UTF-16 (the NUL
// included); Windows in docfile_file.cpp, a small stand-in in the host build.
bool WideToCodePage(const std::u16string& nameWithNul, unsigned codePage, std::string& out);

#ifdef _WIN32
// Windows entry points: the file is opened for reading (and writing unless read-only), sharing
// reading and writing, existing files only.
bool isDocfile(const wchar_t* path);
void openDocument(const wchar_t* path, Docfile** out, bool readOnly);
Docfile* openDocumentReadOnly(const wchar_t* path, Docfile** out);
bool doesCustomPropExist(Docfile* document, const wchar_t* name);
// The overlay's check and open on one handle: false, with *out null, when isDocfile (path) would
// be false; otherwise the document opened read-only, or CorruptFileException "Can't open
// document!!!" as openDocumentReadOnly throws it. A file up to WholeReadBound bytes is read in one
// call; a larger one in chunks of ChunkBytes as the reader asks for them.
bool openDocumentIfDocfile(const wchar_t* path, Docfile** out);

// Reads of one open file, at the file pointer. Under Wine a read that carries its own offset
// (OVERLAPPED) costs a round trip to the wineserver, about ten times a seek and a plain read; the
// handle belongs to this source alone, so it moves the pointer only where a read jumps.
class FileSource : public DocfileSource {
public:
    FileSource(UniqueFile file, uint64_t size) : m_file(std::move(file)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override;

private:
    static const uint64_t Unknown = ~uint64_t(0);
    UniqueFile m_file;
    uint64_t m_size;
    uint64_t m_position = 0;  // where the next plain read starts; Unknown after a failure
};

// Measured under Wine: chunks of 4 to 32 KiB decide alike, smaller ones cost more read calls, and
// 64 KiB chunks or a whole read of a larger file into a fresh buffer cost ten times more.
namespace docfile {
const size_t WholeReadBound = 64 * 1024;
const size_t ChunkBytes = 8 * 1024;
}  // namespace docfile
#endif

}  // namespace lumivale
