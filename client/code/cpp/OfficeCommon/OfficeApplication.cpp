/*
 * Reads the host's documents and command bars late-bound and wraps them for the shared add-in
 * code. The names that differ between hosts come from the traits given at construction. Nothing is
 * cached: each query asks the host again and builds new wrappers, and the lookups walk the
 * collections from index 1 and return the first match.
 */
#include "OfficeApplication.h"

#include <boost/algorithm/string/predicate.hpp>

#include "DocumentPath.h"
#include "Exceptions.h"
#include "Logger.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

int OfficeVersionOf(const std::wstring& versionText)
{
    // Only the leading characters decide: "11.0.5608" gives 11, while "12.0" matches neither
    // prefix and ends as Unsupported after the warning.
    if (boost::starts_with(versionText, L"10"))
        return 10;
    if (boost::starts_with(versionText, L"11"))
        return 11;
    logger->Warn(L"Unsupported Office version: '%1'", versionText);
    return IEditorApplication::Unsupported;
}

OfficeApplicationBase::OfficeApplicationBase(const OfficeHostTraits& host, const AutomationObject& objectModelApplication)
    : m_host(host), m_application(objectModelApplication)
{
    CHECK_LOGIC(objectModelApplication);
}

long OfficeApplicationBase::GetDocumentCount() const { return Documents().GetLong(L"Count"); }

std::vector<std::shared_ptr<EditorDocument>> OfficeApplicationBase::GetDocuments() const
{
    const AutomationObject documents = Documents();
    std::vector<std::shared_ptr<EditorDocument>> result;
    // A negative count would turn into a huge size_t, hence the floor of zero; the loop below asks
    // for the count again on every pass.
    result.reserve(static_cast<size_t>(std::max(0L, documents.GetLong(L"Count"))));
    for (long i = 1; i <= documents.GetLong(L"Count"); ++i)
        result.push_back(MakeDocument(documents.Item(i)));
    return result;
}

std::shared_ptr<EditorDocument> OfficeApplicationBase::GetActiveDocument() const
{
    // Asked first, so that the host's active-document property is not read with nothing open,
    // where the call could fail and throw.
    if (GetDocumentCount() == 0)
        return nullptr;
    const AutomationObject active = m_application.GetObject(m_host.activeDocument);
    return active ? MakeDocument(active) : nullptr;
}

std::shared_ptr<EditorDocument> OfficeApplicationBase::FindDocument(const std::wstring& name) const
{
    const std::wstring key = PathKey(name);
    for (const std::shared_ptr<EditorDocument>& document : GetDocuments()) {
        // IsNew has to be decided first, because GetFullName throws for a document never saved;
        // such a document is compared by its name, such as Document1.
        const bool found = document->IsNew() ? boost::algorithm::iequals(document->GetName(), name)
                                              : PathKey(document->GetFullName()) == key;
        if (found)
            return document;
    }
    return nullptr;
}

int OfficeApplicationBase::GetOfficeVersion() const { return OfficeVersionOf(m_application.GetText(L"Version")); }

std::vector<std::shared_ptr<OfficeCommandBar>> OfficeApplicationBase::GetCommandBarList() const
{
    const AutomationObject bars = m_application.GetObject(L"CommandBars");
    const long count = bars.GetLong(L"Count");
    std::vector<std::shared_ptr<OfficeCommandBar>> result;
    result.reserve(static_cast<size_t>(std::max(0L, count)));
    for (long i = 1; i <= count; ++i)
        result.push_back(std::make_shared<OfficeCommandBar>(bars.Item(i)));
    return result;
}

std::shared_ptr<OfficeCommandBar> OfficeApplicationBase::GetMenuBar() const { return GetCommandBar(m_host.menuBarName); }

std::shared_ptr<OfficeCommandBar> OfficeApplicationBase::GetCommandBar(const std::wstring& name) const
{
    const AutomationObject bars = m_application.GetObject(L"CommandBars");
    const long count = bars.GetLong(L"Count");
    for (long i = 1; i <= count; ++i) {
        AutomationObject bar = bars.Item(i);
        // An empty item is skipped before its name is read; the name comparison is case-sensitive.
        if (bar && bar.GetText(L"Name") == name)
            return std::make_shared<OfficeCommandBar>(std::move(bar));
    }
    return nullptr;
}

}  // namespace lumivale
