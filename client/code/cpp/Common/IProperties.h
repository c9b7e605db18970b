// The named-property bag through which all tracking metadata is read and written: values are
// wide strings or date-times (boost::posix_time::ptime; not-a-date-time reads as absent).
//
// Contract of every implementation (slot order matters to implementers elsewhere):
//   GetProperty(name)          string value, or an empty pointer when absent
//   SetProperty(name, value)   stores a string
//   GetDateTimeProperty(name)  date-time value, or not-a-date-time when absent
//   SetDateTimeProperty(name, value)
//   RemoveProperty(name)       an absent name is no error
//   HasProperty(name)          true when a value of any kind is there
//   GetPropertyNames()         every name, never an empty pointer
// Reading or writing a property of the other kind throws std::runtime_error; every listed name can
// be read through GetProperty or GetDateTimeProperty.
//
// No object is deleted through these interfaces: owners hold the concrete type.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace lumivale {

class IProperties {
public:
    virtual boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const = 0;
    virtual void SetProperty(const std::wstring& name, const std::wstring& value) = 0;
    virtual boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const = 0;
    virtual void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) = 0;
    virtual void RemoveProperty(const std::wstring& name) = 0;
    virtual bool HasProperty(const std::wstring& name) const = 0;
    virtual boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const = 0;

protected:
    ~IProperties() = default;
};

// Bags that can gather many changes into one write (DocfileProperties). Between BeginBatch and
// CommitBatch changes are held; CommitBatch writes them in one go (throws when that fails);
// AbandonBatch drops them. PropertyBatchScope uses this when the bag offers it, so a document is
// never left half rewritten by a run of changes.
class IPropertyBatch {
public:
    virtual void BeginBatch() = 0;
    virtual void CommitBatch() = 0;
    virtual void AbandonBatch() noexcept = 0;

protected:
    ~IPropertyBatch() = default;
};

// Gathers the changes made to `bag` in its scope into one write when the bag can batch; a scope
// left without Commit drops them.
class PropertyBatchScope {
public:
    explicit PropertyBatchScope(IProperties& bag);
    ~PropertyBatchScope();
    PropertyBatchScope(const PropertyBatchScope&) = delete;
    PropertyBatchScope& operator=(const PropertyBatchScope&) = delete;
    void Commit();

private:
    IPropertyBatch* m_batch;
};

}  // namespace lumivale
