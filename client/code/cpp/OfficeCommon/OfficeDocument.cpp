/*
 * Implements the document rules shared by the three hosts on top of late-bound calls, taking the
 * differences from m_host. Reading and writing a single property goes through Locate, which picks
 * the built-in or the custom collection; a host error there counts as a missing property, while a
 * value of the wrong type throws. Tracking and metadata work passes to one FileStore per document,
 * made on first use. ModifiedStateGuard and the list s_keptDocuments let such work leave the
 * document's saved state as it was. That list and the saving flag are process-wide and have no
 * lock.
 */
#include "OfficeDocument.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "DateTime.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeException.h"
#include "OfficeIds.h"
#include "RuntimeError.h"
#include "UniqueId.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

// One flag for all documents: raised while Save runs and read by IsSaving, whichever document is
// asked.
bool g_savingDocument = false;

namespace {

// DocumentProperty types of the Office object model.
const long PropertyTypeDate = 3;
const long PropertyTypeString = 4;

// True for "12", false for "Status" or "12a". An empty name would also pass, having no character
// to fail; Locate rejects it beforehand.
bool IsBuiltInName(const std::wstring& name) { return boost::all(name, boost::is_digit()); }

}  // namespace

// Each direction applies the daylight-saving rule of the date itself, not the one in force
// today: a summer date read in winter keeps its hour.
boost::posix_time::ptime FromHostDate(DATE date, const TIME_ZONE_INFORMATION* zone)
{
    SYSTEMTIME local = {}, utc = {};
    FILETIME utcFile;
    if (!::VariantTimeToSystemTime(date, &local) || !::TzSpecificLocalTimeToSystemTime(zone, &local, &utc) ||
        !::SystemTimeToFileTime(&utc, &utcFile))
        THROW_RUNTIME_ERROR("the document's date cannot be converted");
    return FromFileTime(utcFile);
}

DATE ToHostDate(const boost::posix_time::ptime& utc, const TIME_ZONE_INFORMATION* zone)
{
    // Special values such as not_a_date_time have no calendar fields to convert, so they are
    // refused with the same exception as early dates.
    if (utc.is_special() || utc < boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)))
        throw std::out_of_range("Cannot convert dates prior to Jan 1, 1970");
    SYSTEMTIME universal = ToSystemTime(utc);
    // Dates are written in whole seconds: 10:15:30.750 goes to the host as 10:15:30.
    universal.wMilliseconds = 0;
    SYSTEMTIME local = {};
    DATE date = 0;
    if (!::SystemTimeToTzSpecificLocalTime(zone, &universal, &local) || !::SystemTimeToVariantTime(&local, &date))
        THROW_RUNTIME_ERROR("the date cannot be converted for the document");
    return date;
}

std::shared_ptr<FileStore> EditorDocument::GetFileStore()
{
    if (!m_fileStore)
        m_fileStore = std::make_shared<FileStore>(*this);
    return m_fileStore;
}

namespace {
// The host documents whose saved state a live guard keeps, one entry per guard. Guards live on
// the host's UI thread only. (Not thread_local: a DLL the host unloads must not leave a
// destructor behind for the thread's end.)
std::vector<IDispatch*> s_keptDocuments;
}  // namespace

// Reads the modified state first and registers the document afterwards, so a host error during the
// read leaves no entry behind. A null document makes a guard that does nothing.
ModifiedStateGuard::ModifiedStateGuard(std::shared_ptr<EditorDocument> document)
    : m_document(std::move(document)), m_modified(m_document ? m_document->IsModified() : false)
{
    if (m_document)
        s_keptDocuments.push_back(m_document->GetObjectModel().Get());
}

// The document is held without being owned: the caller's owner outlives the guard.
ModifiedStateGuard::ModifiedStateGuard(EditorDocument& document)
    : ModifiedStateGuard(std::shared_ptr<EditorDocument>(std::shared_ptr<void>(), &document))
{
}

// Unregisters the document, then writes the state back. With nested guards on one document each
// removes a single entry, so IsKept stays true until the outermost is gone.
ModifiedStateGuard::~ModifiedStateGuard()
{
    if (!m_document)
        return;
    const auto kept = std::find(s_keptDocuments.rbegin(), s_keptDocuments.rend(), m_document->GetObjectModel().Get());
    // The base() of a reverse iterator lies one element further on, hence the step: in {A, B, A}
    // the search for A stops at index 2, and next(kept).base() is index 2 as well.
    if (kept != s_keptDocuments.rend())
        s_keptDocuments.erase(std::next(kept).base());
    BOUNDARY_GUARD([&] { m_document->SetModified(m_modified); });
}

bool ModifiedStateGuard::IsKept(const EditorDocument& document)
{
    return std::find(s_keptDocuments.begin(), s_keptDocuments.end(), document.GetObjectModel().Get()) != s_keptDocuments.end();
}

namespace {

std::wstring DescriptionOf(const _com_error& error)
{
    const _bstr_t description = error.Description();
    const wchar_t* text = static_cast<const wchar_t*>(description);
    // A COM error without a description gives a null pointer, from which a wstring cannot be
    // built.
    return text ? text : L"";
}

}  // namespace

OfficeException::OfficeException(const _com_error& error)
    : ApplicationException(Narrow(DescriptionOf(error)).c_str()), m_error(error.Error())
{
}

OfficeDocumentBase::OfficeDocumentBase(const OfficeHostTraits& host, const AutomationObject& objectModelDocument)
    : m_host(host), m_document(objectModelDocument.WithLocale(host.documentLocale))
{
    CHECK_LOGIC(objectModelDocument);
}

AutomationObject OfficeDocumentBase::GetCustomProperties() const
{
    // What is read through the collection changes nothing; what is written through it does, after
    // the guard has put the state back. Only a host that counts the fetch as a change needs the
    // guard, and not inside a guard of the same document, which puts the state back at its end.
    // (Keeping the saved state does not change the wrapper.)
    std::unique_ptr<ModifiedStateGuard> keep;
    if (m_host.fetchingPropertiesChanges && !ModifiedStateGuard::IsKept(*this))
        keep.reset(new ModifiedStateGuard(const_cast<OfficeDocumentBase&>(*this)));
    // The returned object is built before keep is destroyed, so the fetch is over when the guard
    // writes the state back.
    return AutomationObject::Query(m_document.GetObject(L"CustomDocumentProperties").Get(), kIID_DocumentProperties);
}

void OfficeDocumentBase::Activate() { m_document.GetObject(L"Windows").Item(1L).Call(L"Activate"); }

// Logs a failed fetch where the host's traits ask for it and throws the same error on, so the
// caller decides what it means: GetProperty returns null, GetPropertyNames lets it out.
AutomationObject OfficeDocumentBase::CustomProperties() const
{
    try {
        return GetCustomProperties();
    } catch (const _com_error&) {
        if (m_host.warnCustomPropertiesFailure)
            logger->Warn(L"getCustomDocumentProperties() - failed!");
        throw;
    }
}

AutomationObject OfficeDocumentBase::Locate(const std::wstring& name) const
{
    CHECK_ARGUMENT(!name.empty());
    // A name of digits is an index into the built-in properties: "3" becomes Item(3). A custom
    // property with such a name is not reached this way.
    if (IsBuiltInName(name)) {
        const AutomationObject builtIn =
            AutomationObject::Query(m_document.GetObject(L"BuiltInDocumentProperties").Get(), kIID_DocumentProperties);
        return builtIn.Item(static_cast<long>(std::wcstol(name.c_str(), nullptr, 10)));
    }
    return CustomProperties().Item(name.c_str());
}

void OfficeDocumentBase::AddCustomProperty(const std::wstring& name, long type, const _variant_t& value)
{
    // The arguments are name, link to content, type, value and link source. With false the
    // property holds its own value, so no source is given.
    CustomProperties().Call(L"Add", {name.c_str(), false, type, value, Missing()});
}

// Null means that the host gave no such property or value; an existing property with a null BSTR
// gives an empty string instead.
boost::shared_ptr<std::wstring> OfficeDocumentBase::GetProperty(const std::wstring& name) const
{
    _variant_t value;
    try {
        value = Locate(name).Get(L"Value");
    } catch (const _com_error&) {
        return boost::shared_ptr<std::wstring>();
    }
    if (value.vt != VT_BSTR)
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a string property");
    return boost::shared_ptr<std::wstring>(new std::wstring(value.bstrVal ? value.bstrVal : L""));
}

void OfficeDocumentBase::SetProperty(const std::wstring& name, const std::wstring& value)
{
    AutomationObject property;
    _variant_t current;
    try {
        property = Locate(name);
        current = property.Get(L"Value");
    } catch (const _com_error&) {
        AddCustomProperty(name, PropertyTypeString, value.c_str());
        return;
    }
    if (current.vt != VT_BSTR)
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a string property");
    // The write stands outside the try block, so a host that refuses it raises its error instead
    // of leading to an Add.
    property.Put(L"Value", value.c_str());
}

boost::posix_time::ptime OfficeDocumentBase::GetDateTimeProperty(const std::wstring& name) const
{
    _variant_t value;
    try {
        value = Locate(name).Get(L"Value");
    } catch (const _com_error&) {
        return boost::posix_time::ptime();
    }
    if (value.vt != VT_DATE)
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a datetime property");
    return FromHostDate(value.date);
}

void OfficeDocumentBase::SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value)
{
    _variant_t date;
    // DATE is a typedef of double, so assigning it to the variant would make a plain number; the
    // date type is set by hand.
    date.vt = VT_DATE;
    // Converted before the host is touched: a date that ToHostDate refuses leaves the document as
    // it was.
    date.date = ToHostDate(value);
    AutomationObject property;
    _variant_t current;
    try {
        property = Locate(name);
        current = property.Get(L"Value");
    } catch (const _com_error&) {
        AddCustomProperty(name, PropertyTypeDate, date);
        return;
    }
    if (current.vt != VT_DATE)
        THROW_RUNTIME_ERROR(Narrow(name) + " is not a datetime property");
    property.Put(L"Value", date);
}

void OfficeDocumentBase::RemoveProperty(const std::wstring& name)
{
    try {
        Locate(name).Call(L"Delete");
    } catch (const _com_error&) {
        // a missing property is no error
    }
}

bool OfficeDocumentBase::HasProperty(const std::wstring& name) const
{
    try {
        Locate(name);
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

boost::shared_ptr<std::vector<std::wstring>> OfficeDocumentBase::GetPropertyNames() const
{
    const AutomationObject custom = CustomProperties();
    const long count = custom.GetLong(L"Count");
    boost::shared_ptr<std::vector<std::wstring>> names(new std::vector<std::wstring>);
    names->reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (long i = 1; i <= count; ++i) {
        const AutomationObject property = custom.Item(i);
        if (!property)
            _com_issue_error(E_POINTER);
        names->push_back(property.GetText(L"Name"));
    }
    return names;
}

// A new document counts as supported, if it passes the host's own format test, and as local, so it
// can be tracked before its first save.
bool OfficeDocumentBase::IsTrackable() const { return HasSupportedFormat() && !IsEmbedded() && IsLocalFile(); }

bool OfficeDocumentBase::IsTracked() { return GetFileStore()->IsTracked(); }

bool OfficeDocumentBase::IsUntracked() { return GetFileStore()->IsUntracked(); }

bool OfficeDocumentBase::IsModified() const { return !m_document.GetBool(L"Saved"); }

// The host's Saved is the opposite of modified. With tri-state flags, modified is written as 0 and
// unmodified as -1; other hosts get a boolean.
void OfficeDocumentBase::SetModified(bool modified)
{
    if (m_host.triStateFlags)
        m_document.Put(L"Saved", modified ? 0L : -1L);
    else
        m_document.Put(L"Saved", !modified);
}

std::wstring OfficeDocumentBase::GetPath() const { return m_document.GetText(L"Path"); }

std::wstring OfficeDocumentBase::GetName() const { return m_document.GetText(L"Name"); }

std::wstring OfficeDocumentBase::GetFullName() const
{
    CHECK_LOGIC(!IsNew());
    return GetRawFullName();
}

std::wstring OfficeDocumentBase::GetRawFullName() const { return m_document.GetText(L"FullName"); }

bool OfficeDocumentBase::IsNew() const { return GetPath().empty() && !IsEmbedded(); }

// A Container settles it; failing that, a non-empty path means an ordinary file, and last the name
// is compared with the host's kinds: "Worksheet in Report" is embedded for Excel. This must not
// call IsNew, which itself calls this method.
bool OfficeDocumentBase::IsEmbedded() const
{
    try {
        if (m_document.GetObject(L"Container"))
            return true;
    } catch (const _com_error&) {
        // not embedded, or the host cannot tell: the name decides
    }
    if (!GetPath().empty())
        return false;
    const std::wstring name = GetName();
    for (const std::wstring& kind : GetKindNames())
        if (boost::starts_with(name, kind + L" in "))
            return true;
    return false;
}

bool OfficeDocumentBase::HasSupportedFormat() const
{
    if (m_host.hostFormat && !m_host.hostFormat(m_document))
        return false;
    // The comparison ignores case: for Word, "REPORT.DOC" passes and "report.docx" does not. A new
    // document passes without an extension.
    return IsNew() || boost::iends_with(GetName(), GetDefaultExtension());
}

bool OfficeDocumentBase::IsLocalFile() const
{
    // Tested first because GetFullName throws for a new document.
    if (IsNew())
        return true;
    const std::wstring fullName = GetFullName();
    return !boost::istarts_with(fullName, L"http:") && !boost::istarts_with(fullName, L"ftp:");
}

void OfficeDocumentBase::Save()
{
    // The destructor lowers the flag also when the host's Save fails, so IsSaving does not stay
    // true afterwards.
    struct SavingScope {
        SavingScope() { g_savingDocument = true; }
        ~SavingScope() { g_savingDocument = false; }
    } saving;
    try {
        m_document.Call(L"Save");
    } catch (const _com_error& e) {
        throw OfficeException(e);
    }
}

bool OfficeDocumentBase::IsSaving() const { return g_savingDocument; }

bool OfficeDocumentBase::IsReadOnly() const { return m_document.GetBool(L"ReadOnly"); }

void OfficeDocumentBase::StartTracking() { GetFileStore()->StartTracking(); }

void OfficeDocumentBase::NewVersion() { GetFileStore()->NewVersion(NewUniqueId(), ReadUserId(), std::vector<std::wstring>()); }

void OfficeDocumentBase::CopyMetadata(const FileStore& source, bool force)
{
    // The metadata written here does not leave an unchanged document changed.
    ModifiedStateGuard guard(*this);
    // While the guard lives, IsKept is true for this document, so GetCustomProperties makes no
    // further guard for each fetch below.
    const std::shared_ptr<FileStore> store = GetFileStore();
    if (force) {
        store->CopyMetadataFrom(source);
        store->Store(*this);
    } else if (store->CopyMetadataIfSameVersion(source)) {
        store->Store(*this);
    }
}

void OfficeDocumentBase::StoreMetadata(IProperties& target) { GetFileStore()->Store(target); }

}  // namespace lumivale
