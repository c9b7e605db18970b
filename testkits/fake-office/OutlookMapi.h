// The MAPI side of the fake Outlook: the object an item's or an attachment's MAPIOBJECT property
// hands out. It answers IMAPIProp (and, for an attachment, IAttach) as Outlook's MAPI objects do:
// GetProps gives 8-bit string properties in a buffer of mapi32's MAPIAllocateBuffer (absent ones as
// PT_ERROR entries with MAPI_W_ERRORS_RETURNED), and an attachment's OpenProperty of
// PR_ATTACH_DATA_BIN as IStream gives a read-write stream over the attached file itself (what is
// written through it changes the file, as it changes the attachment in Outlook). Every call lands in
// the journal.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "FakeObject.h"

namespace fakeoffice {

// A new MAPI object named `name` in the journal. `properties` maps 8-bit string property tags to
// their values; `attachmentFile` (not empty) makes it an attachment whose data is that file.
lumivale::ComPtr<IUnknown> MakeMapiObject(std::shared_ptr<Journal> journal, std::wstring name,
                                          std::shared_ptr<std::map<unsigned long, std::string>> properties,
                                          std::wstring attachmentFile = std::wstring());

}  // namespace fakeoffice
