// The three document hosts: their traits and the wrappers the add-ins use.
//   auto application = std::make_shared<WordApplication>(applicationFromOnConnection);
//   std::shared_ptr<EditorDocument> document = std::make_shared<WordDocument>(documentFromEvent);
#pragma once

#include "OfficeApplication.h"
#include "OfficeDocument.h"

namespace lumivale {

struct WordHost {
    static const OfficeHostTraits& Traits();
};
struct ExcelHost {
    static const OfficeHostTraits& Traits();
};
struct PowerPointHost {
    static const OfficeHostTraits& Traits();
};

using WordApplication = OfficeApplication<WordHost>;
using WordDocument = OfficeDocument<WordHost>;
using ExcelApplication = OfficeApplication<ExcelHost>;
using ExcelDocument = OfficeDocument<ExcelHost>;
using PowerPointApplication = OfficeApplication<PowerPointHost>;
using PowerPointDocument = OfficeDocument<PowerPointHost>;

}  // namespace lumivale
