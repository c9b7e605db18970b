// Property sets of a compound file read and written through the project's own codec, in place of
// the IPropertySetStorage that the storage offers through QueryInterface. (Wine's cannot open the
// user-defined set where Office and LibreOffice store it, as the second section of
// "\005DocumentSummaryInformation", and writing one there destroys the first section.) The same
// code runs on Windows, so what ships is what is tested.
//
//   ComPtr<IPropertySetStorage> sets;
//   HRESULT hr = OpenPropertySetStorage(storage, sets.Put());  // instead of QueryInterface
//   ComPtr<IPropertyStorage> props;
//   hr = sets->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, props.Put());
//   hr = props->WriteMultiple(1, &spec, &value, 0x1000);
//   hr = props->Commit(STGC_DEFAULT);
//
// What the objects do:
// - Format ids: FMTID_SummaryInformation ("\005SummaryInformation"), FMTID_DocSummaryInformation
//   (first section of "\005DocumentSummaryInformation") and FMTID_UserDefinedProperties (its second
//   section). Any other format id gives STG_E_INVALIDPARAMETER; IPropertySetStorage::Enum is not
//   provided (E_NOTIMPL): nothing in the system lists the sets of a file.
// - Open: a missing stream or section gives STG_E_FILENOTFOUND; a damaged stream gives
//   STG_E_INVALIDHEADER and is never rewritten; write access inside a read-only storage gives the
//   storage's own error (STG_E_ACCESSDENIED). STGM_SIMPLE, STGM_DIRECT_SWMR and any share mode are
//   accepted; STGM_TRANSACTED is refused with STG_E_INVALIDFLAG.
// - Create: PROPSETFLAG_ANSI makes a set in the ANSI code page, otherwise in code page 1200;
//   PROPSETFLAG_NONSIMPLE and PROPSETFLAG_CASE_SENSITIVE are refused (STG_E_INVALIDFLAG). An
//   existing set gives STG_E_FILEALREADYEXISTS unless STGM_CREATE is given (then it is emptied).
//   The user-defined set is added as the second section behind the first, which stays byte for
//   byte; without a stream, one is made with an empty document-summary section first.
// - Names are looked up without regard to case (upper-cased unit by unit). A new named property gets
//   the lowest free id at or above propidNameFirst. A name that the set's code page cannot hold
//   exactly is refused (STG_E_INVALIDPARAMETER) rather than stored altered.
// - VT_LPSTR values pass in and out in the ANSI code page (CP_ACP) and are stored in the set's code
//   page (1200, 65001 or an ANSI page); when that is the ANSI page the bytes pass unchanged.
// - ReadMultiple decodes every fixed-size scalar, VT_LPSTR, VT_BSTR, VT_LPWSTR, VT_BLOB and VT_CLSID.
//   A value of any other stored type (vectors, streams...) reads as VT_ERROR holding
//   STG_E_UNIMPLEMENTEDFUNCTION; it is kept intact when the set is rewritten. WriteMultiple takes
//   the same types; others give STG_E_INVALIDPARAMETER and change nothing.
// - Changes are held in memory and written as one whole stream by Commit, or by the final Release
//   when they were not committed; Revert drops them. A failing call leaves the set as it was.
#pragma once

#include <objbase.h>
#include <objidl.h>

namespace lumivale {

HRESULT OpenPropertySetStorage(IStorage* storage, IPropertySetStorage** result);

// Largest stream the codec reads; a longer one counts as damaged.
const unsigned long MaxPropertySetStreamBytes = 16 * 1024 * 1024;

}  // namespace lumivale
