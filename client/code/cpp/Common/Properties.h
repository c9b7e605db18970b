// The in-memory property bag and the routine that copies one bag into another.
//
// lumivale::Properties keeps its values in a map ordered by UTF-16 code units (names are
// case-sensitive; upper-case ASCII sorts before lower-case). Each value is a boost::any holding a
// std::wstring or a boost::posix_time::ptime. Reading or writing a value of the other kind throws
// std::runtime_error "Wrong property type" and leaves the bag unchanged.
#pragma once

#include <boost/any.hpp>

#include <map>

#include "IProperties.h"

namespace lumivale {

class Properties : public IProperties {
public:
    Properties() = default;
    // Filled from any bag by CopyProperties.
    explicit Properties(const IProperties& source);
    Properties(const Properties& other) = default;
    Properties& operator=(const Properties& other) = default;
    ~Properties() = default;

    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override;
    void SetProperty(const std::wstring& name, const std::wstring& value) override;
    boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const override;
    void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) override;
    void RemoveProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) const override;
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override;

private:
    std::map<std::wstring, boost::any> m_values;
};

// Copies every name of `source` into `target`: the string when it has one, else the date-time;
// a name whose value is neither (a number or yes/no in a compound file) is left out. Throws
// "runtime_error : propertyNames" for a source without a name list; other exceptions pass and
// leave the target partly filled.
void CopyProperties(const IProperties& source, IProperties& target);

}  // namespace lumivale
