// Property-set streams as LibreOffice wrote them, for the codec's tests: bytes of another
// program, so that a fault shared by our writer and reader cannot pass.
#pragma once

#include <string>

#include "PropertySetStream.h"

namespace lumivale {
namespace propset {

// "\005DocumentSummaryInformation" of a .doc that LibreOffice converted from a flat ODF text with
// user-defined metadata: an empty document-summary section, then the user-defined section in
// code page 65001 with "2006" (text), "Count" (double 42), "Flag" (boolean), "Größe" (text
// "Grün €"), "Lumivale DocumentId" (text) and "When" (date with 100-ns digits).
inline const char LibreOfficeDocSummaryHex[] =
    "feff000001000200000000000000000000000000000000000200000002d5cdd59c2e1b10939708002b2cf9ae44000000"
    "05d5cdd59c2e1b10939708002b2cf9ae5c0000001800000001000000010000001000000002000000e9fd000010010000"
    "08000000000000004800000001000000b000000002000000b800000003000000c800000004000000d400000005000000"
    "dc00000006000000f0000000070000000401000006000000020000000500000032303036000300000006000000436f75"
    "6e74000400000005000000466c61670005000000080000004772c3b6c39f650006000000140000004c756d6976616c65"
    "20446f63756d656e7449640007000000050000005768656e0000000002000000e9fd00001e0000000700000064696769"
    "747300000500000000000000000045400b000000ffff00001e0000000a0000004772c3bc6e20e282ac0000001e000000"
    "090000006162632b2f646566000000004000000087b2c54c4e6ac401";

inline Bytes FromHex(const char* hex)
{
    Bytes b;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
}

// The same stream with only its first section: LibreOffice's header with the count 1, its entry
// for the document-summary section, and that section's bytes (code page 65001, nothing else).
inline const char LibreOfficeFirstSectionOnlyHex[] =
    "feff000001000200000000000000000000000000000000000100000002d5cdd59c2e1b10939708002b2cf9ae30000000"
    "1800000001000000010000001000000002000000e9fd0000";

// The first section's size; it starts at 0x44 in the full stream and at 0x30 in the other.
const size_t LibreOfficeFirstSectionSize = 0x18;

}  // namespace propset
}  // namespace lumivale
