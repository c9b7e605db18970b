/*
 * The last Release deletes the record and its popup; `left` is a local because m_refs is gone by
 * then.
 */
#include "MenuThreadArgs.h"

namespace lumivale {

MenuThreadArgs::~MenuThreadArgs()
{
    if (hPopup && ::IsMenu(hPopup))
        ::DestroyMenu(hPopup);
}

ULONG MenuThreadArgs::Release()
{
    const LONG left = ::InterlockedDecrement(&m_refs);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

}  // namespace lumivale
