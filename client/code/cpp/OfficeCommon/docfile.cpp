// The file structure: header, extended allocation table, chains, directory entries and streams.
#include "docfile.h"

#include <new>
#include <unordered_set>

#include "LittleEndian.h"

namespace lumivale {

namespace docfile {
const uint8_t Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
}

using namespace docfile;

#define THROW_CORRUPT(text) throw CorruptFileException(text, __FILE__, __LINE__)
#define THROW_READ(text) throw DocfileException(DocfileException::ReadFailed, text, __FILE__, __LINE__)
#define THROW_NO_MEMORY(text) throw OutOfMemoryException(text, __FILE__, __LINE__)

namespace {

// Header fields.
const size_t HeaderSectorShift = 30;
const size_t HeaderFirstDirectorySector = 48;
const size_t HeaderFirstMiniTableSector = 60;
const size_t HeaderFirstXbatSector = 68;
const size_t HeaderXbatSectorCount = 72;
const size_t HeaderBat = 76;
const uint32_t HeaderBatEntries = 109;
const uint32_t XbatEntriesPerSector = 127;
const uint32_t EntriesPerTableSector = 128;

// Directory entry fields.
const size_t EntryNameLength = 64;
const size_t EntryLeft = 68;
const size_t EntryRight = 72;
const size_t EntryChild = 76;
const size_t EntryFirstSector = 116;

const char16_t SummaryName[] = u"\x0005SummaryInformation";
const char16_t DocSummaryName[] = u"\x0005" u"DocumentSummaryInformation";

std::unique_ptr<uint8_t[]> Allocate(uint64_t size, const char* text)
{
    if (size > SIZE_MAX)
        THROW_NO_MEMORY(text);
    uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    if (!p)
        THROW_NO_MEMORY(text);
    return std::unique_ptr<uint8_t[]>(p);
}

// Reads `size` bytes at `offset`. Only the file's final partial sector may come back short; its
// missing tail is zero.
void ReadExact(Docfile* d, uint64_t offset, uint8_t* buffer, size_t size, const char* text)
{
    std::memset(buffer, 0, size);
    if (offset >= d->fileSize)
        THROW_CORRUPT(text);
    const uint64_t available = d->fileSize - offset;
    const size_t expected = available < size ? static_cast<size_t>(available) : size;
    size_t done = 0;
    if (!d->file->ReadAt(offset, buffer, size, done))
        THROW_READ(text);
    if (done < expected)
        THROW_CORRUPT(text);
}

// A sector exists when it starts inside the file; sector n starts at (n + 1) * 512.
bool SectorExists(const Docfile* d, uint32_t n) { return uint64_t(n) + 1 < d->sectorCount; }
uint64_t SectorOffset(uint32_t n) { return (uint64_t(n) + 1) * SectorSize; }

void readBat(uint32_t k, Docfile* d)
{
    if (!SectorExists(d, k))
        THROW_CORRUPT("readBlock()");
    uint32_t sector;
    if (k < HeaderBatEntries) {
        sector = Get32(d->header.get() + HeaderBat + 4 * k);
    } else {
        const uint64_t index = k - HeaderBatEntries;
        if (index >= uint64_t(d->xbatSectors) * XbatEntriesPerSector)
            THROW_CORRUPT("readBat()");
        sector = Get32(d->xbat.get() + 4 * index);
    }
    if (!SectorExists(d, sector))
        THROW_CORRUPT("readBlock()");
    // Forget the old number first: a failed read must not leave old bytes under a new number.
    d->batCacheNumber = -1;
    ReadExact(d, SectorOffset(sector), d->batCache.get(), SectorSize, "readBat");
    d->batCacheNumber = k;
}

// Adds the next sector of a chain; a sector met before means the chain loops.
void Follow(Chain& chain, uint32_t sector)
{
    if (!chain.seen.insert(sector).second)
        THROW_CORRUPT("getNextBlock - messed up BAT");
    chain.sectors.push_back(sector);
}

// The chain's sector at `index`, walking on from where the last lookup stopped.
uint32_t ChainSector(Chain& chain, uint64_t index, Docfile* d)
{
    if (index >= d->sectorCount)
        THROW_CORRUPT("getNextBlock - messed up BAT");  // longer than the file: a loop
    if (chain.sectors.empty())
        Follow(chain, chain.first);
    while (chain.sectors.size() <= index)
        Follow(chain, getNextBlock(chain.sectors.back(), d));
    return chain.sectors[static_cast<size_t>(index)];
}

void readSbat(uint32_t k, Docfile* d)
{
    const uint32_t sector = ChainSector(d->miniTable, k, d);
    if (!SectorExists(d, sector))
        THROW_CORRUPT("readBlock()");
    d->sbatCacheNumber = -1;
    ReadExact(d, SectorOffset(sector), d->sbatCache.get(), SectorSize, "readSbat");
    d->sbatCacheNumber = k;
}

// Directory entry n into `buffer`; `text` names the step for a failed read.
void ReadEntry(uint32_t n, uint8_t* buffer, Docfile* d, const char* text)
{
    const uint32_t sector = ChainSector(d->directory, n / 4, d);
    if (!SectorExists(d, sector))
        THROW_CORRUPT("readBlock()");
    ReadExact(d, SectorOffset(sector) + (n % 4) * EntrySize, buffer, EntrySize, text);
}

void readHeader(Docfile* d)
{
    d->header = Allocate(SectorSize, "readHeader()");
    ReadExact(d, 0, d->header.get(), SectorSize, "readHeader");
    // Only 512-byte sectors are understood; a file with another sector size is not ours to read.
    if (std::memcmp(d->header.get(), Signature, sizeof Signature) != 0 || Get16(d->header.get() + HeaderSectorShift) != 9)
        THROW_READ("not a Docfile.");
    d->directory.first = Get32(d->header.get() + HeaderFirstDirectorySector);
    d->miniTable.first = Get32(d->header.get() + HeaderFirstMiniTableSector);
}

void readXBAT(Docfile* d)
{
    const uint32_t count = Get32(d->header.get() + HeaderXbatSectorCount);
    if (count == 0)
        return;
    // More extended-table sectors than the file has sectors cannot be right.
    if (count >= d->sectorCount)
        THROW_CORRUPT("readXBAT");
    d->xbat = Allocate(uint64_t(count) * SectorSize, "readXBAT()");
    d->xbatSectors = count;
    uint32_t sector = Get32(d->header.get() + HeaderFirstXbatSector);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = d->xbat.get() + size_t(i) * XbatEntriesPerSector * 4;
        readBlock(sector, at, d);
        sector = Get32(at + XbatEntriesPerSector * 4);  // entry 127 links to the next sector
    }
}

void readRootHeader(Docfile* d)
{
    d->rootEntry = Allocate(EntrySize, "readRootHeader()");
    ReadEntry(0, d->rootEntry.get(), d, "readRootHeader");
    d->miniStream.first = Get32(d->rootEntry.get() + EntryFirstSector);
}

// The entry's name equals `name` within its stored length (even, at most 64 bytes, NUL included).
bool NameEquals(const uint8_t* entry, const char16_t* name, size_t length)
{
    const size_t stored = Get16(entry + EntryNameLength);
    if (stored != (length + 1) * 2 || stored > 64)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (Get16(entry + 2 * i) != name[i])
            return false;
    return Get16(entry + 2 * length) == 0;
}

// Directory order: shorter names first, then the upper-cased units. Only a hint for which
// sibling to try first; the search visits the other side too, so any tree order is found.
int CompareToEntry(const char16_t* name, size_t length, const uint8_t* entry)
{
    const size_t stored = Get16(entry + EntryNameLength);
    const size_t entryLength = stored >= 2 && stored <= 64 ? stored / 2 - 1 : 32;
    if (length != entryLength)
        return length < entryLength ? -1 : 1;
    for (size_t i = 0; i < length; ++i) {
        auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        const unsigned a = upper(name[i]), b = upper(Get16(entry + 2 * i));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// Finds the root's child entry named `name`; null when there is none. Reads the entries on the
// ordered path first and the rest of the root's tree only when the name is not on that path.
std::unique_ptr<uint8_t[]> FindRootEntry(Docfile* d, const char16_t* name, const char* noMemoryText,
                                         const char* loopText)
{
    const size_t length = std::char_traits<char16_t>::length(name);
    std::unique_ptr<uint8_t[]> entry = Allocate(EntrySize, noMemoryText);
    std::unordered_set<uint32_t> visited;
    std::vector<uint32_t> later;
    uint32_t current = Get32(d->rootEntry.get() + EntryChild);
    for (;;) {
        if (current == NoEntry) {
            if (later.empty())
                return nullptr;
            current = later.back();
            later.pop_back();
            continue;
        }
        if (!visited.insert(current).second)
            THROW_CORRUPT(loopText);
        readPropHeader(current, entry.get(), d);
        if (NameEquals(entry.get(), name, length))
            return entry;
        const uint32_t left = Get32(entry.get() + EntryLeft), right = Get32(entry.get() + EntryRight);
        const bool goLeft = CompareToEntry(name, length, entry.get()) < 0;
        const uint32_t other = goLeft ? right : left;
        if (other != NoEntry)
            later.push_back(other);
        current = goLeft ? left : right;
    }
}

}  // namespace

void readBlock(uint32_t n, uint8_t* buffer, Docfile* d)
{
    if (!SectorExists(d, n))
        THROW_CORRUPT("readBlock()");
    ReadExact(d, SectorOffset(n), buffer, SectorSize, "readBlock");
}

uint32_t getNextBlock(uint32_t n, Docfile* d)
{
    if (n == EndOfChain)
        THROW_CORRUPT("getNextBlock - messed up BAT");
    if (!SectorExists(d, n))
        THROW_CORRUPT("readBlock()");
    const uint32_t k = n / EntriesPerTableSector;
    if (d->batCacheNumber != int64_t(k))
        readBat(k, d);
    return Get32(d->batCache.get() + 4 * (n % EntriesPerTableSector));
}

void readSblock(uint32_t n, uint8_t* buffer, Docfile* d)
{
    const uint32_t sector = ChainSector(d->miniStream, n / 8, d);
    if (!SectorExists(d, sector))
        THROW_CORRUPT("readBlock()");
    ReadExact(d, SectorOffset(sector) + (n % 8) * MiniSectorSize, buffer, MiniSectorSize, "readSblock");
}

uint32_t getNextSblock(uint32_t n, Docfile* d)
{
    const uint32_t k = n / EntriesPerTableSector;
    if (d->sbatCacheNumber != int64_t(k))
        readSbat(k, d);
    return Get32(d->sbatCache.get() + 4 * (n % EntriesPerTableSector));
}

void readPropHeader(uint32_t n, uint8_t* buffer, Docfile* d)
{
    if (n >= 0xFFFFFFFD)
        THROW_CORRUPT("readPropHeader");
    ReadEntry(n, buffer, d, "readPropHeader");
}

void readStream(const uint8_t* entry, uint8_t* buffer, uint64_t size, Docfile* d)
{
    // A stream cannot hold more bytes than the file.
    if (size > d->fileSize)
        THROW_CORRUPT("readStream");
    uint32_t sector = Get32(entry + EntryFirstSector);
    uint64_t done = 0;
    Chain walked;  // only to notice a loop
    if (size < MiniStreamCutoff) {
        while (done < size && sector != EndOfChain) {
            Follow(walked, sector);
            readSblock(sector, buffer + done, d);
            done += size - done < MiniSectorSize ? size - done : MiniSectorSize;
            sector = getNextSblock(sector, d);
        }
    } else {
        while (sector != EndOfChain) {
            Follow(walked, sector);
            readBlock(sector, buffer + done, d);
            done += size - done < SectorSize ? size - done : SectorSize;
            if (done == size)
                break;
            sector = getNextBlock(sector, d);
        }
    }
}

// A damaged file can send the reader all over a large file; the chunks kept stay bounded.
const size_t MaxChunksKept = 32;

const ChunkedSource::Piece* ChunkedSource::Load(uint64_t index)
{
    auto found = m_pieces.find(index);
    if (found != m_pieces.end())
        return &found->second;
    const uint64_t start = index * m_chunk;
    const uint64_t size = m_inner->Size();
    const size_t want = size > start && size - start < m_chunk ? static_cast<size_t>(size - start) : m_chunk;
    Piece piece;
    piece.bytes.reset(new (std::nothrow) uint8_t[want]);
    if (!piece.bytes || !m_inner->ReadAt(start, piece.bytes.get(), want, piece.length))
        return nullptr;
    if (m_pieces.size() >= MaxChunksKept)
        m_pieces.clear();
    return &m_pieces.emplace(index, std::move(piece)).first->second;
}

bool ChunkedSource::ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done)
{
    done = 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (done < size) {
        const uint64_t at = offset + done;
        const Piece* piece = Load(at / m_chunk);
        if (!piece) {
            // No memory for a chunk (or its read failed): ask the source itself, as without chunks.
            size_t rest = 0;
            const bool ok = m_inner->ReadAt(at, out + done, size - done, rest);
            done += rest;
            return ok;
        }
        const size_t within = static_cast<size_t>(at % m_chunk);
        if (within >= piece->length)
            break;
        const size_t n = piece->length - within < size - done ? piece->length - within : size - done;
        std::memcpy(out + done, piece->bytes.get() + within, n);
        done += n;
        if (piece->length < m_chunk)
            break;  // the file ends in this chunk
    }
    return true;
}

bool isDocfile(DocfileSource& source)
{
    uint8_t bytes[sizeof Signature] = {};
    size_t done = 0;
    return source.ReadAt(0, bytes, sizeof bytes, done) && done == sizeof bytes &&
           std::memcmp(bytes, Signature, sizeof bytes) == 0;
}

void openDocument(std::unique_ptr<DocfileSource> source, Docfile** out, bool readOnly)
{
    if (out)
        *out = nullptr;
    std::unique_ptr<Docfile> d;
    try {
        if (!out || !source)
            THROW_READ("openDocument");
        d.reset(new (std::nothrow) Docfile);
        if (!d)
            THROW_NO_MEMORY("openDocument");
        d->file = std::move(source);
        d->fileSize = d->file->Size();
        d->sectorCount = (d->fileSize + SectorSize - 1) / SectorSize;
        d->batCache = Allocate(SectorSize, "openDocument");
        d->sbatCache = Allocate(SectorSize, "openDocument");
        d->readOnly = readOnly;
        readHeader(d.get());
        readXBAT(d.get());
        readRootHeader(d.get());
        d->summaryEntry = FindRootEntry(d.get(), SummaryName, "readBuiltinPropHeader()", "readBuiltinPropHeader");
        d->docSummaryEntry =
            FindRootEntry(d.get(), DocSummaryName, "readCustomPropHeader()", "readCustomPropHeader");
    } catch (const DocfileException&) {
        THROW_CORRUPT("Can't open document!!!");
    } catch (const std::bad_alloc&) {
        THROW_CORRUPT("Can't open document!!!");
    }
    *out = d.release();
}

Docfile* openDocumentReadOnly(std::unique_ptr<DocfileSource> source, Docfile** out)
{
    openDocument(std::move(source), out, true);
    (*out)->readOnly = true;
    return *out;
}

void closeDocument(Docfile* document) { delete document; }

}  // namespace lumivale
