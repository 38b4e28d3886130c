/*
 * Makes an opening popup visible, repainting even an already visible one.
 */
#include "ui/sprite/PopupSprite.h"

void CPopupSprite::OnShowModal() {
  m_fullRedraw = 1;
  ShowSprite(1);
}
