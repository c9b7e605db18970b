/*
 * Compares only the text of the path, so "a.docx" fails and no file is opened.
 */
#include "OfficeFiles.h"

#include <boost/algorithm/string/predicate.hpp>

namespace lumivale {

bool IsOfficeBinaryFile(const std::wstring& path)
{
    return boost::iends_with(path, L".doc") || boost::iends_with(path, L".xls") || boost::iends_with(path, L".ppt");
}

}  // namespace lumivale
