#ifndef OVSIGN_DOCUMENTS_XML_ASICEXPORTSUPPORT_H
#define OVSIGN_DOCUMENTS_XML_ASICEXPORTSUPPORT_H

// The texts the ASiC exports share with their context twins.

#include "frame/FrameText.h"

inline const char* ASiCSignFailure() { return OV_TEXT("Виникла помилка при підписі ASiC-контейнера"); }
inline const char* ASiCSignerInfoFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписувача ASiC-контейнера");
}

#endif
