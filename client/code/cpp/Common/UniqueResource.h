// Scope ownership of every OS resource: one template, one traits struct per handle kind.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <cstdlib>
#include <utility>

namespace lumivale {

// Sole owner of one handle. The traits supply the value that means "none" and the call that frees
// a real one; everything else is shared, so a new kind of handle needs just a traits struct and an
// alias. Choosing the wrong traits compiles when the handle types match, as with Handle, File and
// FindFile, but then tests or closes the handle wrongly.
template <class Traits>
class UniqueResource {
public:
    using value_type = typename Traits::value_type;

    UniqueResource() noexcept : m_value(Traits::invalid()) {}
    // Takes ownership of the value as it is. Passing the "none" value of a failed call is fine:
    // the object is then simply empty.
    explicit UniqueResource(value_type value) noexcept : m_value(value) {}
    // The source is left empty, so its destructor closes nothing.
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        // Without this test a self-move would still work through release, but needlessly; for two
        // objects the old handle is closed before the new one is stored.
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    value_type get() const noexcept { return m_value; }
    bool valid() const noexcept { return m_value != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Closes what is held, then stores the new value. Do not pass the handle already held: it
    // would be closed and then kept as if it were still open.
    void reset(value_type value = Traits::invalid()) noexcept
    {
        if (valid())
            Traits::close(m_value);
        m_value = value;
    }
    // Gives up ownership without closing; from here the caller must free the value.
    value_type release() noexcept { return std::exchange(m_value, Traits::invalid()); }

    // For APIs that hand out the resource through an out pointer.
    value_type* put() noexcept
    {
        // Closes the old resource first, because the API overwrites the slot and the old value
        // would be lost. The pointer is valid only while this object lives and is not moved from.
        reset();
        return &m_value;
    }

private:
    value_type m_value;
};

namespace traits {
struct Handle {  // events, mutexes, threads, processes: NULL means none
    using value_type = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct File {  // CreateFile and CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE means none
    using value_type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
// Search handles need FindClose; CloseHandle does not end a search, hence a struct apart from
// File.
struct FindFile {
    using value_type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
struct RegKey {
    using value_type = HKEY;
    static HKEY invalid() { return nullptr; }
    static void close(HKEY k) { ::RegCloseKey(k); }
};
// Zero is a possible socket value, so emptiness is tested against INVALID_SOCKET and not against
// null.
struct Socket {
    using value_type = SOCKET;
    static SOCKET invalid() { return INVALID_SOCKET; }
    static void close(SOCKET s) { ::closesocket(s); }
};
// FreeLibrary drops one reference; the library stays loaded while others remain. Pointers to its
// code or data must not outlive the last one.
struct Module {
    using value_type = HMODULE;
    static HMODULE invalid() { return nullptr; }
    static void close(HMODULE m) { ::FreeLibrary(m); }
};
struct ProcessHeapBlock {
    using value_type = void*;
    static void* invalid() { return nullptr; }
    static void close(void* p) { ::HeapFree(::GetProcessHeap(), 0, p); }
};
struct LocalBlock {
    using value_type = HLOCAL;
    static HLOCAL invalid() { return nullptr; }
    static void close(HLOCAL p) { ::LocalFree(p); }
};
struct GlobalBlock {
    using value_type = HGLOBAL;
    static HGLOBAL invalid() { return nullptr; }
    static void close(HGLOBAL p) { ::GlobalFree(p); }
};
// Holds the base address that MapViewOfFile returned; an address inside the view cannot be used to
// unmap it.
struct MappedView {
    using value_type = void*;
    static void* invalid() { return nullptr; }
    static void close(void* p) { ::UnmapViewOfFile(p); }
};
// DestroyWindow works only on the thread that created the window, so the owner must be destroyed
// or reset there.
struct Window {
    using value_type = HWND;
    static HWND invalid() { return nullptr; }
    static void close(HWND w) { ::DestroyWindow(w); }
};
// Select the object out of its device context before this runs: DeleteObject fails on a pen,
// brush, font or bitmap still in use there.
struct GdiObject {
    using value_type = HGDIOBJ;
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ o) { ::DeleteObject(o); }
};
struct Icon {
    using value_type = HICON;
    static HICON invalid() { return nullptr; }
    static void close(HICON i) { ::DestroyIcon(i); }
};
struct CoTaskMemBlock {  // memory the shell or COM hands out (item id lists, strings)
    using value_type = void*;
    static void* invalid() { return nullptr; }
    static void close(void* p) { ::CoTaskMemFree(p); }
};
struct CoTaskMemString {  // text COM hands out (property names, ProgIDs)
    using value_type = wchar_t*;
    static wchar_t* invalid() { return nullptr; }
    static void close(wchar_t* p) { ::CoTaskMemFree(p); }
};
// A null BSTR counts as an empty string in COM, so valid() returning false does not by itself mean
// that a call failed.
struct Bstr {
    using value_type = BSTR;
    static BSTR invalid() { return nullptr; }
    static void close(BSTR s) { ::SysFreeString(s); }
};
struct CHeapBlock {  // malloc'd blocks handed across a C interface
    using value_type = void*;
    static void* invalid() { return nullptr; }
    static void close(void* p) { std::free(p); }
};
struct GlobalPropVariant {  // a PROPVARIANT in a GlobalAlloc block: cleared, then freed
    using value_type = PROPVARIANT*;
    static PROPVARIANT* invalid() { return nullptr; }
    static void close(PROPVARIANT* p)
    {
        ::PropVariantClear(p);
        ::GlobalFree(p);
    }
};
}  // namespace traits

using UniqueHandle = UniqueResource<traits::Handle>;
using UniqueFile = UniqueResource<traits::File>;
using UniqueFindFile = UniqueResource<traits::FindFile>;
using UniqueRegKey = UniqueResource<traits::RegKey>;
using UniqueSocket = UniqueResource<traits::Socket>;
using UniqueModule = UniqueResource<traits::Module>;
using UniqueHeapBlock = UniqueResource<traits::ProcessHeapBlock>;
using UniqueLocal = UniqueResource<traits::LocalBlock>;
using UniqueGlobal = UniqueResource<traits::GlobalBlock>;
using UniqueMappedView = UniqueResource<traits::MappedView>;
using UniqueWindow = UniqueResource<traits::Window>;
using UniqueGdiObject = UniqueResource<traits::GdiObject>;
using UniqueIcon = UniqueResource<traits::Icon>;
using UniqueCoTaskMem = UniqueResource<traits::CoTaskMemBlock>;
using UniqueCoTaskMemString = UniqueResource<traits::CoTaskMemString>;
using UniqueBstr = UniqueResource<traits::Bstr>;
using UniqueCHeapBlock = UniqueResource<traits::CHeapBlock>;
using UniqueGlobalPropVariant = UniqueResource<traits::GlobalPropVariant>;

// A PROPVARIANT cleared at scope end. put() clears it and hands out the slot; release() hands the
// value over and leaves VT_EMPTY.
class UniquePropVariant {
public:
    // Must start as VT_EMPTY, since reset and the destructor clear the value whatever happened in
    // between.
    UniquePropVariant() noexcept { ::PropVariantInit(&m_value); }
    UniquePropVariant(UniquePropVariant&& o) noexcept : m_value(o.release()) {}
    UniquePropVariant& operator=(UniquePropVariant&& o) noexcept
    {
        if (this != &o) {
            reset();
            // A plain structure copy moves the contents, pointers included; the source is already
            // VT_EMPTY, so they are freed once.
            m_value = o.release();
        }
        return *this;
    }
    UniquePropVariant(const UniquePropVariant&) = delete;
    UniquePropVariant& operator=(const UniquePropVariant&) = delete;
    ~UniquePropVariant() { reset(); }

    const PROPVARIANT& get() const noexcept { return m_value; }
    const PROPVARIANT* operator->() const noexcept { return &m_value; }
    // PropVariantClear frees what the variant refers to and leaves VT_EMPTY, so a repeated reset
    // does nothing more.
    void reset() noexcept { ::PropVariantClear(&m_value); }
    PROPVARIANT* put() noexcept
    {
        reset();
        return &m_value;
    }
    PROPVARIANT release() noexcept
    {
        // The bits are copied and the member set back to empty without clearing it; clearing would
        // free the strings or interfaces the returned copy points to. The caller must clear that
        // copy.
        const PROPVARIANT value = m_value;
        ::PropVariantInit(&m_value);
        return value;
    }

private:
    PROPVARIANT m_value;
};

// Holds a mutex acquired by a wait; releases it at scope end.
class MutexLock {
public:
    // Takes over a mutex the thread already owns; it does no waiting itself. The default null
    // makes an empty lock, the way to express a wait that failed.
    explicit MutexLock(HANDLE mutex = nullptr) noexcept : m_mutex(mutex) {}
    MutexLock(MutexLock&& o) noexcept : m_mutex(std::exchange(o.m_mutex, nullptr)) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    // ReleaseMutex works only on the owning thread, so a lock must end on the thread that did the
    // wait, even after a move. The mutex handle itself is not closed.
    ~MutexLock()
    {
        if (m_mutex)
            ::ReleaseMutex(m_mutex);
    }
    explicit operator bool() const noexcept { return m_mutex != nullptr; }

private:
    HANDLE m_mutex;
};

// Critical section owned by its object; CriticalSectionLock holds it for a scope.
class CriticalSection {
public:
    CriticalSection() noexcept { ::InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { ::DeleteCriticalSection(&m_cs); }
    // Windows does not allow a critical section to be copied or moved in memory, so the object
    // stays where it was built.
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    // The owning thread may enter again without blocking, but needs one Leave for each Enter.
    void Enter() noexcept { ::EnterCriticalSection(&m_cs); }
    bool TryEnter() noexcept { return ::TryEnterCriticalSection(&m_cs) != FALSE; }
    void Leave() noexcept { ::LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

// The section must outlive the lock, which keeps a reference to it.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) noexcept : m_cs(cs) { m_cs.Enter(); }
    ~CriticalSectionLock() { m_cs.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& m_cs;
};

// Takes the section only when no other thread holds it; Owns() tells whether it did.
class CriticalSectionTryLock {
public:
    // A thread that already holds the section succeeds here too, since critical sections are
    // recursive; only another thread's hold makes it fail.
    explicit CriticalSectionTryLock(CriticalSection& cs) noexcept : m_cs(cs), m_owns(cs.TryEnter()) {}
    ~CriticalSectionTryLock()
    {
        // Leaving a section that was not entered would corrupt its state, so the outcome of the
        // attempt is kept until here.
        if (m_owns)
            m_cs.Leave();
    }
    CriticalSectionTryLock(const CriticalSectionTryLock&) = delete;
    CriticalSectionTryLock& operator=(const CriticalSectionTryLock&) = delete;
    bool Owns() const { return m_owns; }

private:
    CriticalSection& m_cs;
    const bool m_owns;
};

}  // namespace lumivale
