/*
 * Keeps string and date-time properties in one map where a value remembers its own type, so a read
 * can tell a wrong kind from a missing name. The setters run the matching getter first and so
 * refuse to change the kind of a stored value. Also here are the copy between bags, which works
 * through the interface alone, and the scope that turns a run of changes into one batch.
 */
#include "Properties.h"

#include "Exceptions.h"
#include "RuntimeError.h"

namespace lumivale {

Properties::Properties(const IProperties& source) { CopyProperties(source, *this); }

boost::shared_ptr<std::wstring> Properties::GetProperty(const std::wstring& name) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return boost::shared_ptr<std::wstring>();
    const std::wstring* text = boost::any_cast<std::wstring>(&it->second);
    if (!text)
        THROW_RUNTIME_ERROR("Wrong property type");
    return boost::shared_ptr<std::wstring>(new std::wstring(*text));
}

void Properties::SetProperty(const std::wstring& name, const std::wstring& value)
{
    static_cast<const IProperties&>(*this).GetProperty(name);  // a date-time there is not overwritten
    m_values[name] = value;
}

boost::posix_time::ptime Properties::GetDateTimeProperty(const std::wstring& name) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return boost::posix_time::ptime();
    const boost::posix_time::ptime* time = boost::any_cast<boost::posix_time::ptime>(&it->second);
    if (!time)
        THROW_RUNTIME_ERROR("Wrong property type");
    return *time;
}

void Properties::SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value)
{
    static_cast<const IProperties&>(*this).GetDateTimeProperty(name);  // a string there is not overwritten
    m_values[name] = value;
}

void Properties::RemoveProperty(const std::wstring& name) { m_values.erase(name); }

bool Properties::HasProperty(const std::wstring& name) const { return m_values.count(name) != 0; }

// Returns a snapshot, so a caller may change the bag while walking the names.
boost::shared_ptr<std::vector<std::wstring>> Properties::GetPropertyNames() const
{
    boost::shared_ptr<std::vector<std::wstring>> names(new std::vector<std::wstring>());
    names->reserve(m_values.size());
    for (const auto& entry : m_values)
        names->push_back(entry.first);
    return names;
}

// Names the source lacks stay in the target. A listed one is removed first, since a setter may
// throw on a value of the other kind. The two must be different bags, or the removal would erase
// the value before it is read.
void CopyProperties(const IProperties& source, IProperties& target)
{
    const boost::shared_ptr<std::vector<std::wstring>> propertyNames = source.GetPropertyNames();
    CHECK_RUNTIME(propertyNames);
    for (const std::wstring& name : *propertyNames) {
        target.RemoveProperty(name);
        bool copied = false;
        try {
            if (const boost::shared_ptr<std::wstring> text = source.GetProperty(name)) {
                target.SetProperty(name, *text);
                copied = true;
            }
        } catch (const std::runtime_error&) {
        }
        if (copied)
            continue;
        // Reached for a date-time, whose read as a string threw above, and for a name that read as
        // absent.
        try {
            const boost::posix_time::ptime time = source.GetDateTimeProperty(name);
            if (!time.is_not_a_date_time())
                target.SetDateTimeProperty(name, time);
        } catch (const std::runtime_error&) {
            // neither a string nor a date-time: the name stays out of the target
        }
    }
}

// A bag without batch support gives null here, and its changes then go straight to it.
PropertyBatchScope::PropertyBatchScope(IProperties& bag) : m_batch(dynamic_cast<IPropertyBatch*>(&bag))
{
    if (m_batch)
        m_batch->BeginBatch();
}

PropertyBatchScope::~PropertyBatchScope()
{
    if (m_batch)
        m_batch->AbandonBatch();
}

void PropertyBatchScope::Commit()
{
    if (IPropertyBatch* batch = m_batch) {
        // Cleared first, so the destructor does not abandon a batch whose commit threw, and a
        // second Commit does nothing.
        m_batch = nullptr;
        batch->CommitBatch();
    }
}

}  // namespace lumivale
