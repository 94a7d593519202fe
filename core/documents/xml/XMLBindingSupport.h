#ifndef OVSIGN_DOCUMENTS_XML_XMLBINDINGSUPPORT_H
#define OVSIGN_DOCUMENTS_XML_XMLBINDINGSUPPORT_H

// What the XML binding's wrappers share: blobs as pointer-and-length pairs,
// the mapped result of one IXML call, the library's arrays given back to it,
// and the signer key object made through the factory.

#include "documents/xml/XMLLibraryBinding.h"
#include "documents/xml/XMLResultMaps.h"

inline const BYTE* BlobData(const Blob* pBlob) { return pBlob != nullptr ? pBlob->data : nullptr; }
inline ULONGLONG BlobLength(const Blob* pBlob) { return pBlob != nullptr ? pBlob->length : 0; }

inline DWORD FromXML(DWORD dwXMLResult) { return dwXMLResult == XML_OK ? 0 : XMLErrorToOV(dwXMLResult); }

// CallXML: 1 while the binding is not initialised, else the call's result
// as the library's code.
template <class Call>
DWORD CallXML(const XMLScope& scope, Call&& call) {
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return FromXML(call(scope.pXML));
}

// XMLVersionAtLeast: the binding's IXML has the operations of the version.
inline bool XMLVersionAtLeast(const XMLScope& scope, DWORD dwVersion) {
  return scope.pXML != nullptr && scope.pXML->GetVersion() >= dwVersion;
}

// An array or text the XML library handed out, given back to it at scope
// end unless already.
class XMLBuffer {
 public:
  explicit XMLBuffer(const XMLScope& scope) : m_pXML(scope.pXML) {}
  XMLBuffer(const XMLBuffer&) = delete;
  XMLBuffer& operator=(const XMLBuffer&) = delete;
  ~XMLBuffer() { Free(); }
  void Free();
  BYTE** Out() { return &m_pData; }
  ULONGLONG* OutSize() { return &m_qwData; }
  char** OutText() { return reinterpret_cast<char**>(&m_pData); }
  // CopyTo: the bytes copied into a new blob of the scope's formats object,
  // then given back; 6 when the copy cannot be made (given back all the
  // same).
  DWORD CopyTo(const XMLScope& scope, Blob* pOut);
  // CopyTextTo: the text copied into memory of the formats object.
  DWORD CopyTextTo(const XMLScope& scope, char** ppszOut);

 private:
  IXML* m_pXML;
  BYTE* m_pData = nullptr;
  ULONGLONG m_qwData = 0;
};

// SelectSignerCertificate: the certificate of the key kind a caller's
// certificate carries or links to (signing usage first, then the other);
// borrowed, null when there is none.
IPKICertificate* SelectSignerCertificate(const XMLScope& scope, IPKICertificate* pCertificate, DWORD dwKeyKind);

// The signer's IXMLPrivateKey made through the binding's factory, released
// at scope end.
class XMLSignerKey {
 public:
  XMLSignerKey() = default;
  XMLSignerKey(const XMLSignerKey&) = delete;
  XMLSignerKey& operator=(const XMLSignerKey&) = delete;
  ~XMLSignerKey() { Release(); }
  // Make: 65534 without a certificate of the key's kind; the hash of the
  // key kind when the family is 0 (its failure); the factory's failure.
  DWORD Make(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
             ULONGLONG qwHashFamily, DWORD dwHashSize);
  IXMLPrivateKey* get() const { return m_pKey; }
  void Release();

 private:
  IXMLPrivateKey* m_pKey = nullptr;
};

// CopiedFrom: the operation run (65534 before the IXML version) and its
// byte result copied out.
template <class Operation>
DWORD CopiedFrom(const XMLScope& scope, DWORD dwVersion, Blob* pOut, Operation&& operation) {
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!XMLVersionAtLeast(scope, dwVersion))
    return OV_ERROR_NOT_SUPPORTED;
  XMLBuffer out(scope);
  if (DWORD r = operation(out.Out(), out.OutSize()))
    return FromXML(r);
  return out.CopyTo(scope, pOut);
}

// SignedThrough: the signer's key made, the operation run with it (65534
// before the IXML version) and its byte result copied out.
template <class Operation>
DWORD SignedThrough(const XMLScope& scope, DWORD dwVersion, DWORD dwKeyKind, IPKIPrivateKey* pKey,
                    IPKICertificate* pCertificate, ULONGLONG qwHashFamily, DWORD dwHashSize, Blob* pOut,
                    Operation&& operation) {
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!XMLVersionAtLeast(scope, dwVersion))
    return OV_ERROR_NOT_SUPPORTED;
  XMLSignerKey key;
  if (DWORD r = key.Make(scope, dwKeyKind, pKey, pCertificate, qwHashFamily, dwHashSize))
    return r;
  return CopiedFrom(scope, 0, pOut, [&](BYTE** ppb, ULONGLONG* pqw) { return operation(key.get(), ppb, pqw); });
}

#endif
