#ifndef OVSIGN_FRAME_GUIDIALOGBLOCK_H
#define OVSIGN_FRAME_GUIDIALOGBLOCK_H

// What every dialog wrapper shares: the block of one dialog and the mapping
// of the dialog's answer.

#include "authui/GUIParameterBlock.h"
#include "frame/GUIDialogs.h"
#include "ovsign.h"

namespace ovgui {

// The block of one dialog, zeroed whatever way the wrapper leaves.
class DialogBlock {
 public:
  DialogBlock(const char* pszText, HWND hParent) : m_hParent(hParent) { FillGUIParameterBlock(pszText, &m_Block); }
  ~DialogBlock() { ReleaseGUIParameterBlock(&m_Block, m_hParent); }
  DialogBlock(const DialogBlock&) = delete;
  DialogBlock& operator=(const DialogBlock&) = delete;
  GUIParameterBlock* get() { return &m_Block; }

 private:
  GUIParameterBlock m_Block;
  HWND m_hParent;
};

// Nonzero: the operator accepted.
inline DWORD Answer(int nResult) {
  return nResult != 0 ? 0 : OV_ERROR_CANCELED;
}

} // namespace ovgui

#endif
