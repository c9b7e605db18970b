// A host failure handed on as the system's own exception: its text is the COM error's
// description in the ANSI code page.
#pragma once

#include <comdef.h>

#include "Exceptions.h"

namespace lumivale {

class OfficeException : public ApplicationException {
public:
    explicit OfficeException(const _com_error& error);
    HRESULT Error() const { return m_error; }

private:
    HRESULT m_error;
};

}  // namespace lumivale
