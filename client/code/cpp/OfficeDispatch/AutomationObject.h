// Late-bound calls into a host's automation objects (Word, Excel, PowerPoint, Outlook and the
// Office command bars). Their interfaces are dual, so IDispatch reaches every member without the
// hosts' headers or type libraries, and the same code runs against the real hosts and the fakes of
// the tests.
//
//   AutomationObject app = AutomationObject::Query(application, kIID_WordApplication);
//   std::wstring version = app.GetText(L"Version");
//   AutomationObject doc = app.GetObject(L"Documents").Item(1);
//   doc.Put(L"Saved", true);   // bool makes VT_BOOL (a VARIANT_BOOL would be VT_I2)
//   doc.Call(L"Close", {false, Missing(), Missing()});
//   app.GetObject(L"CommandBars").ForEach([](const _variant_t& bar) { ...; return true; });
//
// - Names are looked up with GetIDsOfNames on the object called, at every call: nothing is cached,
//   so an id of one object or host is never used on another.
// - Arguments are given first-first, as in the host's documentation, and passed last-first in
//   DISPPARAMS. An omitted optional argument is Missing(). ByRef() passes a caller's variable that
//   the host may write (the host's write is seen there after the call).
// - Each object carries the locale of its calls (LOCALE_USER_DEFAULT unless given; Excel's
//   workbook calls are made with 0).
// - Failures throw _com_error. A host exception (DISP_E_EXCEPTION) becomes a _com_error of the
//   exception's own code whose Description() is the EXCEPINFO's description, after its deferred
//   fill-in; its error info names the interface the object was taken as.
// - An object whose property read returned no object (null VT_DISPATCH, VT_EMPTY, VT_NULL) is
//   empty: test it with operator bool before calling.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <comdef.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ComPtr.h"

namespace lumivale {

// An omitted optional argument.
_variant_t Missing();
bool IsMissing(const VARIANT& value);

// Arguments that the called member may write; the variable must outlive the call.
_variant_t ByRef(VARIANT_BOOL& target);
_variant_t ByRef(long& target);
_variant_t ByRef(BSTR& target);
_variant_t ByRef(VARIANT& target);

class AutomationObject {
public:
    using Args = std::vector<_variant_t>;

    AutomationObject() = default;
    // Holds object (a reference is taken) as an interface with this id.
    explicit AutomationObject(IDispatch* object, const IID& iid = IID_IDispatch, LCID lcid = LOCALE_USER_DEFAULT);
    // QueryInterface for a dual interface of the host; E_NOINTERFACE (or the object's failure) is
    // thrown as _com_error. A null object gives an empty AutomationObject.
    static AutomationObject Query(IUnknown* object, const IID& iid, LCID lcid = LOCALE_USER_DEFAULT);
    // An object from a variant that holds one (VT_DISPATCH or VT_UNKNOWN answering IDispatch, also by
    // reference); empty for null, VT_EMPTY and VT_NULL; anything else throws DISP_E_TYPEMISMATCH.
    static AutomationObject FromVariant(const VARIANT& value, LCID lcid = LOCALE_USER_DEFAULT);

    explicit operator bool() const { return static_cast<bool>(m_object); }
    IDispatch* Get() const { return m_object.Get(); }
    const IID& Iid() const { return m_iid; }
    LCID Locale() const { return m_lcid; }
    // The same object, its calls made with another locale.
    AutomationObject WithLocale(LCID lcid) const;

    // Property read (with arguments for indexed properties).
    _variant_t Get(const wchar_t* name, const Args& args = {}) const;
    AutomationObject GetObject(const wchar_t* name, const Args& args = {}) const;
    // A null string reads as empty.
    std::wstring GetText(const wchar_t* name, const Args& args = {}) const;
    long GetLong(const wchar_t* name, const Args& args = {}) const;
    // True only for VARIANT_TRUE (a three-state -1 counts as true, 0 and 1 as not).
    bool GetBool(const wchar_t* name, const Args& args = {}) const;

    // Property write by value, and by reference for properties that take only an object reference.
    void Put(const wchar_t* name, const _variant_t& value, const Args& args = {}) const;
    void PutRef(const wchar_t* name, IDispatch* value) const;

    // Method call.
    _variant_t Call(const wchar_t* name, const Args& args = {}) const;

    // Collection member by 1-based index (a 4-byte integer) or by name; both forms of Item (method
    // and default property) are reached.
    AutomationObject Item(long index) const;
    AutomationObject Item(const wchar_t* name) const;
    // The same for a collection of plain values (texts, numbers), such as a file dialog's choices.
    _variant_t ItemValue(long index) const;

    // Walks the collection through _NewEnum and IEnumVARIANT; each item is released after visit
    // returns. visit returns false to stop.
    void ForEach(const std::function<bool(const _variant_t& item)>& visit) const;

private:
    DISPID IdOf(const wchar_t* name) const;
    _variant_t Invoke(DISPID id, WORD flags, const Args& args, const VARIANT* putValue) const;

    ComPtr<IDispatch> m_object;
    IID m_iid = IID_IDispatch;
    LCID m_lcid = LOCALE_USER_DEFAULT;
};

// The _com_error a failed Invoke stands for (see the header comment). Takes the EXCEPINFO's strings.
_com_error DispatchError(HRESULT hr, EXCEPINFO& exception, const IID& iid);

}  // namespace lumivale
