#ifndef OVDSIG_XML_H
#define OVDSIG_XML_H

// The library's one object (IXML, handed out by XMLGetInterface) and the
// helpers its operations and engines share.

#include <vector>

#include "XMLText.h"
#include "XSECXAdESURIResolverImpl.h"
#include "ovdsig/IXML.h"

class XML : public IXML {
 public:
#define IXML_OP(position, Ret, Method, Params) Ret Method Params override;
#include "ovdsig/IXML.def"
#undef IXML_OP

  // Byte arrays and texts the operations hand out are new BYTE[] (char[]),
  // which FreeMemory deletes.

  // GetFactory: the factory Initialize was given, or null.
  IXMLCryptoProviderFactory* GetFactory() const { return m_pFactory; }

 private:
  IXMLCryptoProviderFactory* m_pFactory = nullptr;
  // What Initialize started and Finalize stops: the library may be unloaded
  // after it, and nothing of its code may stay behind in the layers.
  bool m_bSecurityStarted = false;
  bool m_bProviderInstalled = false;
};

// XMLGetInterface, the library's one export: IXML.h.
OV_EXPORT DWORD XMLGetInterface(void** ppXML);

// The object, made by the first XMLGetInterface and kept for the process.
extern XML* s_pXML;
// The code page of every 8-bit text crossing IXML: 0 (read as 1251), 1251
// or 65001.
extern DWORD s_dwCodePage;

// XMLResultOfException: called inside a catch block, the XMLResult for the
// exception caught (a provider's failure its own code, anything else 5).
DWORD XMLResultOfException();

// XMLOperation runs an operation's body, which builds its objects for the
// one call: no exception leaves it, each becomes its XMLResult.
template <class Body>
DWORD XMLOperation(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return XMLResultOfException();
  }
}

// HandOutText converts parser text (an identifier) with the library's code
// page into a new char[] of strlen + 1 bytes for *ppszOut, which the caller
// frees with FreeMemory; 0, or 6 when the text cannot be converted (nothing
// is written). A null ppszOut takes nothing and gives 0.
DWORD HandOutText(const XMLCh* pszText, char** ppszOut);

// AddDataItems adds the items of a name list (IXML.def) to a resolver,
// each only borrowing the caller's bytes: 0, also for no list; 32 for a
// list without data or lengths; 6 for a name the code page cannot read;
// the resolver's failure otherwise. The items added before a failure stay.
DWORD AddDataItems(const char* pszNames, const BYTE* const* ppbItems, const ULONGLONG* pqwItems,
                   XSECXAdESURIResolverImpl& target);

// SplitNameList appends the names of a list to a vector: 0, also for no or
// an empty list (nothing added); 6 for a name the code page cannot read.
DWORD SplitNameList(const char* pszNames, std::vector<ParserText>& names);

// MakeRandomId writes 32 lowercase hexadecimal characters of 16 random
// bytes from the XML security layer's provider, then NUL, into a buffer of
// at least 33 bytes. It throws when the provider gives fewer bytes.
void MakeRandomId(char* pszBuffer);

// EncodeBase64ToXMLCh encodes bytes as Base64 parser text through the
// factory's coder; 0, 7 for a factory older than version 10, 6 when the
// text cannot be made, the coder's failure otherwise. The out text is
// written on success only.
DWORD EncodeBase64ToXMLCh(IXMLCryptoProviderFactory* pFactory, const BYTE* pbData, DWORD cbData, ParserText* pText);

// DecodeBase64FromXMLCh decodes Base64 parser text through the factory's
// coder into bytes of the parser's memory manager; 0, 7 for a factory
// older than version 10, 6 for a text that is not UTF-16 or bytes that
// cannot be copied, the coder's failure otherwise. Outputs are written on
// success only; each is optional.
DWORD DecodeBase64FromXMLCh(IXMLCryptoProviderFactory* pFactory, const XMLCh* pszText, ParserBytes* pData,
                            DWORD* pcbData);

#endif
