// The add-in's MAPI layer: one property of an item read through the MAPI library's single-property
// read (mapi32 ordinal 135, its buffer freed with ordinal 17), and an attachment's data opened as a
// structured storage. mapi32's storage-on-stream routine (ordinal 194) is not used: Wine's aborts
// the process, so the storage is opened through ole32 over a lock-bytes object that wraps the
// stream, which gives the same storage on Windows too.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

#include "ComPtr.h"

namespace lumivale {

// Property tags the add-in reads.
constexpr ULONG kPR_SENDER_NAME_A = 0x0C1A001E;
constexpr ULONG kPR_DISPLAY_BCC_A = 0x0E02001E;
constexpr ULONG kPR_DISPLAY_CC_A = 0x0E03001E;
constexpr ULONG kPR_DISPLAY_TO_A = 0x0E04001E;
constexpr ULONG kPR_ATTACH_DATA_BIN = 0x37010102;

// IMAPIProp and IAttach, the interfaces an item's and an attachment's MAPIOBJECT answer.
constexpr IID kIID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIID_IAttach = {0x00020308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The 8-bit string property `tag` of an object answering IMAPIProp, converted from the thread's
// ANSI code page. False when the object has no IMAPIProp, the MAPI library or its routines are
// missing, or the property is absent or no 8-bit string.
bool ReadMapiStringProperty(IUnknown* mapiObject, ULONG tag, std::wstring& value);

// The attachment's data: its IAttach's PR_ATTACH_DATA_BIN opened as a stream (interface options 1,
// no flags).
HRESULT OpenAttachmentDataStream(IUnknown* attachmentMapiObject, ComPtr<IStream>& stream);

// A structured storage over the stream, read-write and share-exclusive, whose changes reach the
// stream (as the storage-on-stream routine gives with STGSTRM_MODIFY).
HRESULT OpenStorageOnStream(IStream* stream, ComPtr<IStorage>& storage);

// The lock-bytes object over a stream that the storage is opened on (also for tests).
HRESULT CreateLockBytesOnStream(IStream* stream, ComPtr<ILockBytes>& lockBytes);

}  // namespace lumivale
