/*
 * Implements the library's interface object and the text, name-list, identifier and Base64 helpers
 * around it. XMLGetInterface hands out the object, Initialize stores the crypto factory and starts
 * the parser and then the security layer, and Finalize undoes the security part by two flags that
 * record what was set up. The code page chosen through SetParameter is shared by the whole process
 * and read by HandOutText and the name-list walk. MakeRandomId draws on the security layer's
 * provider, so that layer has to be running first.
 */
#include "XML.h"

#include <cstdio>
#include <cstring>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoProvider.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "XSECCryptoProviderImpl.h"

XML* s_pXML = nullptr;
DWORD s_dwCodePage = kCodePage1251;

namespace {

// The 8-bit texts of a name list, one after another until the empty name.
template <class Each>
DWORD ForEachName(const char* pszNames, Each each) {
  // The list "a", NUL, "b", NUL, NUL gives index 0 with "a" and index 1 with "b". The index lets a
  // caller pair names with parallel arrays. The first failure ends the walk, and what was done for
  // earlier names stays.
  size_t index = 0;
  for (const char* pszName = pszNames; *pszName != 0; pszName += strlen(pszName) + 1, ++index) {
    ParserText name = TranscodeToXMLCh(pszName, s_dwCodePage);
    if (!name) return XML_NO_MEMORY;
    DWORD dwResult = each(index, std::move(name));
    if (dwResult != XML_OK) return dwResult;
  }
  return XML_OK;
}

// A coder of the factory, released on every path.
struct CoderRelease {
  void operator()(IXMLBASE64Coder* p) const { p->Release(); }
};
using Coder = std::unique_ptr<IXMLBASE64Coder, CoderRelease>;

// The version is checked before CreateBASE64Coder is called, so an older factory is never asked
// for a coder. A factory that reports success but gives no coder counts as a provider failure,
// which spares callers a null check.
DWORD CreateCoder(IXMLCryptoProviderFactory* pFactory, Coder& coder) {
  if (pFactory == nullptr || pFactory->GetVersion() < 10) return XML_UNSUPPORTED;
  IXMLBASE64Coder* pCoder = nullptr;
  DWORD dwResult = pFactory->CreateBASE64Coder(&pCoder);
  if (dwResult != XML_OK) return dwResult;
  coder.reset(pCoder);
  return pCoder != nullptr ? XML_OK : XML_PROVIDER_FAILED;
}

}  // namespace

OV_EXPORT DWORD XMLGetInterface(void** ppXML) {
  // The core library asks only while it starts, under its own lock. The
  // object is static storage: it goes with the library when it is unloaded.
  if (s_pXML == nullptr) {
    static XML s_object;
    s_pXML = &s_object;
  }
  // The cast comes before the conversion to void*, so the receiver can turn the pointer straight
  // back into an IXML*.
  if (ppXML != nullptr) *ppXML = static_cast<IXML*>(s_pXML);
  return 1;
}

DWORD XMLResultOfException() {
  try {
    // Rethrows the exception being handled in order to sort it by type. With none in flight, this
    // ends the process.
    throw;
  } catch (const XSECCryptoProviderException& e) {
    return e.GetCode();
  } catch (...) {
    return XML_BAD_DATA;
  }
}

DWORD HandOutText(const XMLCh* pszText, char** ppszOut) {
  if (ppszOut == nullptr) return XML_OK;
  ParserText8 text = TranscodeFromXMLCh(pszText, s_dwCodePage);
  if (!text) return XML_NO_MEMORY;
  size_t cb = strlen(text.get()) + 1;
  // The converted text belongs to the parser's memory manager, so it is copied into an array that
  // FreeMemory can delete. A failing new throws instead of returning a code.
  char* pszOut = new char[cb];
  memcpy(pszOut, text.get(), cb);
  *ppszOut = pszOut;
  return XML_OK;
}

DWORD XML::GetVersion() {
  return kVersion;
}

DWORD XML::Finalize() {
  // The security layer's provider and algorithm handlers are this
  // library's objects: the layer it started stops, one started by someone
  // else gets the layer's own provider back.
  try {
    // Stopping the whole layer takes precedence, as the installed provider goes with it. Errors
    // are swallowed and both flags cleared below, so a second call does nothing.
    if (m_bSecurityStarted)
      XSECPlatformUtils::Terminate();
    else if (m_bProviderInstalled)
      XSECPlatformUtils::SetCryptoProvider(new OpenSSLCryptoProvider());
  } catch (...) {
  }
  m_bSecurityStarted = false;
  m_bProviderInstalled = false;
  return XML_OK;
}

// The length is not needed, and null is accepted. Memory of the parser or of the provider's
// factory must not come here.
void XML::FreeMemory(void* pData, ULONGLONG) {
  delete[] static_cast<BYTE*>(pData);
}

DWORD XML::Initialize(IXMLCryptoProviderFactory* pFactory) {
  m_pFactory = pFactory;
  try {
    xc::XMLPlatformUtils::Initialize("en_US");
    // The element-name table (XMLNames.h) is constant: nothing to build.
    // The bridge starts the security layer over the factory and registers
    // the national algorithms' handler.
    bool bStarted = false;
    const DWORD r = XSECInstallCryptoBridge(pFactory, &bStarted);
    // Both flags only ever gain here: a repeated call that finds the layer running must not forget
    // that this object started it. A start is recorded even if the bridge then failed, so Finalize
    // still stops it.
    m_bSecurityStarted = m_bSecurityStarted || bStarted;
    m_bProviderInstalled = m_bProviderInstalled || r == XML_OK;
    return r == XML_OK ? XML_OK : XML_EMPTY;
  } catch (...) {
    return XML_EMPTY;
  }
}

DWORD XML::SetParameter(const char* pszName, const void* pValue, DWORD dwSize) {
  // A 32-bit value, whatever the width of DWORD.
  uint32_t dwCodePage;
  if (pszName == nullptr || strcmp(pszName, "StringEncoding") != 0 || pValue == nullptr || dwSize != sizeof dwCodePage)
    return XML_BAD_PARAMETER;
  // Copied bytewise, as the caller's pointer need not be aligned. A rejected value leaves the
  // former code page in force.
  memcpy(&dwCodePage, pValue, sizeof dwCodePage);
  if (dwCodePage != kCodePageDefault && dwCodePage != kCodePage1251 && dwCodePage != kCodePageUTF8)
    return XML_BAD_PARAMETER;
  s_dwCodePage = dwCodePage;
  return XML_OK;
}

DWORD AddDataItems(const char* pszNames, const BYTE* const* ppbItems, const ULONGLONG* pqwItems,
                   XSECXAdESURIResolverImpl& target) {
  if (pszNames == nullptr) return XML_OK;
  // Checked before the list is walked, so even an empty list needs both arrays. They must have an
  // entry for each name.
  if (ppbItems == nullptr || pqwItems == nullptr) return XML_BAD_PARAMETER;
  return ForEachName(pszNames, [&](size_t index, ParserText name) {
    return target.AddItem(name.get(), nullptr, ppbItems[index], pqwItems[index], XSECDataItemRefer);
  });
}

DWORD SplitNameList(const char* pszNames, std::vector<ParserText>& names) {
  if (pszNames == nullptr) return XML_OK;
  return ForEachName(pszNames, [&](size_t, ParserText name) {
    names.push_back(std::move(name));
    return XML_OK;
  });
}

void MakeRandomId(char* pszBuffer) {
  unsigned char bytes[16];
  if (XSECPlatformUtils::g_cryptoProvider == nullptr ||
      XSECPlatformUtils::g_cryptoProvider->getRandom(bytes, sizeof bytes) != sizeof bytes)
    throw XSECException(XSECException::CryptoProviderError, "no random bytes for an identifier");
  // Each step writes two digits and a NUL that the next pair overwrites: byte 0x0f gives "0f", and
  // the last NUL lands at offset 32.
  for (size_t i = 0; i < sizeof bytes; ++i) snprintf(pszBuffer + 2 * i, 3, "%02x", bytes[i]);
}

DWORD EncodeBase64ToXMLCh(IXMLCryptoProviderFactory* pFactory, const BYTE* pbData, DWORD cbData, ParserText* pText) {
  Coder coder;
  DWORD dwResult = CreateCoder(pFactory, coder);
  if (dwResult != XML_OK) return dwResult;
  char* pszText = nullptr;
  dwResult = coder->Encode(pbData, cbData, &pszText);
  if (dwResult != XML_OK) return dwResult;
  if (pszText == nullptr) return XML_PROVIDER_FAILED;
  if (pText != nullptr) {
    // Base64 is plain ASCII, so the default code page serves whatever the library's setting is. A
    // failure here only sets the result, because the coder's text must still be given back to the
    // factory below.
    ParserText text = TranscodeToXMLCh(pszText, kCodePageDefault);
    if (text) *pText = std::move(text);
    else dwResult = XML_NO_MEMORY;
  }
  pFactory->FreeMemory(pszText, strlen(pszText) + 1);
  return dwResult;
}

DWORD DecodeBase64FromXMLCh(IXMLCryptoProviderFactory* pFactory, const XMLCh* pszText, ParserBytes* pData,
                            DWORD* pcbData) {
  std::string text;
  if (!UTF8FromXMLCh(pszText, text)) return XML_NO_MEMORY;
  Coder coder;
  DWORD dwResult = CreateCoder(pFactory, coder);
  if (dwResult != XML_OK) return dwResult;
  BYTE* pbBytes = nullptr;
  DWORD cbBytes = 0;
  dwResult = coder->Decode(text.c_str(), &pbBytes, &cbBytes);
  if (dwResult != XML_OK) return dwResult;
  if (pbBytes == nullptr && cbBytes != 0) return XML_PROVIDER_FAILED;
  ParserBytes copy;
  if (pData != nullptr) {
    try {
      // At least one byte is allocated, so empty data still yields a non-null pointer. The
      // exception is caught here so that the coder's buffer is released before the failure is
      // returned.
      copy.reset(static_cast<uint8_t*>(xc::XMLPlatformUtils::fgMemoryManager->allocate(cbBytes != 0 ? cbBytes : 1)));
      if (cbBytes != 0) memcpy(copy.get(), pbBytes, cbBytes);
    } catch (...) {
      dwResult = XML_NO_MEMORY;
    }
  }
  pFactory->FreeMemory(pbBytes, cbBytes);
  if (dwResult != XML_OK) return dwResult;
  if (pData != nullptr) *pData = std::move(copy);
  if (pcbData != nullptr) *pcbData = cbBytes;
  return XML_OK;
}
