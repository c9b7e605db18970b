/*
 * Reads string properties of MAPI objects and opens attachment data as a storage that can be
 * edited in place. A property goes from the object's IMAPIProp through the mapi32 routines into
 * wide text. An attachment goes through OpenAttachmentDataStream to a stream, which
 * OpenStorageOnStream wraps in a StreamLockBytes and hands to ole32. The property path shares one
 * MapiLibrary, loaded on first use. The public functions clear their output first, so a failure
 * does not leave an older value behind.
 */
#include "MapiLayer.h"

#include <mapicode.h>
#include <mapidefs.h>

#include <cstring>

#include "CodePageText.h"
#include "ComObject.h"
#include "Exceptions.h"
#include "SystemLibrary.h"
#include "UniqueResource.h"

namespace lumivale {

namespace {

using HrGetOnePropFunction = HRESULT(STDAPICALLTYPE*)(LPMAPIPROP, ULONG, LPSPropValue*);
using MapiFreeBufferFunction = ULONG(STDAPICALLTYPE*)(LPVOID);

const WORD kHrGetOneProp = 135;
const WORD kMapiFreeBuffer = 17;

// mapi32 stays loaded for the process once it was needed.
struct MapiLibrary {
    HMODULE module = nullptr;
    HrGetOnePropFunction getOneProp = nullptr;
    MapiFreeBufferFunction freeBuffer = nullptr;

    MapiLibrary()
    {
        // The system folder's MAPI, never one beside Outlook or in its current folder.
        module = LoadSystemLibrary(L"mapi32.dll").release();
        // Without the module both pointers stay null and Usable answers false, so callers need no
        // separate test for a failed load.
        if (!module)
            return;
        getOneProp = reinterpret_cast<HrGetOnePropFunction>(::GetProcAddress(module, MAKEINTRESOURCEA(kHrGetOneProp)));
        freeBuffer = reinterpret_cast<MapiFreeBufferFunction>(::GetProcAddress(module, MAKEINTRESOURCEA(kMapiFreeBuffer)));
    }
    // Both routines are required, since a buffer read without the means to free it would leak.
    bool Usable() const { return getOneProp && freeBuffer; }
};

const MapiLibrary& Mapi()
{
    // Built on the first call, once even when several threads arrive together. A failed load is
    // kept as well and not tried again.
    static const MapiLibrary library;
    return library;
}

// ILockBytes over a stream: reads and writes at an offset through Seek, size and flush through
// the stream's own calls. Region locks are not offered, as a memory lock-bytes object does not.
class StreamLockBytes : public ILockBytes {
public:
    using Interfaces = InterfaceTable<Implements<ILockBytes>>;

    explicit StreamLockBytes(IStream* stream) : m_stream(stream) {}

    STDMETHODIMP ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override
    {
        // Set before the seek, so that a failed seek reports no bytes. The caller may pass null
        // for the count.
        if (read)
            *read = 0;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset.QuadPart);
        // The stream has a single position, so each call must set it first. Nothing else may move
        // it between this seek and the read.
        RETURN_IF_FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr));
        ULONG got = 0;
        const HRESULT hr = m_stream->Read(buffer, count, &got);
        if (read)
            *read = got;
        // A short read is a success here and the count tells: asking for 100 bytes when 40 remain
        // gives 40. Other success codes of the stream are folded into S_OK.
        return FAILED(hr) ? hr : S_OK;
    }
    STDMETHODIMP WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override
    {
        if (written)
            *written = 0;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset.QuadPart);
        RETURN_IF_FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr));
        ULONG put = 0;
        const HRESULT hr = m_stream->Write(buffer, count, &put);
        if (written)
            *written = put;
        return FAILED(hr) ? hr : S_OK;
    }
    STDMETHODIMP Flush() override
    {
        const HRESULT hr = m_stream->Commit(STGC_DEFAULT);
        // Streams without transactions answer E_NOTIMPL: their writes are already in place.
        return hr == E_NOTIMPL ? S_OK : hr;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return m_stream->SetSize(size); }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        // Asking for no name keeps the stream from allocating one, which the caller would
        // otherwise have to free.
        RETURN_IF_FAILED(m_stream->Stat(stat, flags | STATFLAG_NONAME));
        stat->pwcsName = nullptr;
        // The wrapped stream describes itself as a stream; the caller must see the type of this
        // object instead. Zero supported locks agrees with the refusals of LockRegion and
        // UnlockRegion.
        stat->type = STGTY_LOCKBYTES;
        stat->grfLocksSupported = 0;
        return S_OK;
    }

private:
    ComPtr<IStream> m_stream;
};

}  // namespace

bool ReadMapiStringProperty(IUnknown* mapiObject, ULONG tag, std::wstring& value)
{
    value.clear();
    // The low 16 bits of a tag are its type: 0x0C1A001E ends in 0x001E, an 8-bit string, while
    // 0x37010102 is binary and is refused before its data could be taken for text.
    if (!mapiObject || PROP_TYPE(tag) != PT_STRING8)
        return false;
    ComPtr<IMAPIProp> prop;
    if (FAILED(mapiObject->QueryInterface(kIID_IMAPIProp, prop.PutVoid())) || !prop)
        return false;
    const MapiLibrary& mapi = Mapi();
    if (!mapi.Usable())
        return false;
    LPSPropValue read = nullptr;
    const HRESULT hr = mapi.getOneProp(prop.Get(), tag, &read);
    // Only a missing buffer ends the call here. A failure that still returned one must go on to
    // the release below.
    if (!read)
        return false;
    // MAPI marks a property it could not read by changing the tag's type to an error, and the
    // value then holds a code and no pointer. The tag must therefore be compared before the
    // pointer is looked at.
    const bool ok = SUCCEEDED(hr) && read->ulPropTag == tag && read->Value.lpszA;
    if (ok) {
        const char* text = read->Value.lpszA;
        ToWide(CP_ACP, text, std::strlen(text), value);
    }
    // The text lies inside this buffer, so it is freed only after the conversion, and also when
    // the property was rejected.
    mapi.freeBuffer(read);
    return ok;
}

HRESULT OpenAttachmentDataStream(IUnknown* attachmentMapiObject, ComPtr<IStream>& stream)
{
    stream.Reset();
    if (!attachmentMapiObject)
        return E_POINTER;
    ComPtr<IAttach> attach;
    RETURN_IF_FAILED(attachmentMapiObject->QueryInterface(kIID_IAttach, attach.PutVoid()));
    IUnknown* opened = nullptr;
    IID streamIid = IID_IStream;
    RETURN_IF_FAILED(attach->OpenProperty(kPR_ATTACH_DATA_BIN, &streamIid, 1, 0, &opened));
    // Takes over the reference that OpenProperty returned, so it is released on every path out of
    // here.
    const ComPtr<IUnknown> held = ComPtr<IUnknown>::Attach(opened);
    if (!held)
        return E_POINTER;
    return held->QueryInterface(IID_IStream, stream.PutVoid());
}

HRESULT CreateLockBytesOnStream(IStream* stream, ComPtr<ILockBytes>& lockBytes)
{
    lockBytes.Reset();
    if (!stream)
        return E_POINTER;
    // An allocation failure becomes a result code, because callers test an HRESULT and do not
    // expect an exception for it.
    try {
        lockBytes = ComPtr<ILockBytes>(MakeComObject<StreamLockBytes>(stream).Get());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT OpenStorageOnStream(IStream* stream, ComPtr<IStorage>& storage)
{
    storage.Reset();
    ComPtr<ILockBytes> lockBytes;
    RETURN_IF_FAILED(CreateLockBytesOnStream(stream, lockBytes));
    // The storage keeps its own reference to the lock bytes, so the local pointer may go. Without
    // a transacted mode, changes are written without a commit of the root storage. Data that is
    // not a compound file makes the call fail.
    return ::StgOpenStorageOnILockBytes(lockBytes.Get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put());
}

}  // namespace lumivale
