/*
 * Builds COM objects that answer MAPI property calls from a map of 8-bit strings and, when given a
 * file path, open that file as a stream. MakeMapiObject moves the journal, the name, the shared
 * map and the path into a MapiObject and hands back its IUnknown. GetProps copies map values into
 * memory from mapi32's allocator, whose entry points are looked up once, while OpenProperty goes
 * straight to the file. The other property calls refuse with fixed error codes, so data can be
 * changed only through the stream.
 */
#include "OutlookMapi.h"

#include <mapicode.h>
#include <mapidefs.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "ComObject.h"
#include "SystemLibrary.h"

namespace fakeoffice {

namespace {

const IID kIID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIID_IAttach = {0x00020308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// OpenProperty compares the whole tag, type bits included, so the same id 0x3701 under another
// type is answered as not found.
const ULONG kAttachDataBin = 0x37010102;

using AllocateBuffer = SCODE(STDAPICALLTYPE*)(ULONG, LPVOID*);
using AllocateMore = SCODE(STDAPICALLTYPE*)(ULONG, LPVOID, LPVOID*);

// The buffers Outlook hands out come from mapi32's allocator, so that MAPIFreeBuffer frees them.
struct MapiAllocator {
    // Both pointers stay null when the library or an export cannot be found; GetProps tests both
    // before it uses either.
    AllocateBuffer allocate = nullptr;
    AllocateMore more = nullptr;
    MapiAllocator()
    {
        // The system folder's MAPI, as the add-in takes it: a copy planted beside the host is never
        // loaded by the host itself either.
        if (HMODULE mapi = lumivale::LoadSystemLibrary(L"mapi32.dll").release()) {
            // The module handle has been released from its owner and is not freed here, so the
            // function pointers stay valid after the constructor returns.
            allocate = reinterpret_cast<AllocateBuffer>(::GetProcAddress(mapi, "MAPIAllocateBuffer"));
            more = reinterpret_cast<AllocateMore>(::GetProcAddress(mapi, "MAPIAllocateMore"));
        }
    }
};

const MapiAllocator& Allocator()
{
    // Initialised on the first call and kept for the life of the process; a failed lookup is kept
    // as well and is not tried again.
    static const MapiAllocator allocator;
    return allocator;
}

std::wstring Tag(ULONG tag)
{
    // Ten characters and the terminator fit in 16: the tag 0x37010102 is written as "0x37010102".
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(tag));
    return text;
}

// One class serves messages and attachments: an empty m_file makes it a message, a path makes it
// an attachment.
class MapiObject : public IAttach {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IUnknown, IAttach>>;

    MapiObject(std::shared_ptr<Journal> journal, std::wstring name, std::shared_ptr<std::map<unsigned long, std::string>> properties,
               std::wstring file)
        : m_journal(std::move(journal)), m_name(std::move(name)), m_properties(std::move(properties)), m_file(std::move(file))
    {
    }

    void* FindExtraInterface(REFIID iid)
    {
        // IAttach derives from IMAPIProp, so one pointer answers for both. IAttach itself is
        // refused when there is no file.
        if (::IsEqualIID(iid, kIID_IMAPIProp) || (!m_file.empty() && ::IsEqualIID(iid, kIID_IAttach)))
            return static_cast<IAttach*>(this);
        return nullptr;
    }

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override
    {
        if (error)
            *error = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }

    // Returns one entry per requested tag, in the order asked. The array is one block and each
    // string is chained to it, so the caller frees everything with a single MAPIFreeBuffer on the
    // array.
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override
    {
        if (!tags || !count || !values)
            return MAPI_E_INVALID_PARAMETER;
        *count = 0;
        *values = nullptr;
        const MapiAllocator& mapi = Allocator();
        if (!mapi.allocate || !mapi.more)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        void* block = nullptr;
        if (FAILED(mapi.allocate(static_cast<ULONG>(sizeof(SPropValue) * tags->cValues), &block)))
            return MAPI_E_NOT_ENOUGH_MEMORY;
        auto* out = static_cast<SPropValue*>(block);
        bool missing = false;
        for (ULONG i = 0; i < tags->cValues; ++i) {
            const ULONG tag = tags->aulPropTag[i];
            std::memset(&out[i], 0, sizeof out[i]);
            // Without a map, found is a value-initialised iterator that must not be compared; the
            // tests below check m_properties first for that reason.
            const auto found = m_properties ? m_properties->find(tag) : decltype(m_properties->end())();
            m_journal->Add(L"MAPI GetProps " + m_name + L" " + Tag(tag) +
                           (m_properties && found != m_properties->end() ? L"" : L" -> not found"));
            // Keys include the type bits, so a value stored under 0x0C1A001E is not found when
            // asked for as 0x0C1A001F. The failed entry keeps the id and takes the error type:
            // 0x0C1A001E becomes 0x0C1A000A.
            if (!m_properties || found == m_properties->end() || PROP_TYPE(tag) != PT_STRING8) {
                out[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
                out[i].Value.err = MAPI_E_NOT_FOUND;
                missing = true;
                continue;
            }
            void* text = nullptr;
            // The extra byte holds the terminator: "Ann" takes four bytes.
            if (FAILED(mapi.more(static_cast<ULONG>(found->second.size() + 1), block, &text)))
                return MAPI_E_NOT_ENOUGH_MEMORY;
            std::memcpy(text, found->second.c_str(), found->second.size() + 1);
            out[i].ulPropTag = tag;
            out[i].Value.lpszA = static_cast<LPSTR>(text);
        }
        *count = tags->cValues;
        *values = out;
        // The warning is a success code, so a caller testing only for failure must still look at
        // each entry's type. Two tags with one absent give a count of 2 and this warning.
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }

    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray* list) override
    {
        if (list)
            *list = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override
    {
        // These null checks come before the journal entry; requests refused further down are
        // journaled.
        if (!out || !iid)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        m_journal->Add(L"MAPI OpenProperty " + m_name + L" " + Tag(tag) + L" options " + std::to_wstring(options) + L" flags " +
                       std::to_wstring(flags));
        if (m_file.empty() || tag != kAttachDataBin)
            return MAPI_E_NOT_FOUND;
        if (!::IsEqualIID(*iid, IID_IStream))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // Outlook's attachment stream is the attachment's data itself: what is written through it
        // changes the attachment. So is this one: a stream over the attached file, not a copy.
        IStream* stream = nullptr;
        // The file must exist already, since the create argument is FALSE. Sharing denies nothing,
        // so others may open the file while the stream is held.
        const HRESULT hr = ::SHCreateStreamOnFileEx(m_file.c_str(), STGM_READWRITE | STGM_SHARE_DENY_NONE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                                    nullptr, &stream);
        if (FAILED(hr))
            return MAPI_E_NOT_FOUND;
        *out = stream;
        return S_OK;
    }

    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override
    {
        if (problems)
            *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override
    {
        if (problems)
            *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }

private:
    std::shared_ptr<Journal> m_journal;
    std::wstring m_name;
    std::shared_ptr<std::map<unsigned long, std::string>> m_properties;
    std::wstring m_file;
};

}  // namespace

lumivale::ComPtr<IUnknown> MakeMapiObject(std::shared_ptr<Journal> journal, std::wstring name,
                                          std::shared_ptr<std::map<unsigned long, std::string>> properties, std::wstring attachmentFile)
{
    // A null properties pointer is allowed and makes GetProps report every tag as not found. The
    // map is shared, not copied, so values its owner adds later show up in the next GetProps.
    auto object = lumivale::MakeComObject<MapiObject>(std::move(journal), std::move(name), std::move(properties), std::move(attachmentFile));
    return lumivale::ComPtr<IUnknown>(object->GetUnknown());
}

}  // namespace fakeoffice
