#ifndef OVSIGN_CMS_EXPORTINPUT_H
#define OVSIGN_CMS_EXPORTINPUT_H

// ExportInput: an export's input given as a Base64 text or, when the text
// is null, as bytes and a length; a decoded text is wiped and freed at
// scope end.

#include "cms/protection/DataProtection.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class ExportInput {
 public:
  ExportInput() = default;
  ExportInput(const ExportInput&) = delete;
  ExportInput& operator=(const ExportInput&) = delete;
  ~ExportInput() { FreeDataBlob(&m_decoded); }
  // Read: false when the text does not decode or no bytes are given.
  bool Read(const char* pszText, const BYTE* pBytes, DWORD dwLength) {
    FreeDataBlob(&m_decoded);
    if (pszText == nullptr) {
      m_view = {dwLength, const_cast<BYTE*>(pBytes)};
      return pBytes != nullptr;
    }
    if (!DecodeBase64(pszText, &m_decoded))
      return false;
    m_view = m_decoded;
    return true;
  }
  const Blob* Get() const { return &m_view; }

 private:
  Blob m_view = {0, nullptr};
  Blob m_decoded = {0, nullptr};
};

#endif
