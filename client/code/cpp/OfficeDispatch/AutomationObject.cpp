/*
 * Turns named property reads, writes and method calls into IDispatch traffic, and what comes back
 * into typed values or _com_error exceptions. A public call looks its name up through IdOf, then
 * goes through Invoke, which builds the DISPPARAMS and hands a failure to DispatchError. Results
 * that are objects pass through FromVariant, which wraps them with the caller's locale so that a
 * chain of calls keeps it. The interface id does not steer a call; it is passed on to label error
 * information. ForEach skips the name lookup and walks the collection's enumerator.
 */
#include "AutomationObject.h"

#include <algorithm>
#include <utility>

#include "UniqueResource.h"

namespace lumivale {

namespace {

// The variant only points at the target: with VT_BYREF set, clearing it frees nothing, so the
// caller keeps ownership of whatever is written there.
_variant_t Reference(VARTYPE type, void* target)
{
    _variant_t value;
    value.vt = static_cast<VARTYPE>(type | VT_BYREF);
    value.byref = target;
    return value;
}

// An error object carrying the description, source and help of a host exception.
ComPtr<IErrorInfo> MakeErrorInfo(const UniqueBstr& source, const UniqueBstr& description, const UniqueBstr& helpFile,
                                  DWORD helpContext, const IID& iid)
{
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(::CreateErrorInfo(create.Put())))
        return nullptr;
    // The setters' results are not checked, so a detail that cannot be stored does not cost the
    // caller the others.
    create->SetGUID(iid);
    create->SetDescription(description.get());
    create->SetSource(source.get());
    create->SetHelpFile(helpFile.get());
    create->SetHelpContext(helpContext);
    ComPtr<IErrorInfo> info;
    create.As(info);
    return info;
}

}  // namespace

_variant_t Missing()
{
    _variant_t value;
    value.vt = VT_ERROR;
    value.scode = DISP_E_PARAMNOTFOUND;
    return value;
}

// Both fields count: a VT_ERROR with another scode is an ordinary error value, not an omitted
// argument.
bool IsMissing(const VARIANT& value) { return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND; }

_variant_t ByRef(VARIANT_BOOL& target) { return Reference(VT_BOOL, &target); }
_variant_t ByRef(long& target) { return Reference(VT_I4, &target); }
_variant_t ByRef(BSTR& target) { return Reference(VT_BSTR, &target); }
_variant_t ByRef(VARIANT& target) { return Reference(VT_VARIANT, &target); }

_com_error DispatchError(HRESULT hr, EXCEPINFO& exception, const IID& iid)
{
    if (hr != DISP_E_EXCEPTION)
        return _com_error(hr);
    // The strings may still be missing at this point, so they are filled in before the fields are
    // read below.
    if (exception.pfnDeferredFillIn)
        exception.pfnDeferredFillIn(&exception);
    HRESULT code = exception.scode;
    // The error may come in scode or in wCode. A wCode of 5 without a failing scode becomes
    // 0x80040205; with neither, the caller still gets a failure, DISP_E_EXCEPTION.
    if (!FAILED(code))
        code = exception.wCode ? _com_error::WCodeToHRESULT(exception.wCode) : DISP_E_EXCEPTION;
    // Each string is moved out and its field nulled, so the caller's EXCEPINFO no longer owns it
    // and it is freed once, on return.
    const UniqueBstr source(std::exchange(exception.bstrSource, nullptr));
    const UniqueBstr description(std::exchange(exception.bstrDescription, nullptr));
    const UniqueBstr helpFile(std::exchange(exception.bstrHelpFile, nullptr));
    ComPtr<IErrorInfo> info = MakeErrorInfo(source, description, helpFile, exception.dwHelpContext, iid);
    // The exception takes over our reference to the error object.
    return _com_error(code, info.Detach(), false);
}

AutomationObject::AutomationObject(IDispatch* object, const IID& iid, LCID lcid) : m_object(object), m_iid(iid), m_lcid(lcid) {}

AutomationObject AutomationObject::Query(IUnknown* object, const IID& iid, LCID lcid)
{
    if (!object)
        return AutomationObject();
    // A dual interface begins with IDispatch's methods, so its pointer serves as one.
    ComPtr<IDispatch> dual;
    const HRESULT hr = object->QueryInterface(iid, dual.PutVoid());
    // A success that yields no pointer counts as E_NOINTERFACE, so a non-null object never gives
    // an empty result here.
    if (FAILED(hr) || !dual)
        throw _com_error(FAILED(hr) ? hr : E_NOINTERFACE);
    return AutomationObject(dual.Get(), iid, lcid);
}

AutomationObject AutomationObject::FromVariant(const VARIANT& value, LCID lcid)
{
    const VARIANT* v = &value;
    // One level of reference is followed. A null pvarVal leaves v on the outer variant, whose type
    // matches no case below and ends in DISP_E_TYPEMISMATCH.
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal)
        v = v->pvarVal;
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
        return AutomationObject();
    case VT_DISPATCH:
        return AutomationObject(v->pdispVal, IID_IDispatch, lcid);
    case VT_DISPATCH | VT_BYREF:
        return AutomationObject(v->ppdispVal ? *v->ppdispVal : nullptr, IID_IDispatch, lcid);
    case VT_UNKNOWN:
        return Query(v->punkVal, IID_IDispatch, lcid);
    case VT_UNKNOWN | VT_BYREF:
        return Query(v->ppunkVal ? *v->ppunkVal : nullptr, IID_IDispatch, lcid);
    default:
        throw _com_error(DISP_E_TYPEMISMATCH);
    }
}

AutomationObject AutomationObject::WithLocale(LCID lcid) const { return AutomationObject(m_object.Get(), m_iid, lcid); }

DISPID AutomationObject::IdOf(const wchar_t* name) const
{
    if (!m_object)
        throw _com_error(E_POINTER);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = m_object->GetIDsOfNames(IID_NULL, names, 1, m_lcid, &id);
    if (FAILED(hr))
        throw _com_error(hr);
    return id;
}

_variant_t AutomationObject::Invoke(DISPID id, WORD flags, const Args& args, const VARIANT* putValue) const
{
    if (!m_object)
        throw _com_error(E_POINTER);
    // Last argument first; a written value goes in front as the named DISPID_PROPERTYPUT argument.
    std::vector<VARIANT> passed;
    // The vector holds bitwise copies that share the strings and objects owned by args and
    // putValue and does not clear them, so both must live until the call returns. Writing v with
    // arguments a, b gives v, b, a.
    passed.reserve(args.size() + 1);
    if (putValue)
        passed.push_back(*putValue);
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg)
        passed.push_back(*arg);
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {passed.empty() ? nullptr : passed.data(), putValue ? &putId : nullptr, static_cast<UINT>(passed.size()),
                         putValue ? 1u : 0u};
    _variant_t result;
    EXCEPINFO exception = {};
    UINT argError = 0;
    const HRESULT hr = m_object->Invoke(id, IID_NULL, m_lcid, flags, &params, putValue ? nullptr : &result, &exception, &argError);
    if (FAILED(hr))
        throw DispatchError(hr, exception, m_iid);
    return result;
}

_variant_t AutomationObject::Get(const wchar_t* name, const Args& args) const
{
    return Invoke(IdOf(name), DISPATCH_PROPERTYGET, args, nullptr);
}

AutomationObject AutomationObject::GetObject(const wchar_t* name, const Args& args) const
{
    return FromVariant(Get(name, args), m_lcid);
}

std::wstring AutomationObject::GetText(const wchar_t* name, const Args& args) const
{
    _variant_t value = Get(name, args);
    // Tested before the conversion, which would throw for VT_NULL.
    if (value.vt == VT_NULL || value.vt == VT_EMPTY)
        return std::wstring();
    value.ChangeType(VT_BSTR);
    // The length comes from the BSTR, so embedded null characters are kept.
    return value.bstrVal ? std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal)) : std::wstring();
}

long AutomationObject::GetLong(const wchar_t* name, const Args& args) const
{
    _variant_t value = Get(name, args);
    value.ChangeType(VT_I4);
    return value.lVal;
}

bool AutomationObject::GetBool(const wchar_t* name, const Args& args) const
{
    _variant_t value = Get(name, args);
    if (value.vt != VT_BOOL)
        value.ChangeType(VT_I4);
    return value.vt == VT_BOOL ? value.boolVal == VARIANT_TRUE : value.lVal == VARIANT_TRUE;
}

void AutomationObject::Put(const wchar_t* name, const _variant_t& value, const Args& args) const
{
    Invoke(IdOf(name), DISPATCH_PROPERTYPUT, args, &value);
}

void AutomationObject::PutRef(const wchar_t* name, IDispatch* value) const
{
    const _variant_t object(value);
    Invoke(IdOf(name), DISPATCH_PROPERTYPUTREF, {}, &object);
}

_variant_t AutomationObject::Call(const wchar_t* name, const Args& args) const
{
    return Invoke(IdOf(name), DISPATCH_METHOD, args, nullptr);
}

AutomationObject AutomationObject::Item(long index) const
{
    return FromVariant(Invoke(IdOf(L"Item"), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {index}, nullptr), m_lcid);
}

_variant_t AutomationObject::ItemValue(long index) const
{
    return Invoke(IdOf(L"Item"), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {index}, nullptr);
}

AutomationObject AutomationObject::Item(const wchar_t* name) const
{
    return FromVariant(Invoke(IdOf(L"Item"), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {name}, nullptr), m_lcid);
}

void AutomationObject::ForEach(const std::function<bool(const _variant_t& item)>& visit) const
{
    _variant_t source = Invoke(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, nullptr);
    // Either type has its pointer in the same union slot, and IDispatch derives from IUnknown, so
    // punkVal serves for both below.
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH)
        throw _com_error(DISP_E_TYPEMISMATCH);
    if (!source.punkVal)
        throw _com_error(E_POINTER);
    ComPtr<IEnumVARIANT> items;
    const HRESULT queried = source.punkVal->QueryInterface(IID_IEnumVARIANT, items.PutVoid());
    if (FAILED(queried))
        throw _com_error(queried);
    for (;;) {
        // Declared inside the loop so that each pass hands Next an empty variant and the previous
        // item is released before another is fetched.
        _variant_t item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, &item, &fetched);
        if (FAILED(hr))
            throw _com_error(hr);
        // The end is tested before visit, so visit is not called for an item that was not fetched.
        if (hr != S_OK || fetched == 0 || !visit(item))
            return;
    }
}

}  // namespace lumivale
