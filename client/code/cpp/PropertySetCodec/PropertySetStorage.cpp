/*
 * Reads and writes the summary, document-summary and user-defined property sets of a structured
 * storage through COM's property-set interfaces. CPropertySetStorage maps a format id to a stream
 * and section, loads and parses the whole stream and gives the result to a CPropertyStorage. That
 * object works on a copy in memory: its writers change the section and mark it dirty, and Commit
 * or the last release writes the stream. Two sets can share a stream, so all its sections are kept
 * and written back together. Text is converted between the caller's encoding and the section's
 * code page on the way.
 */
#include "PropertySetStorage.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoundaryGuard.h"
#include "CodePageText.h"
#include "ComObject.h"
#include "ComPtr.h"
#include "Exceptions.h"
#include "PropertySetStream.h"
#include "SnapshotEnum.h"
#include "UniqueResource.h"

namespace lumivale {
namespace {

using propset::Bytes;
using propset::PropertySetStream;
using propset::Section;

// An octal escape ends after three digits, so the letter that follows stays a letter. A
// hexadecimal escape would run on and swallow the D of the second name.
const wchar_t SummaryStreamName[] = L"\005SummaryInformation";
const wchar_t DocSummaryStreamName[] = L"\005DocumentSummaryInformation";
// Storages demand exclusive sharing for the streams opened inside them, for reading as well.
const DWORD StreamReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
const DWORD StreamWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Ids from here up are refused by the writing methods that take a value or a name, and are left
// out of Enum.
const PROPID FirstReservedId = 0x80000000;

// ---- Text in a set's code page ----

std::string ToUtf16Bytes(const std::wstring& text)
{
    // The low byte goes first whatever the character: U+20AC becomes AC 20.
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::wstring FromUtf16Bytes(const std::string& bytes)
{
    // An odd last byte is dropped: 5 bytes give 2 characters.
    std::wstring text(bytes.size() / 2, L'\0');
    // The casts to unsigned char prevent sign extension; without them a low byte of E9 would turn
    // into FFE9 and wipe out the high byte.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
}

// Bytes of a code page to UTF-16. A page the system does not know reads byte for byte, so a name
// in an odd page still reads (and is found again by the same rule).
std::wstring Decode(UINT codePage, const std::string& bytes)
{
    if (codePage == propset::CodePageUnicode)
        return FromUtf16Bytes(bytes);
    std::wstring text;
    if (ToWide(codePage, bytes.data(), bytes.size(), text))
        return text;
    // Overwrites whatever the failed conversion may have left in text. Each byte then becomes the
    // character of the same value, E9 for instance U+00E9.
    text.assign(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

// UTF-16 to a code page; with `exact`, false when the page cannot hold the text unchanged.
bool Encode(UINT codePage, const std::wstring& text, bool exact, std::string& bytes)
{
    if (codePage == propset::CodePageUnicode) {
        bytes = ToUtf16Bytes(text);
        return true;
    }
    bytes.clear();
    if (text.empty())
        return true;
    const bool utf8 = codePage == CP_UTF8;
    // Best-fit mapping would quietly store a look-alike, such as A for U+0100 in page 1252. With
    // it off, such a character becomes the default character and is reported through usedDefault.
    // UTF-8 accepts neither this flag nor the usedDefault pointer.
    const DWORD flags = (exact && !utf8) ? WC_NO_BEST_FIT_CHARS : 0;
    BOOL usedDefault = FALSE;
    if (!FromWide(codePage, text.data(), text.size(), bytes, flags, utf8 ? nullptr : &usedDefault))
        return false;
    // For UTF-8 the loss is found by decoding again: an unpaired surrogate comes back as U+FFFD,
    // so the texts differ.
    if (exact && (usedDefault || (utf8 && Decode(CP_UTF8, bytes) != text)))
        return false;
    return true;
}

std::wstring UpperCase(std::wstring s)
{
    // Works in place, so the length stays the same. Both sides of a name comparison must go
    // through this function.
    if (!s.empty())
        ::CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

// A copy in COM task memory, empty when the memory runs out.
UniqueCoTaskMemString CoTaskCopy(const std::wstring& s)
{
    // The extra character is the terminator, which c_str() supplies: a text of 3 characters takes
    // 8 bytes.
    UniqueCoTaskMemString p(static_cast<wchar_t*>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t))));
    if (p)
        std::memcpy(p.get(), s.c_str(), (s.size() + 1) * sizeof(wchar_t));
    return p;
}

UniqueCoTaskMem CoTaskCopy(const void* data, size_t size)
{
    // At least one byte is asked for, so a null result means only that memory ran out, even for an
    // empty blob.
    UniqueCoTaskMem p(::CoTaskMemAlloc(size ? size : 1));
    if (p && size)
        std::memcpy(p.get(), data, size);
    return p;
}

// ---- Which stream and section a format id lives in ----

struct SetPlace {
    // The stream's name inside the storage; the document-summary and user-defined sets share one.
    const wchar_t* streamName;
    bool secondSection;  // the user-defined set behind the document-summary section
};

// These three format ids are the ones supported. For any other the result is false, place is left
// unset, and the callers answer STG_E_INVALIDPARAMETER.
bool PlaceOf(REFFMTID fmtid, SetPlace& place)
{
    if (IsEqualGUID(fmtid, FMTID_SummaryInformation))
        place = {SummaryStreamName, false};
    else if (IsEqualGUID(fmtid, FMTID_DocSummaryInformation))
        place = {DocSummaryStreamName, false};
    else if (IsEqualGUID(fmtid, FMTID_UserDefinedProperties))
        place = {DocSummaryStreamName, true};
    else
        return false;
    return true;
}

propset::FormatId ToFormatId(REFGUID id)
{
    propset::FormatId f;
    // The 16 bytes are copied as they lie in memory, so ToGuid gives back the same id and ids can
    // be compared by their bytes.
    std::memcpy(f.bytes, &id, 16);
    return f;
}

GUID ToGuid(const propset::FormatId& f)
{
    GUID g;
    std::memcpy(&g, f.bytes, 16);
    return g;
}

HRESULT ReadWholeStream(IStream* stream, Bytes& bytes)
{
    STATSTG stat = {};
    RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
    // Checked before memory is taken for the stream, so a huge size is refused instead of
    // allocated. The limit comes before the narrowing casts below.
    if (stat.cbSize.QuadPart > MaxPropertySetStreamBytes)
        return STG_E_INVALIDHEADER;
    LARGE_INTEGER zero = {};
    RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG done = 0;
    if (!bytes.empty()) {
        RETURN_IF_FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &done));
    }
    // A read may deliver less than the size promised; only the bytes that arrived are passed on,
    // and the parser judges them.
    bytes.resize(done);
    return S_OK;
}

// In direct mode every step reaches the file at once. The stream only grows before the new bytes
// are written and is only cut after them, so a step that fails leaves the old set readable (a
// failed write also gives back the length it had) instead of a stream cut short.
HRESULT WriteWholeStream(IStream* stream, const Bytes& bytes)
{
    STATSTG stat = {};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    const ULARGE_INTEGER oldSize = stat.cbSize;
    ULARGE_INTEGER newSize;
    newSize.QuadPart = bytes.size();
    const bool grows = newSize.QuadPart > oldSize.QuadPart;
    // Growing from 4096 to 5000 bytes reserves the room first, so a full disk shows up before an
    // old byte is overwritten.
    if (grows && FAILED(hr = stream->SetSize(newSize)))
        return hr;
    LARGE_INTEGER zero = {};
    ULONG done = 0;
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
    // A short write that reports success still counts as a failure.
    if (SUCCEEDED(hr) && done != bytes.size())
        hr = STG_E_WRITEFAULT;
    if (FAILED(hr)) {
        // The result of giving back the old length is ignored, so the caller sees the error that
        // came first.
        if (grows)
            stream->SetSize(oldSize);
        return hr;
    }
    // Going from 4096 to 3000 bytes, the tail is cut only now that the new set is in place.
    if (newSize.QuadPart < oldSize.QuadPart && FAILED(hr = stream->SetSize(newSize)))
        return hr;
    return stream->Commit(STGC_DEFAULT);
}

HRESULT Parse(const Bytes& bytes, PropertySetStream& stream)
{
    // Only a format error becomes an HRESULT here; any other exception, such as a failed
    // allocation, goes on to the caller.
    try {
        stream = propset::ParseStream(bytes.data(), bytes.size());
        return S_OK;
    } catch (const propset::FormatError&) {
        return STG_E_INVALIDHEADER;
    }
}

// The index of the set's section in its stream, or -1.
int SectionIndex(const PropertySetStream& stream, const SetPlace& place, REFFMTID fmtid)
{
    const propset::FormatId id = ToFormatId(fmtid);
    // A set that owns its stream must be the first section. The document-summary set is therefore
    // not found if another section stands before it.
    if (!place.secondSection)
        return (!stream.sections.empty() && stream.sections[0].Fmtid() == id) ? 0 : -1;
    // Found wherever it is, so a stream some other writer made with the user-defined set alone
    // still reads.
    for (size_t i = 0; i < stream.sections.size(); ++i)
        if (stream.sections[i].Fmtid() == id)
            return static_cast<int>(i);
    return -1;
}

// ---- The property enumerator: a snapshot taken by IPropertyStorage::Enum ----

struct EnumEntry {
    PROPID id;
    VARTYPE type;
    std::wstring name;
    // Tells a property without a name from one whose name is empty; without a name the caller gets
    // a null lpwstrName.
    bool hasName;
};

struct EnumEntryCopy {
    static HRESULT Out(const EnumEntry& e, STATPROPSTG* out)
    {
        UniqueCoTaskMemString name;
        // The copy is made before out is touched, so a failure leaves the caller's element as it
        // was.
        if (e.hasName && !(name = CoTaskCopy(e.name)))
            return E_OUTOFMEMORY;
        out->lpwstrName = name.release();
        out->propid = e.id;
        out->vt = e.type;
        return S_OK;
    }
    // Frees the name of an element already filled in by Out. The field is nulled, so the name
    // cannot be freed a second time through it.
    static void TakeBack(STATPROPSTG* out) { UniqueCoTaskMemString(std::exchange(out->lpwstrName, nullptr)); }
};

using CEnumStatPropStg = SnapshotEnum<IEnumSTATPROPSTG, STATPROPSTG, EnumEntry, EnumEntryCopy>;

// ---- Names of a set without regard to case ----

// Lookups by name in O(log n), so that reading or writing every property of a set of hundreds of
// thousands by name does not take hours. Equal names keep their dictionary order and the first
// one answers, as a scan of the dictionary would find it. Built at the first lookup, so reads and
// writes by id never pay for decoding every name; the owner reports each name it adds to or
// removes from the set afterwards.
class NameIndex {
public:
    // The set is held by reference: it must outlive the index. The writing methods build the index
    // over their working copy, not over the set they will replace.
    NameIndex(const Section& set, UINT codePage) : m_set(set), m_codePage(codePage) {}
    bool Find(const std::wstring& name, PROPID& id)
    {
        if (!m_built) {
            for (const propset::DictionaryEntry& e : m_set.Dictionary())
                m_ids.emplace(Key(e.name), e.id);
            m_built = true;
        }
        // Keys are in upper case, so author and Author both look for AUTHOR. lower_bound lands on
        // the first of several equal keys, or on a greater key when there is none, which the next
        // test catches.
        const std::wstring key = UpperCase(name);
        const auto first = m_ids.lower_bound(key);
        if (first == m_ids.end() || first->first != key)
            return false;
        id = first->second;
        return true;
    }
    // `name` in the set's encoding, as the dictionary holds it.
    void Added(PROPID id, const std::string& name)
    {
        // Before the first lookup nothing is recorded, because building the index later reads the
        // name from the dictionary itself.
        if (m_built)
            m_ids.emplace(Key(name), id);
    }
    void Removed(PROPID id, const std::string& name)
    {
        if (!m_built)
            return;
        // Several ids can share a key. With AUTHOR held by 4 and 9, removing 9 must leave the
        // entry of 4.
        const auto range = m_ids.equal_range(Key(name));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == id) {
                m_ids.erase(it);
                return;
            }
    }

private:
    std::wstring Key(const std::string& name) const { return UpperCase(Decode(m_codePage, name)); }

    const Section& m_set;
    UINT m_codePage;
    // Once true, the dictionary is not read again, and m_ids stays right only through Added and
    // Removed.
    bool m_built = false;
    std::multimap<std::wstring, PROPID> m_ids;
};

// ---- One open property set ----

class CPropertyStorage : public IPropertyStorage {
public:
    using Interfaces = InterfaceTable<Implements<IPropertyStorage>>;

    // `stream` is held only when the set is writable; a read-only set keeps just what it read.
    CPropertyStorage(REFFMTID fmtid, PropertySetStream contents, int section, ComPtr<IStream> stream, bool dirty)
        : m_fmtid(fmtid), m_contents(std::move(contents)), m_saved(m_contents), m_section(section),
          m_stream(std::move(stream)), m_dirty(dirty)
    {
    }
    // As a direct-mode set does: what was not committed is written at the last release. Callers
    // that must know whether the write worked call Commit first.
    virtual ~CPropertyStorage()
    {
        // m_dirty implies a stream: Create passes one, and the methods that set the flag check
        // Writable first. Flush can therefore use m_stream here, but its HRESULT reaches no one.
        if (m_dirty)
            BOUNDARY_GUARD([&] { Flush(); });
    }

    STDMETHODIMP ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    STDMETHODIMP WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                               PROPID propidNameFirst) override;
    STDMETHODIMP DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) override;
    STDMETHODIMP ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) override;
    STDMETHODIMP WritePropertyNames(ULONG cpropid, const PROPID rgpropid[], const LPOLESTR rglpwstrName[]) override;
    STDMETHODIMP DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP Enum(IEnumSTATPROPSTG** ppenum) override;
    STDMETHODIMP SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
    STDMETHODIMP SetClass(REFCLSID clsid) override;
    STDMETHODIMP Stat(STATPROPSETSTG* pstatpsstg) override;

private:
    Section& Set() { return m_contents.sections[m_section]; }
    const Section& Set() const { return m_contents.sections[m_section]; }
    bool Writable() const { return static_cast<bool>(m_stream); }
    UINT CodePage() const
    {
        const uint16_t cp = Set().CodePage();
        // A section that states no code page is taken to be in the system's ANSI page.
        return cp ? cp : ::GetACP();
    }
    HRESULT Flush();

    // The id of a specifier: by id, or by a name found without regard to case (0 when absent).
    bool Resolve(NameIndex& names, const PROPSPEC& spec, PROPID& id) const;
    NameIndex Names(const Section& set) const { return NameIndex(set, CodePage()); }
    // A dictionary entry alone also occupies an id. Ignoring it would let a new property take over
    // an id that already has another name.
    bool IdInUse(const Section& set, PROPID id) const { return set.Find(id) || set.FindName(id); }

    HRESULT ToPropVariant(const propset::Property& p, UniquePropVariant& out) const;
    HRESULT FromPropVariant(const PROPVARIANT& in, Bytes& out) const;
    bool AnsiToSet(const char* text, std::string& out) const;

    FMTID m_fmtid;
    // The whole stream, including the section of the other set, since a flush writes the stream
    // from this copy.
    PropertySetStream m_contents;
    PropertySetStream m_saved;  // what the stream holds, for Revert
    // Index into the sections of m_contents. It stays valid over a Revert, because no method here
    // adds or removes sections after construction.
    int m_section;
    ComPtr<IStream> m_stream;
    // True when the stream still has to be written. A set from Create starts out true, so it is
    // written even if no property is ever set.
    bool m_dirty;
};

// An id is returned without checking that the set has it, so callers must still look the property
// up. A null name, an unknown name or an unknown kind of specifier gives false.
bool CPropertyStorage::Resolve(NameIndex& names, const PROPSPEC& spec, PROPID& id) const
{
    if (spec.ulKind == PRSPEC_PROPID) {
        id = spec.propid;
        return true;
    }
    return spec.ulKind == PRSPEC_LPWSTR && spec.lpwstr && names.Find(spec.lpwstr, id);
}

// A null text counts as empty. When the set uses the system's ANSI page the bytes pass unchanged;
// otherwise they go through UTF-16, and false means the set's page cannot hold the text exactly.
bool CPropertyStorage::AnsiToSet(const char* text, std::string& out) const
{
    const std::string ansi = text ? text : "";
    const UINT cp = CodePage();
    if (cp == ::GetACP()) {
        out = ansi;
        return true;
    }
    return Encode(cp, Decode(CP_ACP, ansi), true, out);
}

HRESULT CPropertyStorage::ToPropVariant(const propset::Property& p, UniquePropVariant& value) const
{
    const uint16_t type = p.Type();
    const Bytes& v = p.value;
    std::string text;
    PROPVARIANT& out = *value.put();
    if (type == propset::TypeEmpty || type == propset::TypeNull) {
        out.vt = type;
    } else if (type == propset::TypeClsid) {
        CLSID id;
        // A class id is tested before the other fixed sizes because a PROPVARIANT holds it by
        // pointer, so it needs a copy in task memory.
        if (!propset::ReadFixed(v, type, &id, sizeof(CLSID)))
            return STG_E_INVALIDHEADER;
        UniqueCoTaskMem copy = CoTaskCopy(&id, sizeof(CLSID));
        if (!copy)
            return E_OUTOFMEMORY;
        out.vt = VT_CLSID;
        out.puuid = static_cast<CLSID*>(copy.release());
    } else if (const size_t fixed = propset::FixedSize(type)) {
        // The union's members start at the same address, so the bytes of a 4-byte integer written
        // at bVal are read back through lVal. vt is set only after the bytes are in place.
        if (!propset::ReadFixed(v, type, &out.bVal, fixed))
            return STG_E_INVALIDHEADER;
        out.vt = type;
    } else if (type == propset::TypeLpstr) {
        if (!propset::ReadCodePageString(v, static_cast<uint16_t>(CodePage()), text))
            return STG_E_INVALIDHEADER;
        std::string ansi = text;
        // The caller of a VT_LPSTR expects the system's ANSI page. The conversion is not exact: a
        // character that page lacks is replaced instead of failing the read.
        if (CodePage() != ::GetACP())
            Encode(CP_ACP, Decode(CodePage(), text), false, ansi);
        UniqueCoTaskMem copy = CoTaskCopy(ansi.c_str(), ansi.size() + 1);
        if (!copy)
            return E_OUTOFMEMORY;
        out.vt = VT_LPSTR;
        out.pszVal = static_cast<char*>(copy.release());
    } else if (type == propset::TypeBstr) {
        if (!propset::ReadCodePageString(v, static_cast<uint16_t>(CodePage()), text))
            return STG_E_INVALIDHEADER;
        const std::wstring wide = Decode(CodePage(), text);
        // Built from a length, so embedded null characters survive. vt is set only after the
        // allocation worked, so a failure does not leave a variant typed as a string without one.
        if (!(out.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()))))
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
    } else if (type == propset::TypeLpwstr) {
        if (!propset::ReadUnicodeString(v, text))
            return STG_E_INVALIDHEADER;
        if (!(out.pwszVal = CoTaskCopy(FromUtf16Bytes(text)).release()))
            return E_OUTOFMEMORY;
        out.vt = VT_LPWSTR;
    } else if (type == propset::TypeBlob) {
        if (!propset::ReadBlob(v, text))
            return STG_E_INVALIDHEADER;
        // An empty blob still gets a non-null pointer with cbSize 0, because the copy asks for at
        // least one byte.
        UniqueCoTaskMem data = CoTaskCopy(text.data(), text.size());
        if (!data)
            return E_OUTOFMEMORY;
        out.vt = VT_BLOB;
        out.blob.cbSize = static_cast<ULONG>(text.size());
        out.blob.pBlobData = static_cast<BYTE*>(data.release());
    } else {
        // Kept in the file as it is; callers see a value of a type they don't handle.
        out.vt = VT_ERROR;
        // The variant itself says that the value cannot be shown; the call still succeeds and the
        // other properties of a ReadMultiple are delivered.
        out.scode = STG_E_UNIMPLEMENTEDFUNCTION;
    }
    return S_OK;
}

HRESULT CPropertyStorage::FromPropVariant(const PROPVARIANT& in, Bytes& out) const
{
    const VARTYPE type = in.vt;
    std::string text;
    if (type == VT_EMPTY || type == VT_NULL) {
        out = propset::MakeFixed(type, nullptr, 0);
    } else if (type == VT_CLSID) {
        // A class id is passed by pointer, so unlike the strings below it has no meaningful value
        // when null.
        if (!in.puuid)
            return STG_E_INVALIDPARAMETER;
        out = propset::MakeFixed(type, in.puuid, sizeof(CLSID));
    } else if (const size_t fixed = propset::FixedSize(type)) {
        // The mirror of the read: the first bytes of the union, as many as the type takes, are
        // stored.
        out = propset::MakeFixed(type, &in.bVal, fixed);
    } else if (type == VT_LPSTR) {
        if (!AnsiToSet(in.pszVal, text))
            return STG_E_INVALIDPARAMETER;
        out = propset::MakeCodePageString(propset::TypeLpstr, text, static_cast<uint16_t>(CodePage()));
    } else if (type == VT_BSTR) {
        const std::wstring wide(in.bstrVal ? in.bstrVal : L"", in.bstrVal ? ::SysStringLen(in.bstrVal) : 0);
        // Exact, unlike the conversion on reading: a character the set's page cannot hold refuses
        // the write instead of storing a substitute.
        if (!Encode(CodePage(), wide, true, text))
            return STG_E_INVALIDPARAMETER;
        out = propset::MakeCodePageString(propset::TypeBstr, text, static_cast<uint16_t>(CodePage()));
    } else if (type == VT_LPWSTR) {
        // Stored as UTF-16 whatever the set's code page, so no character can be refused. A null
        // pointer is written as an empty text.
        out = propset::MakeUnicodeString(ToUtf16Bytes(in.pwszVal ? in.pwszVal : L""));
    } else if (type == VT_BLOB) {
        // A null pointer is accepted only together with a size of 0.
        if (in.blob.cbSize && !in.blob.pBlobData)
            return STG_E_INVALIDPARAMETER;
        out = propset::MakeBlob(propset::TypeBlob,
                                std::string(reinterpret_cast<const char*>(in.blob.pBlobData), in.blob.cbSize));
    } else {
        return STG_E_INVALIDPARAMETER;
    }
    return S_OK;
}

STDMETHODIMP CPropertyStorage::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[])
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpspec && (!rgpspec || !rgpropvar))
            return E_POINTER;
        // The array arrives uninitialized, so it is initialized and not cleared. If the call fails
        // later, the caller finds empty variants that can be cleared.
        for (ULONG i = 0; i < cpspec; ++i)
            ::PropVariantInit(&rgpropvar[i]);
        // All or nothing: the values are handed out only when every one could be read.
        std::vector<UniquePropVariant> values(cpspec);
        bool any = false;
        NameIndex names = Names(Set());
        for (ULONG i = 0; i < cpspec; ++i) {
            PROPID id = 0;
            const propset::Property* p = nullptr;
            // The dictionary's id names the table of names, not a value, so it is treated as
            // absent.
            if (Resolve(names, rgpspec[i], id) && id != propset::PidDictionary)
                p = Set().Find(id);
            if (!p)
                continue;
            RETURN_IF_FAILED(ToPropVariant(*p, values[i]));
            any = true;
        }
        for (ULONG i = 0; i < cpspec; ++i)
            rgpropvar[i] = values[i].release();
        // A missing property is no error. With one of three found the result is S_OK, and only
        // when none is found S_FALSE.
        return any ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CPropertyStorage::WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                                             PROPID propidNameFirst)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpspec && (!rgpspec || !rgpropvar))
            return E_POINTER;
        if (!Writable())
            return STG_E_ACCESSDENIED;
        // Ids 0 and 1 belong to the dictionary and the code page, so new names start at 2. A start
        // in the reserved range falls back to 2 as well instead of failing.
        if (propidNameFirst < 2 || propidNameFirst >= FirstReservedId)
            propidNameFirst = 2;
        Section changed = Set();  // all or nothing: the set changes only when every value fits
        // Refers to the working copy, so a name added by one element is found by a later element
        // of the same call and gets the same id.
        NameIndex names = Names(changed);
        // The lowest free id only grows while names are added, so the search goes on from the
        // last one found instead of from the start each time.
        PROPID freeId = propidNameFirst;
        for (ULONG i = 0; i < cpspec; ++i) {
            const PROPSPEC& spec = rgpspec[i];
            PROPID id = 0;
            if (spec.ulKind == PRSPEC_LPWSTR) {
                if (!spec.lpwstr || !*spec.lpwstr)
                    return STG_E_INVALIDPARAMETER;
                if (!names.Find(spec.lpwstr, id)) {
                    std::string name;
                    if (!Encode(CodePage(), spec.lpwstr, true, name))
                        return STG_E_INVALIDPARAMETER;
                    // With 2 and 3 in use and a start of 2, the first new name gets 4. The next
                    // search starts at 4, now taken by its name, and gives 5. If 0x7FFFFFFF is in
                    // use as well, the search ends before it enters the reserved range.
                    for (id = freeId; IdInUse(changed, id); ++id)
                        if (id + 1 >= FirstReservedId)
                            return STG_E_INSUFFICIENTMEMORY;
                    freeId = id;
                    changed.SetName(id, name);
                    names.Added(id, name);
                }
            } else if (spec.ulKind == PRSPEC_PROPID) {
                id = spec.propid;
            } else {
                return STG_E_INVALIDPARAMETER;
            }
            // Checked after both ways of finding an id, so a name that the dictionary ties to one
            // of these ids is refused too.
            if (id == propset::PidDictionary || id == propset::PidCodePage || id >= FirstReservedId)
                return STG_E_INVALIDPARAMETER;
            Bytes value;
            RETURN_IF_FAILED(FromPropVariant(rgpropvar[i], value));
            changed.Set(id, std::move(value));
        }
        // A call with no elements leaves the set clean, so it does not cause the stream to be
        // rewritten.
        if (cpspec) {
            Set() = std::move(changed);
            m_dirty = true;
        }
        return S_OK;
    });
}

STDMETHODIMP CPropertyStorage::DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[])
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpspec && !rgpspec)
            return E_POINTER;
        if (!Writable())
            return STG_E_ACCESSDENIED;
        Section changed = Set();
        NameIndex names = Names(changed);
        for (ULONG i = 0; i < cpspec; ++i) {
            PROPID id = 0;
            if (rgpspec[i].ulKind != PRSPEC_PROPID && rgpspec[i].ulKind != PRSPEC_LPWSTR)
                return STG_E_INVALIDPARAMETER;
            // A name the set does not have is skipped, so deleting something already gone is no
            // error.
            if (!Resolve(names, rgpspec[i], id))
                continue;
            // Every text of the set is read by the code page and every name through the
            // dictionary, so neither can be deleted as a property.
            if (id == propset::PidDictionary || id == propset::PidCodePage)
                return STG_E_INVALIDPARAMETER;
            // The index needs the old name to find its entry, so it is told before RemoveName
            // drops that name from the dictionary.
            if (const propset::DictionaryEntry* e = changed.FindName(id))
                names.Removed(id, e->name);
            // Kept in a variable so that RemoveName runs in either case. Joining the two calls
            // with a short-circuiting operator, Remove first, would leave the name behind whenever
            // a value was removed.
            const bool removed = changed.Remove(id);
            if (changed.RemoveName(id) || removed)
                m_dirty = true;
        }
        Set() = std::move(changed);
        return S_OK;
    });
}

STDMETHODIMP CPropertyStorage::ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[])
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpropid && (!rgpropid || !rglpwstrName))
            return E_POINTER;
        for (ULONG i = 0; i < cpropid; ++i)
            rglpwstrName[i] = nullptr;
        // The copies are collected here first, so when memory runs out part way those already made
        // are freed and the caller's array stays null.
        std::vector<UniqueCoTaskMemString> names(cpropid);
        bool any = false;
        for (ULONG i = 0; i < cpropid; ++i) {
            if (const propset::DictionaryEntry* e = Set().FindName(rgpropid[i])) {
                if (!(names[i] = CoTaskCopy(Decode(CodePage(), e->name))))
                    return E_OUTOFMEMORY;
                any = true;
            }
        }
        for (ULONG i = 0; i < cpropid; ++i)
            rglpwstrName[i] = names[i].release();
        // An id without a name leaves its element null; S_FALSE means that not one of the ids had
        // a name.
        return any ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CPropertyStorage::WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                  const LPOLESTR rglpwstrName[])
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpropid && (!rgpropid || !rglpwstrName))
            return E_POINTER;
        if (!Writable())
            return STG_E_ACCESSDENIED;
        Section changed = Set();
        NameIndex names = Names(changed);
        for (ULONG i = 0; i < cpropid; ++i) {
            const PROPID id = rgpropid[i];
            // An empty name is refused here; names are taken away through DeletePropertyNames.
            if (id == propset::PidDictionary || id == propset::PidCodePage || id >= FirstReservedId ||
                !rglpwstrName[i] || !*rglpwstrName[i])
                return STG_E_INVALIDPARAMETER;
            PROPID holder = 0;
            // Names are unique without regard to case. A property may change the case of its own
            // name, since it is then the holder itself. Names cannot be swapped in one call: while
            // id 3 still has B, giving B to id 2 is refused.
            if (names.Find(rglpwstrName[i], holder) && holder != id)
                return STG_E_INVALIDPARAMETER;  // another property has that name
            std::string name;
            if (!Encode(CodePage(), rglpwstrName[i], true, name))
                return STG_E_INVALIDPARAMETER;
            // Done before SetName replaces the entry that old points to; otherwise the old name
            // would go on being found for the rest of the call.
            if (const propset::DictionaryEntry* old = changed.FindName(id))
                names.Removed(id, old->name);
            changed.SetName(id, name);
            names.Added(id, name);
        }
        if (cpropid) {
            Set() = std::move(changed);
            m_dirty = true;
        }
        return S_OK;
    });
}

// Removes names only: the values stay and can still be reached by id. The set is changed directly,
// without a working copy, because nothing in the loop returns an error part way.
STDMETHODIMP CPropertyStorage::DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[])
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (cpropid && !rgpropid)
            return E_POINTER;
        if (!Writable())
            return STG_E_ACCESSDENIED;
        for (ULONG i = 0; i < cpropid; ++i)
            if (Set().RemoveName(rgpropid[i]))
                m_dirty = true;
        return S_OK;
    });
}

HRESULT CPropertyStorage::Flush()
{
    Bytes bytes;
    try {
        // The whole stream is built in memory before the real one is touched, so a set that cannot
        // be written out leaves the stream as it is.
        bytes = propset::WriteStream(m_contents);
    } catch (const std::exception&) {
        return STG_E_MEDIUMFULL;
    }
    const HRESULT hr = WriteWholeStream(m_stream.Get(), bytes);
    if (SUCCEEDED(hr)) {
        // Moved forward only after a successful write. After a failure m_dirty stays set, so a
        // later Commit or the release tries again, and Revert still goes back to the older
        // contents.
        m_saved = m_contents;
        m_dirty = false;
    }
    return hr;
}

// The flags are ignored. A read-only set has nothing to write and answers S_OK, so callers may
// commit without knowing how the set was opened.
STDMETHODIMP CPropertyStorage::Commit(DWORD)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!Writable())
            return S_OK;
        return m_dirty ? Flush() : S_OK;
    });
}

STDMETHODIMP CPropertyStorage::Revert()
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        // A copy, so m_saved remains for a further Revert. The class id is part of the contents
        // and goes back with them.
        m_contents = m_saved;
        m_dirty = false;
        return S_OK;
    });
}

STDMETHODIMP CPropertyStorage::Enum(IEnumSTATPROPSTG** ppenum)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!ppenum)
            return E_POINTER;
        *ppenum = nullptr;
        auto entries = std::make_shared<std::vector<EnumEntry>>();
        for (const propset::Property& p : Set().Properties()) {
            // The code page and the reserved ids are bookkeeping of the set. A name without a
            // value is not listed either, since the loop runs over the properties and not over the
            // dictionary.
            if (p.id == propset::PidCodePage || p.id >= FirstReservedId)
                continue;
            const propset::DictionaryEntry* name = Set().FindName(p.id);
            // Names are decoded now, so the entries no longer depend on the set and later changes
            // to it do not show in the enumeration.
            entries->push_back({p.id, p.Type(), name ? Decode(CodePage(), name->name) : std::wstring(), name != nullptr});
        }
        return CEnumStatPropStg::Make(std::move(entries), ppenum);
    });
}

STDMETHODIMP CPropertyStorage::SetClass(REFCLSID clsid)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!Writable())
            return STG_E_ACCESSDENIED;
        // The class id is a field of the stream and not of a section, so it changes for both sets
        // that share a stream.
        m_contents.clsid = ToFormatId(clsid);
        m_dirty = true;
        return S_OK;
    });
}

STDMETHODIMP CPropertyStorage::Stat(STATPROPSETSTG* stat)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!stat)
            return E_POINTER;
        // Fields not set below, the times among them, come back as zero.
        std::memset(stat, 0, sizeof *stat);
        stat->fmtid = m_fmtid;
        stat->clsid = ToGuid(m_contents.clsid);
        // Anything but the Unicode page counts as ANSI here, UTF-8 included.
        stat->grfFlags = CodePage() == propset::CodePageUnicode ? 0 : PROPSETFLAG_ANSI;
        stat->dwOSVersion = m_contents.osVersion;
        return S_OK;
    });
}

// ---- The property sets of one storage ----

class CPropertySetStorage : public IPropertySetStorage {
public:
    using Interfaces = InterfaceTable<Implements<IPropertySetStorage>>;

    explicit CPropertySetStorage(ComPtr<IStorage> storage) : m_storage(std::move(storage)) {}
    virtual ~CPropertySetStorage() = default;

    STDMETHODIMP Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                        IPropertyStorage** ppprstg) override;
    STDMETHODIMP Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) override;
    STDMETHODIMP Delete(REFFMTID rfmtid) override;
    STDMETHODIMP Enum(IEnumSTATPROPSETSTG** ppenum) override
    {
        // Cleared even though the call is refused, so the caller does not hold an undefined
        // pointer.
        if (ppenum)
            *ppenum = nullptr;
        return E_NOTIMPL;
    }

private:
    // Opens the set's stream and reads it; a missing stream gives STG_E_FILENOTFOUND.
    HRESULT Load(const SetPlace& place, bool writable, ComPtr<IStream>& stream, PropertySetStream& contents);

    ComPtr<IStorage> m_storage;
};

HRESULT CPropertySetStorage::Load(const SetPlace& place, bool writable, ComPtr<IStream>& stream,
                                  PropertySetStream& contents)
{
    // Write access inside a storage opened for reading is refused as the system refuses it (Wine
    // would answer the stream open with STG_E_INVALIDFLAG instead).
    STATSTG stat = {};
    // STGM_READ is 0, so a read-only storage is recognized by having neither write bit. If Stat
    // fails, the stream open below decides.
    if (writable && SUCCEEDED(m_storage->Stat(&stat, STATFLAG_NONAME)) &&
        (stat.grfMode & (STGM_WRITE | STGM_READWRITE)) == 0)
        return STG_E_ACCESSDENIED;
    RETURN_IF_FAILED(m_storage->OpenStream(place.streamName, nullptr, writable ? StreamWriteMode : StreamReadMode, 0,
                                           stream.Put()));
    Bytes bytes;
    // Reached only with the stream open, so damaged contents give another code than a missing
    // stream. Create depends on that difference.
    RETURN_IF_FAILED(ReadWholeStream(stream.Get(), bytes));
    return Parse(bytes, contents);
}

STDMETHODIMP CPropertySetStorage::Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!ppprstg)
            return E_POINTER;
        *ppprstg = nullptr;
        SetPlace place;
        if (!PlaceOf(rfmtid, place))
            return STG_E_INVALIDPARAMETER;
        // Direct mode only, and creating is left to Create. The bits are refused, not ignored, so
        // a caller cannot take a set for transacted.
        if (grfMode & (STGM_TRANSACTED | STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE))
            return STG_E_INVALIDFLAG;
        // STGM_READWRITE with STGM_SHARE_EXCLUSIVE is 0x12; masked with the two write bits it
        // leaves 2, so the set is writable.
        const bool writable = (grfMode & (STGM_WRITE | STGM_READWRITE)) != 0;
        ComPtr<IStream> stream;
        PropertySetStream contents;
        RETURN_IF_FAILED(Load(place, writable, stream, contents));
        const int section = SectionIndex(contents, place, rfmtid);
        // The stream exists but lacks this set, for example a document summary without
        // user-defined properties. The caller gets the same code as for a missing stream.
        if (section < 0)
            return STG_E_FILENOTFOUND;
        // Everything has been read by now. Letting go of the exclusively opened stream allows
        // others to open it while the read-only set lives on, and it makes Writable answer false.
        if (!writable)
            stream.Reset();
        *ppprstg = MakeComObject<CPropertyStorage>(rfmtid, std::move(contents), section, std::move(stream), false).Detach();
        return S_OK;
    });
}

STDMETHODIMP CPropertySetStorage::Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                                         IPropertyStorage** ppprstg)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        if (!ppprstg)
            return E_POINTER;
        *ppprstg = nullptr;
        SetPlace place;
        if (!PlaceOf(rfmtid, place))
            return STG_E_INVALIDPARAMETER;
        if (grfFlags & ~static_cast<DWORD>(PROPSETFLAG_ANSI))
            return STG_E_INVALIDFLAG;
        // A new set has to be written, so a mode without write access makes no sense here.
        // STGM_CREATE is allowed and means that an existing set may be replaced.
        if ((grfMode & (STGM_TRANSACTED | STGM_CONVERT | STGM_DELETEONRELEASE)) ||
            !(grfMode & (STGM_WRITE | STGM_READWRITE)))
            return STG_E_INVALIDFLAG;
        const uint16_t codePage =
            (grfFlags & PROPSETFLAG_ANSI) ? static_cast<uint16_t>(::GetACP()) : propset::CodePageUnicode;
        const propset::FormatId id = ToFormatId(rfmtid);
        const bool replace = (grfMode & STGM_CREATE) != 0;

        ComPtr<IStream> stream;
        PropertySetStream contents;
        // The existing stream is read first, because it may hold the other set, which has to be
        // kept.
        HRESULT hr = Load(place, true, stream, contents);
        int section = -1;
        if (hr == STG_E_FILENOTFOUND) {
            RETURN_IF_FAILED(m_storage->CreateStream(place.streamName, StreamWriteMode, 0, 0, stream.Put()));
            contents = PropertySetStream();
            if (pclsid)
                contents.clsid = ToFormatId(*pclsid);
            // The user-defined set lies behind the document-summary section, so a new stream gets
            // an empty one of those first.
            if (place.secondSection)
                contents.sections.push_back(Section(propset::FmtidDocSummaryInformation, codePage));
            contents.sections.push_back(Section(id, codePage));
            // The last section is the new one: index 0 for a set that leads its stream, 1 for the
            // user-defined set.
            section = static_cast<int>(contents.sections.size()) - 1;
        } else if (FAILED(hr)) {
            return hr;  // a damaged stream is never replaced
        } else if ((section = SectionIndex(contents, place, rfmtid)) >= 0) {
            if (!replace)
                return STG_E_FILEALREADYEXISTS;
            // Only this section starts afresh, with the code page asked for; the other section
            // keeps its properties and its own page.
            contents.sections[section] = Section(id, codePage);
            // Both sections share the stream's class id, so replacing the user-defined set leaves
            // it alone.
            if (pclsid && !place.secondSection)
                contents.clsid = ToFormatId(*pclsid);
        } else if (place.secondSection && contents.sections.size() == 1 &&
                   contents.sections[0].Fmtid() == propset::FmtidDocSummaryInformation) {
            // The stream holds just the document summary, so the user-defined set is added behind
            // it as the second section.
            contents.sections.push_back(Section(id, codePage));
            section = 1;
        } else {
            return STG_E_INVALIDHEADER;  // a stream of an unknown shape is left alone
        }
        *ppprstg = MakeComObject<CPropertyStorage>(rfmtid, std::move(contents), section, std::move(stream), true).Detach();
        return S_OK;
    });
}

STDMETHODIMP CPropertySetStorage::Delete(REFFMTID rfmtid)
{
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&]() -> HRESULT {
        SetPlace place;
        if (!PlaceOf(rfmtid, place))
            return STG_E_INVALIDPARAMETER;
        // The whole stream goes, so deleting the document summary also takes the user-defined set
        // stored behind it.
        if (!place.secondSection)
            return m_storage->DestroyElement(place.streamName);
        ComPtr<IStream> stream;
        PropertySetStream contents;
        RETURN_IF_FAILED(Load(place, true, stream, contents));
        const int section = SectionIndex(contents, place, rfmtid);
        if (section < 0)
            return STG_E_FILENOTFOUND;
        contents.sections.erase(contents.sections.begin() + section);
        // Happens when the stream held the user-defined set alone; an empty stream is not left
        // behind.
        if (contents.sections.empty()) {
            // Our own open stream is released before its element is destroyed.
            stream.Reset();
            return m_storage->DestroyElement(place.streamName);
        }
        // Building the bytes may throw, and that happens before WriteWholeStream is entered, so
        // the stream is still untouched in that case.
        try {
            return WriteWholeStream(stream.Get(), propset::WriteStream(contents));
        } catch (const std::exception&) {
            return STG_E_MEDIUMFULL;
        }
    });
}

}  // namespace

// The entry point: everything else here is reached through the object it returns. The result is
// nulled before the storage is checked, so it is defined on every failure except a null result
// pointer.
HRESULT OpenPropertySetStorage(IStorage* storage, IPropertySetStorage** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    if (!storage)
        return E_INVALIDARG;
    return BOUNDARY_GUARD(E_OUTOFMEMORY, [&] {
        *result = MakeComObject<CPropertySetStorage>(ComPtr<IStorage>(storage)).Detach();
        return S_OK;
    });
}

}  // namespace lumivale
