// Certificates for the XML library: the formats library's certificate
// object with its encoding, digests, names and public key.

#include <cstring>
#include <string>

#include "SecureWipe.h"
#include "certificates/IssuerSearch.h"
#include "cms/CryptoServices.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLResultMaps.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsWide.h"
#include "formats/codecs/TextCodecs.h"

namespace {

// The formats library's hash codes 1 to 9 as hash algorithm ids.
const DWORD kAlgorithmOfHashCode[] = {0,
                                      XML_HASH_GOST34311,
                                      XML_HASH_SHA1,
                                      XML_HASH_SHA224,
                                      XML_HASH_SHA256,
                                      XML_HASH_SHA384,
                                      XML_HASH_SHA512,
                                      XML_HASH_DSTU7564_256,
                                      XML_HASH_DSTU7564_384,
                                      XML_HASH_DSTU7564_512};
// GetDigest asks only about this code: a national certificate that carries it is digested with
// GOST 34.311, one with another code with DSTU 7564 of 256 bits.
const DWORD kGOST34311HashCode = 1;

// Holds one encoding from EncodeObject and frees it through the same formats object on every
// return, so callers can leave early. pFormats must not be null once b is filled.
struct AdapterBytes {
  SPKIFormats* pFormats;
  Blob b = {0, nullptr};
  ~AdapterBytes() {
    if (b.data != nullptr)
      pFormats->FreeBlob(&b);
  }
};

// The unsigned decimal text of a big-endian number.
std::string Decimal(const BYTE* pNumber, size_t cb) {
  // Long division by ten, repeated until the number is zero; the remainder of a pass is the next
  // digit from the right. For 01 2C (300) the passes leave 00 1E, 00 03 and 00 00 and give 0, 0
  // and 3, so the text is 300.
  std::string digits;
  std::basic_string<BYTE> n(pNumber, cb);
  while (true) {
    size_t first = 0;
    while (first < n.size() && n[first] == 0)
      ++first;
    if (first == n.size())
      break;
    unsigned rest = 0;
    for (size_t i = first; i < n.size(); ++i) {
      // rest is at most 9, so v is at most 9 * 256 + 255 = 2559 and v / 10 at most 255, which fits
      // the byte it is stored in.
      const unsigned v = rest * 256 + n[i];
      n[i] = (BYTE)(v / 10);
      rest = v % 10;
    }
    digits.insert(digits.begin(), (char)('0' + rest));
  }
  // A zero or empty number ends the loop before a digit is made.
  return digits.empty() ? "0" : digits;
}

}  // namespace

CAXMLCertificate::~CAXMLCertificate() {
  if (m_pCertificate != nullptr)
    m_pCertificate->Release();
}

DWORD CAXMLCertificate::GetObject(DWORD dwKind, void** ppObject) {
  if (dwKind != XML_OBJECT_CERTIFICATE && dwKind != XML_OBJECT_PUBLIC_KEY)
    return XML_UNSUPPORTED;
  // The kind is checked before this, so an empty object still answers XML_UNSUPPORTED for a kind
  // it does not know.
  if (m_pCertificate == nullptr || ppObject == nullptr)
    return XML_EMPTY;
  if (dwKind == XML_OBJECT_PUBLIC_KEY)
    return CAXMLPublicKey::FromCertificate(m_s, m_pCertificate,
                                           reinterpret_cast<IXMLPublicKey**>(ppObject));
  // The result goes through a local pointer, so *ppObject stays unchanged when the query fails.
  void* p = nullptr;
  if (m_pCertificate->QueryInterface(PKI_IID_CERTIFICATE, &p) != 0 || p == nullptr)
    return XML_BAD_DATA;
  *ppObject = p;
  return XML_OK;
}

DWORD CAXMLCertificate::GetKeyType() {
  if (m_pCertificate == nullptr)
    return XML_EMPTY;
  uint32_t kind = 0;
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr || !pFormats->GetCertificateKeyKind(m_pCertificate, &kind))
    return XML_KEY_UNKNOWN;
  return XMLKeyTypeOfKind(kind);
}

DWORD CAXMLCertificate::GetEncoded(char** ppszText, DWORD* pcchText) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (m_pCertificate == nullptr || pFormats == nullptr)
    return XML_EMPTY;
  AdapterBytes der{pFormats};
  if (!pFormats->EncodeObject(m_pCertificate, &der.b))
    return XML_BAD_DATA;
  return XMLHandOutText(der.b.data, der.b.length, ppszText, pcchText);
}

DWORD CAXMLCertificate::Load(const char* pszText, DWORD cchText) {
  // The old certificate goes before the new text is looked at, so a failed Load, even one with a
  // null text, leaves the object empty instead of holding the earlier certificate.
  if (m_pCertificate != nullptr) {
    m_pCertificate->Release();
    m_pCertificate = nullptr;
  }
  SPKIFormats* pFormats = m_s.pFormats;
  if (pszText == nullptr || pFormats == nullptr)
    return XML_BAD_DATA;
  Blob der = {0, nullptr};
  if (!Base64DecodeEx(pszText, cchText, &der, TRUE))
    return XML_BAD_DATA;
  IPKICertificate* pCertificate = nullptr;
  const BOOL decoded = pFormats->DecodeCertificate(&der, &pCertificate);
  // These bytes come from the Base64 decoder, so they go back to the codecs' allocator and not
  // through AdapterBytes. Freeing them before the result is tested covers both outcomes.
  CodecFreeMemory(der.data);
  if (!decoded || pCertificate == nullptr)
    return XML_BAD_DATA;
  // The reference from the decoder is taken over without an AddRef; the next Load or the
  // destructor releases it.
  m_pCertificate = pCertificate;
  return XML_OK;
}

// RSA and ECDSA certificates are named by their SHA-256 digest: a SHA-1
// binding would let a second certificate of the same digest stand in.
DWORD CAXMLCertificate::GetDigest(char** ppszText, DWORD* pcchText) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (m_pCertificate == nullptr || pFormats == nullptr)
    return XML_EMPTY;
  uint32_t kind = 0;
  if (!pFormats->GetCertificateKeyKind(m_pCertificate, &kind))
    return XML_BAD_DATA;
  // This choice stands for RSA and ECDSA; only a national key replaces it below.
  DWORD dwAlgorithm = XML_HASH_SHA256;
  if (kind == PKI_KEY_NATIONAL) {
    DWORD code = 0, size = 0;
    if (!pFormats->GetCertificateHashAlgorithm(m_pCertificate, &code, &size))
      return XML_BAD_DATA;
    dwAlgorithm = code == kGOST34311HashCode ? XML_HASH_GOST34311 : XML_HASH_DSTU7564_256;
  } else if (kind != PKI_KEY_RSA && kind != PKI_KEY_ECDSA) {
    return XML_BAD_DATA;
  }
  return GetDigestEx(dwAlgorithm, ppszText, pcchText);
}

DWORD CAXMLCertificate::GetDigestEx(DWORD dwAlgorithm, char** ppszText, DWORD* pcchText) {
  // The range test alone does not rule out XML_HASH_UNSPECIFIED, which names no digest to compute,
  // so it is refused by name.
  if (dwAlgorithm < XML_HASH_SHA1 || dwAlgorithm > XML_HASH_DSTU7564_512 || dwAlgorithm == XML_HASH_UNSPECIFIED)
    return XML_UNSUPPORTED;
  SPKIFormats* pFormats = m_s.pFormats;
  if (m_pCertificate == nullptr || pFormats == nullptr)
    return XML_EMPTY;
  AdapterBytes der{pFormats};
  BYTE sbox[64];
  BYTE digest[64];
  // The order matters: the encoding must exist before it is hashed, and the S-box must be read
  // before XMLHashData gets it. For other algorithms sbox stays unfilled and null is passed in its
  // place.
  if (!pFormats->EncodeObject(m_pCertificate, &der.b) ||
      (dwAlgorithm == XML_HASH_GOST34311 && ReadCertificateSBox(m_pCertificate, sbox) != 0) ||
      XMLHashData(m_s, dwAlgorithm, dwAlgorithm == XML_HASH_GOST34311 ? sbox : nullptr, der.b.data, der.b.length, digest,
                  sizeof digest) != XML_OK)
    return XML_BAD_DATA;
  // The length is that of the algorithm, not of the buffer: SHA-1 hands out 20 of the 64 bytes.
  return XMLHandOutText(digest, XMLHashSize(dwAlgorithm), ppszText, pcchText);
}

DWORD CAXMLCertificate::GetIssuerName(LPWSTR pszBuffer, DWORD cchBuffer) {
  if (m_pCertificate == nullptr || pszBuffer == nullptr)
    return XML_EMPTY;
  std::wstring issuer;
  if (!ReadWide(issuer, [&](LPWSTR b, DWORD* c) { return m_pCertificate->GetIssuerName(b, c); }))
    return XML_EMPTY;
  // Equality is too small as well, because the closing NUL needs a place: a name of 9 characters
  // takes a buffer of 10. Nothing is written in that case.
  if (issuer.size() >= cchBuffer)
    return XML_BUFFER_TOO_SMALL;
  memcpy(pszBuffer, issuer.c_str(), (issuer.size() + 1) * sizeof(WCHAR));
  return XML_OK;
}

DWORD CAXMLCertificate::GetSerialNumber(char** ppszText) {
  BYTE serial[20];
  if (m_pCertificate == nullptr || ppszText == nullptr || m_pCertificate->GetSerialNumber(serial) != 0)
    return XML_EMPTY;
  const std::string text = Decimal(serial, sizeof serial);
  // The caller frees this text later, so it comes from the codecs' allocator and cannot stay in
  // the local string.
  char* p = static_cast<char*>(CodecAllocMemory(text.size() + 1));
  if (p == nullptr)
    return XML_NO_MEMORY;
  memcpy(p, text.c_str(), text.size() + 1);
  *ppszText = p;
  return XML_OK;
}

DWORD CAXMLCertificate::GetIssuerCertificate(IXMLCertificate** ppIssuer) {
  if (m_pCertificate == nullptr || ppIssuer == nullptr)
    return XML_EMPTY;
  IPKICertificate* pIssuer = nullptr;
  const DWORD r = FindIssuerCertificate(m_s.trustedLists, m_pCertificate, nullptr, &pIssuer, nullptr);
  if (r != 0)
    return OVErrorToXML(r);
  // The new object takes over the reference in pIssuer, so it is released here only when the
  // allocation fails.
  CAXMLCertificate* pMade = new (std::nothrow) CAXMLCertificate(m_s, pIssuer);
  if (pMade == nullptr) {
    pIssuer->Release();
    return XML_NO_MEMORY;
  }
  *ppIssuer = pMade;
  return XML_OK;
}

DWORD CAXMLCertificate::GetHashAlgorithm(DWORD* pdwAlgorithm) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (m_pCertificate == nullptr || pFormats == nullptr || pdwAlgorithm == nullptr)
    return XML_EMPTY;
  DWORD code = 0, size = 0;
  // The range test guards the table index, since entry 0 is only a filler. Code 4, for example,
  // gives XML_HASH_SHA256.
  if (!pFormats->GetCertificateHashAlgorithm(m_pCertificate, &code, &size) || code < 1 || code > 9)
    return XML_BAD_DATA;
  *pdwAlgorithm = kAlgorithmOfHashCode[code];
  return XML_OK;
}
