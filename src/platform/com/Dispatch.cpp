/*
 * Gives IDispatch's late-binding calls bodies that ignore their arguments and return E_NOTIMPL.
 */
#include "platform/com/Dispatch.h"

HRESULT IDispatch::GetIDsOfNames(REFIID, WCHAR**, UINT, LCID, DISPID*) { return win::E_NOTIMPL; }

HRESULT IDispatch::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return win::E_NOTIMPL;
}
