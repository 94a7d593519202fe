// The library's entry points and its main interface.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "CanonicalObject.h"
#include "Certificate.h"
#include "CmsAttribute.h"
#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "CmsDataContent.h"
#include "CmsEnvelopedData.h"
#include "CmsMessage.h"
#include "CmsRecipientInfo.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "DataChecker.h"
#include "GeneratorSeed.h"
#include "ExtensionValues.h"
#include "PublicKeyInfo.h"
#include "Crl.h"
#include "Ocsp.h"
#include "KeyInfo.h"
#include "KeyObjects.h"
#include "LargeBuffers.h"
#include "Name.h"
#include "PrivateKey.h"
#include "Object.h"
#include "ProviderBridge.h"
#include "Sha1.h"
#include "SignatureValueObject.h"
#include "Text.h"
#include "Tsp.h"
#include "Validation.h"
#include "CaMessages.h"
#include "Pfx.h"

namespace asn {

// The blob is written only on success, so a refused call leaves it as it was. Size 0 still
// allocates one byte: data is then non-null while length is 0. The limit of 0x7FFFFFFF keeps the
// later cast to DWORD from cutting the size.
DWORD AllocLibraryBlob(PKIBlob* blob, ULONGLONG size) {
  if (!blob) return PKI_E_INVALID_ARG;
  if (size > 0x7FFFFFFF) return PKI_E_NO_MEMORY;
  // A blob that holds a whole document takes huge pages (LargeBuffers.h).
  void* p = ov::AllocateBuffer(size ? (size_t)size : 1, true);
  if (!p) return PKI_E_NO_MEMORY;
  blob->data = (BYTE*)p;
  blob->length = (DWORD)size;
  return PKI_OK;
}

// Both fields are reset, so a second call on the same blob returns at the first test. A plain copy
// of the struct is not reset and would keep the released pointer. The wipe covers blob->length
// bytes, so the length must still be the allocated one.
void FreeLibraryBlob(PKIBlob* blob) {
  if (!blob || !blob->data) return;
  // Blobs hold whole contents: wiped at memset speed (the byte-wise wipe
  // cost milliseconds per MiB), still never dropped as a dead store.
  explicit_bzero(blob->data, blob->length);
  free(blob->data);
  blob->data = nullptr;
  blob->length = 0;
}

// The new blob belongs to the caller, who gives it back through FreeLibraryBlob. With n equal to 0
// the copy is skipped, so p may then be null.
DWORD BlobFromBytes(const uint8_t* p, size_t n, PKIBlob* out) {
  DWORD r = AllocLibraryBlob(out, n);
  if (r) return r;
  if (n) memcpy(out->data, p, n);
  return PKI_OK;
}

// The lengths are added up first, so the pieces go into one allocation with no joined buffer in
// between. Spans of 3, 0 and 5 bytes give a blob of 8, the last one copied to offset 3.
DWORD BlobFromSpans(std::initializer_list<ByteSpan> spans, PKIBlob* out) {
  size_t total = 0;
  for (const ByteSpan& span : spans) total += span.n;
  DWORD r = AllocLibraryBlob(out, total);
  if (r) return r;
  uint8_t* at = out->data;
  for (const ByteSpan& span : spans) {
    if (span.n) memcpy(at, span.p, span.n);
    at += span.n;
  }
  return PKI_OK;
}

namespace {

// Key identifier of RFC 5280 4.2.1.2 method 1: SHA-1 over the key bits.
void KeyId(const BYTE* key, DWORD length, uint8_t digest[20]) { Sha1(key, length, digest); }

// T fixes the class that is built, while iid picks the interface handed out, so asking for one the
// class lacks returns the error of its own QueryInterface.
template <class T, class I>
DWORD Create(DWORD iid, void** out) {
  Ref<T> obj(new T);
  return obj->QueryInterface(iid, out);
}

// Blank text parses as a name without attributes and so encodes as an empty sequence. Only null or
// malformed text gives an error, and out is left alone then.
DWORD NameEncoding(LPCWSTR text, der::Bytes& out) {
  if (!text) return PKI_E_INVALID_ARG;
  NameValue v;
  if (!v.ParseText(text)) return PKI_E_BAD_ENCODING;
  out = v.Encode();
  return PKI_OK;
}

// The tax number of a natural person (Library.def op 20): ten digits, or,
// for a person who has none, the passport series and number: two Cyrillic
// capitals and six digits. Blanks around the value are dropped; the series
// letters are folded to capitals and Latin look-alikes (as typed on a Latin
// keyboard) become the Cyrillic letters they stand for.
wchar_t SeriesLetter(wchar_t c) {
  // The two tables are paired by position and must keep the same length and order: the letter at
  // index n of kLatin becomes the one at index n of kCyrillic.
  static const wchar_t kLatin[] = L"ABCEHIKMOPTX";
  static const wchar_t kCyrillic[] = L"\u0410\u0412\u0421\u0415\u041D\u0406\u041A\u041C\u041E\u0420\u0422\u0425";
  // Folding comes before the lookup, so the table needs capitals only: c becomes C, found at index
  // 2, which gives U+0421.
  if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
  // wcschr also finds the terminator when c is 0, hence the second test. A Latin letter without a
  // look-alike, such as D, falls through to the final return of 0.
  if (const wchar_t* p = wcschr(kLatin, c)) return c ? kCyrillic[p - kLatin] : 0;
  if (c >= 0x0430 && c <= 0x044F) return (wchar_t)(c - 0x20);            // а..я
  // This row of small letters lies 0x50 above its capitals, not 0x20 as in the row before: U+0456
  // becomes U+0406.
  if (c >= 0x0450 && c <= 0x045F) return (wchar_t)(c - 0x50);            // ѐ..џ (і, ї, є)
  if (c == 0x0491) return 0x0490;                                        // ґ
  // What is already a capital passes unchanged. Anything else yields 0, which NormaliseTaxNumber
  // takes as a refusal of the whole value.
  if ((c >= 0x0410 && c <= 0x042F) || (c >= 0x0400 && c <= 0x040F) || c == 0x0490) return c;
  return 0;
}

// The value must not be null; ConvertTaxNumber checks that first. The result is written only when
// the value is accepted.
bool NormaliseTaxNumber(LPCWSTR value, WString& out) {
  WString v(value);
  // A string of blanks alone gives npos for both positions. The next line turns that into an empty
  // string, which then fails both length tests.
  size_t a = v.find_first_not_of(L" \t"), b = v.find_last_not_of(L" \t");
  v = a == WString::npos ? WString() : v.substr(a, b - a + 1);
  auto digits = [&](size_t from) {
    return std::all_of(v.begin() + (long)from, v.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  if (v.size() == 10 && digits(0)) {
    out = v;
    return true;
  }
  // The length test must stand first: digits(2) starts two characters in, which is within the
  // string only once the size is known to be 8.
  if (v.size() != 8 || !digits(2)) return false;
  // As an example, ab123456 keeps its six digits, while a and b become U+0410 and U+0412.
  wchar_t s0 = SeriesLetter(v[0]), s1 = SeriesLetter(v[1]);
  if (!s0 || !s1) return false;
  out = v;
  out[0] = s0, out[1] = s1;
  return true;
}

// The name is encoded through its interface, so this works for an IPKIName of a class other than
// Name too. Errors of Encode are passed on, such as PKI_E_EMPTY for a Name that was never set. The
// temporary blob is freed here once copied.
DWORD ObjectEncoding(IPKIName* name, der::Bytes& out) {
  if (!name) return PKI_E_INVALID_ARG;
  PKIBlob b = {0, nullptr};
  DWORD r = name->Encode(&b);
  if (r) return r;
  out.assign(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return PKI_OK;
}

// One static object of this class serves all callers. Its only field is the reference count:
// providers go straight to the bridge, and names, hashes and objects are produced from the
// arguments of each call.
class Library final : public IPKIFormatsLibrary {
 public:
  ULONG AddRef() override { return ++m_refs; }
  // The library object lives as long as the library; releases only count.
  ULONG Release() override { return m_refs > 0 ? --m_refs : 0; }
  // The output is cleared before the identifier is checked, so a refused query leaves null behind
  // and not an old pointer. A successful one adds a reference.
  DWORD QueryInterface(DWORD iid, void** out) override {
    if (!out) return PKI_E_INVALID_ARG;
    *out = nullptr;
    if (iid != PKI_IID_LIBRARY && iid != PKI_IID_UNKNOWN) return PKI_E_NO_INTERFACE;
    AddRef();
    *out = this;
    return PKI_OK;
  }

  DWORD GetVersion(ULONGLONG* version) override {
    if (!version) return PKI_E_INVALID_ARG;
    *version = PKI_LIBRARY_VERSION;
    return PKI_OK;
  }
  DWORD SetCSP(CSP* provider) override {
    bridge::SetNationalProvider(provider);
    return PKI_OK;
  }
  DWORD SetCSPI(CSPI* provider) override {
    bridge::SetInternationalProvider(provider);
    return PKI_OK;
  }
  DWORD AllocBlob(PKIBlob* blob, ULONGLONG size) override { return AllocLibraryBlob(blob, size); }
  DWORD FreeBlob(PKIBlob* blob) override {
    FreeLibraryBlob(blob);
    return PKI_OK;
  }
  DWORD MultiByteToWide(LPCSTR text, LPWSTR out, DWORD outChars) override {
    return Guarded([&]() -> DWORD {
      if (!text || !out || !outChars) return PKI_E_INVALID_ARG;
      WString w = FromCP1251(text);
      // outChars counts characters with the terminator included: a text of 5 characters needs room
      // for 6. If the room is too small, nothing is written.
      if (w.size() + 1 > outChars) return PKI_E_BUFFER_TOO_SMALL;
      memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
      return PKI_OK;
    });
  }
  DWORD WideToMultiByte(LPCWSTR text, LPSTR out, DWORD outBytes) override {
    return Guarded([&]() -> DWORD {
      if (!text || !out) return PKI_E_INVALID_ARG;
      return CopyText(ToCP1251(text), out, outBytes);
    });
  }
  // The class identifier selects the concrete class and iid the interface wanted from it. The
  // output is null from the start, so it stays null for an unknown class identifier.
  DWORD CreateInstance(DWORD classId, DWORD iid, void** out) override {
    return Guarded([&]() -> DWORD {
      if (!out) return PKI_E_INVALID_ARG;
      *out = nullptr;
      switch (classId) {
        case PKI_CLASS_CERTIFICATE:
          return Create<Certificate, IPKICertificateProperties>(iid, out);
        case PKI_CLASS_CERTIFICATE_REQUEST:
          return Create<CertificateRequest, IPKICertificateRequest>(iid, out);
        case PKI_CLASS_NAME:
          return Create<Name, IPKIName>(iid, out);
        case PKI_CLASS_ATTRIBUTE:
          return Create<CmsAttribute, IPKIAttribute>(iid, out);
        case PKI_CLASS_ATTRIBUTES:
          return Create<CmsAttributes, IPKIAttributesEx>(iid, out);
        case PKI_CLASS_CONTENT_INFO:
          return Create<CmsContentInfo, IPKIContentInfo>(iid, out);
        case PKI_CLASS_DATA_CONTENT:
          return Create<CmsDataContent, IPKIDataContent>(iid, out);
        case PKI_CLASS_SIGNED_DATA:
          return Create<CmsSignedData, IPKISignedData>(iid, out);
        case PKI_CLASS_ENVELOPED_DATA:
          return Create<CmsEnvelopedData, IPKIEnvelopedData>(iid, out);
        case PKI_CLASS_SIGNER_INFO:
          return Create<CmsSignerInfo, IPKISignerInfo>(iid, out);
        case PKI_CLASS_PRIVATE_KEY:
          return Create<PrivateKey, IPKIPrivateKey3>(iid, out);
        case PKI_CLASS_KEY_DATA:
          return CreateKeyData(iid, out);
        // These classes share one factory, so the class identifier is passed on to tell them
        // apart; the OCSP group below does the same.
        case PKI_CLASS_CRL:
        case PKI_CLASS_CRL_ENTRY:
        case PKI_CLASS_CRL_NUMBER:
        case PKI_CLASS_CRL_REASON:
        case PKI_CLASS_INVALIDITY_DATE:
        case PKI_CLASS_CRL_POINTS:
          return CreateCrlObject(classId, iid, out);
        case PKI_CLASS_OCSP_REQUEST:
        case PKI_CLASS_OCSP_SINGLE_REQUEST:
        case PKI_CLASS_OCSP_NONCE:
        case PKI_CLASS_OCSP_RESPONSE:
        case PKI_CLASS_OCSP_SINGLE_RESPONSE:
          return CreateOcspObject(classId, iid, out);
        case PKI_CLASS_KEY_PARAMETERS:
        // Both classes lead to the same call and the class identifier is not passed on, so only
        // iid can tell them apart.
        case PKI_CLASS_KEY_AGREEMENT_PARAMETERS:
          return CreateNationalParameters(iid, out);
        case PKI_CLASS_DATA_CHECKER:
          return Create<DataChecker, IPKIDataChecker>(iid, out);
        case PKI_CLASS_PUBLIC_KEY_INFO:
          return Create<PublicKeyInfoObject, IPKIPublicKeyInfo>(iid, out);
        case PKI_CLASS_TST_INFO:
          return Create<TSTInfo, IPKITSTInfoEx>(iid, out);
        case PKI_CLASS_TIME_STAMP_REQUEST:
          return Create<TimeStampRequest, IPKITimeStampRequest>(iid, out);
        case PKI_CLASS_TIME_STAMP_RESPONSE:
          return Create<TimeStampResponse, IPKITimeStampResponse>(iid, out);
        case PKI_CLASS_OCSP_RESPONSE_REF:
          return Create<OCSPResponseRef, IPKIOCSPResponseRef>(iid, out);
        case PKI_CLASS_REVOCATION_REFS:
          return Create<RevocationRefs, IPKIRevocationRefs>(iid, out);
        case PKI_CLASS_REVOCATION_VALUES:
          return Create<RevocationValues, IPKIRevocationValues>(iid, out);
        case PKI_CLASS_CERTIFICATE_REFS:
          return Create<CertificateRefs, IPKICertificateRefsEx>(iid, out);
        case PKI_CLASS_CERTIFICATE_VALUES:
          return Create<CertificateValues, IPKICertificateValues>(iid, out);
        case PKI_CLASS_EXTENSION_VALUES:
          return Create<ExtensionValues, IPKIExtensionValues>(iid, out);
        case PKI_CLASS_DVCS_REQUEST:
          return Create<DVCSRequest, IPKIDVCSRequest>(iid, out);
        case PKI_CLASS_DVCS_RESPONSE:
          return Create<DVCSResponse, IPKIDVCSResponse>(iid, out);
        case PKI_CLASS_CERT_STATUS_REQUEST:
          return Create<CertStatusRequest, IPKICertStatusRequest>(iid, out);
        case PKI_CLASS_PFX:
          return CreatePfx(iid, out);
        case PKI_CLASS_CA_MESSAGE:
          return Create<CmsMessage, IPKICAMessage>(iid, out);
        case PKI_CLASS_KEY_CONTAINER:
          return CreateNationalContainer(iid, out);
        case PKI_CLASS_RECIPIENT_INFO:
          return Create<CmsRecipientInfo, IPKIRecipientInfo>(iid, out);
        case PKI_CLASS_CANONICAL_OBJECT:
          return Create<CanonicalObject, IPKICanonicalObject>(iid, out);
        case PKI_CLASS_GENERATOR_SEED:
          return Create<GeneratorSeed, IPKIGeneratorSeed>(iid, out);
        case PKI_CLASS_SIGNATURE_VALUE:
          return Create<SignatureValueObject, IPKISignatureValue>(iid, out);
        default:
          return PKI_E_NOT_SUPPORTED;
      }
    });
  }
  DWORD SplitName(LPCWSTR name, PKINameParts* parts) override {
    return Guarded([&] { return SplitNameParts(name, parts); });
  }
  DWORD ComposeName(const PKINameParts* parts, LPWSTR out, DWORD* chars) override {
    return Guarded([&]() -> DWORD {
      WString text;
      DWORD r = ComposeNameParts(parts, text);
      return r ? r : CopyWide(text, out, chars);
    });
  }
  DWORD RSAKeyIdentifier(const BYTE* key, DWORD length, uint32_t words[5]) override {
    if (!key || !length || !words) return PKI_E_INVALID_ARG;
    uint8_t d[20];
    KeyId(key, length, d);
    // The 20 digest bytes are copied in memory order, not assembled into numbers, so the numeric
    // value of each word depends on the byte order of the machine.
    memcpy(words, d, 20);
    return PKI_OK;
  }
  // The text is parsed and encoded first, so the hash covers string types chosen by ParseText. A
  // name decoded from elsewhere keeps its own string types and can hash differently through
  // HashNameObjectGOST, even if both show the same text.
  DWORD HashNameGOST(LPCWSTR name, BYTE hash[32]) override {
    return Guarded([&]() -> DWORD {
      der::Bytes enc;
      DWORD r = NameEncoding(name, enc);
      return r ? r : bridge::GOST34311Hash(enc.data(), enc.size(), nullptr, hash);
    });
  }
  DWORD HashNameSHA(LPCWSTR name, DWORD bits, BYTE* hash) override {
    return Guarded([&]() -> DWORD {
      der::Bytes enc;
      DWORD r = NameEncoding(name, enc);
      return r ? r : bridge::SHAHash(bits, enc.data(), enc.size(), hash);
    });
  }
  // Same as MakeKeyDataWithCode with the code fixed at 1.
  DWORD MakeKeyData(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, PKIKeyDataRecord* record) override {
    return Guarded([&] { return MakeKeyDataRecord(key, length, parameters, 1, record); });
  }
  DWORD ConvertTaxNumber(LPCWSTR value, DWORD mode, LPWSTR out, DWORD* chars) override {
    return Guarded([&]() -> DWORD {
      if (!value || !chars) return PKI_E_INVALID_ARG;
      if (mode != 1 && mode != 2) return PKI_E_NOT_SUPPORTED;
      WString v;
      return NormaliseTaxNumber(value, v) ? CopyWide(v, out, chars) : (DWORD)PKI_E_INVALID_ARG;
    });
  }
  DWORD HashNameObjectSHA(IPKIName* name, DWORD bits, BYTE* hash) override {
    return Guarded([&]() -> DWORD {
      der::Bytes enc;
      DWORD r = ObjectEncoding(name, enc);
      return r ? r : bridge::SHAHash(bits, enc.data(), enc.size(), hash);
    });
  }
  DWORD HashNameObjectGOST(IPKIName* name, BYTE hash[32]) override {
    return Guarded([&]() -> DWORD {
      der::Bytes enc;
      DWORD r = ObjectEncoding(name, enc);
      return r ? r : bridge::GOST34311Hash(enc.data(), enc.size(), nullptr, hash);
    });
  }
  // Each pair becomes a relative name of its own, in the order given, since Append never joins an
  // existing one. The whole list is checked on the way, and the object is created only after the
  // last pair, so a bad entry leaves the output null.
  DWORD MakeName(DWORD count, const LPCSTR* oidList, const LPCWSTR* values, IPKIName** name) override {
    return Guarded([&]() -> DWORD {
      if (!name) return PKI_E_INVALID_ARG;
      *name = nullptr;
      if (!count || !oidList || !values || count > 64) return PKI_E_INVALID_ARG;
      NameValue v;
      for (DWORD i = 0; i < count; ++i) {
        der::Bytes content;
        // The encoded content is thrown away; the call serves only to check that the OID can be
        // encoded before it is stored.
        if (!oidList[i] || !values[i] || !values[i][0] || !der::EncodeOid(oidList[i], content))
          return PKI_E_INVALID_ARG;
        v.Append(oidList[i], NameValueFor(oidList[i], values[i]));
      }
      *name = new Name(v);
      return PKI_OK;
    });
  }
  DWORD MakeKeyDataWithCode(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD code,
                            PKIKeyDataRecord* record) override {
    return Guarded([&] { return MakeKeyDataRecord(key, length, parameters, code, record); });
  }
  // Forms 0 and 1 encode the strings anew before hashing, while form 2 hashes the encoding the
  // object itself gives.
  DWORD HashNameObjectGOSTForm(IPKIName* name, DWORD form, BYTE hash[32]) override {
    return Guarded([&]() -> DWORD {
      if (form > 2) return PKI_E_INVALID_ARG;
      if (form == 2) return HashNameObjectGOST(name, hash);
      // Re-encoding needs the parsed value, which only a Name that has been set can give. Another
      // implementation or an unset name therefore ends in PKI_E_INVALID_ARG here, though form 2
      // would report what the object's Encode returns.
      const NameValue* v = Name::ValueOf(name);
      if (!v) return PKI_E_INVALID_ARG;
      der::Bytes enc = v->EncodeStringsAs((int)form);
      return bridge::GOST34311Hash(enc.data(), enc.size(), nullptr, hash);
    });
  }
  // The digest size is given in bytes here, whereas the SHA methods take it in bits.
  DWORD HashNameObjectDSTU7564(IPKIName* name, DWORD bytes, BYTE* hash) override {
    return Guarded([&]() -> DWORD {
      der::Bytes enc;
      DWORD r = ObjectEncoding(name, enc);
      return r ? r : bridge::DSTU7564Hash(enc.data(), enc.size(), bytes, hash);
    });
  }
  DWORD ECDSAKeyIdentifier(const BYTE* key, DWORD length, BYTE id[32]) override {
    if (!key || !length || !id) return PKI_E_INVALID_ARG;
    // SHA-1 fills only the first 20 of the 32 bytes; the other 12 stay zero from this call, so the
    // whole field can be compared.
    memset(id, 0, 32);
    KeyId(key, length, id);
    return PKI_OK;
  }

 private:
  std::atomic<ULONG> m_refs{0};
};

Library s_library;
// Guards the initialisation count, which the three exported functions read or change. The methods
// of the library object do not take it.
std::mutex s_lock;
DWORD s_dwInitCount = 0;

}  // namespace

}  // namespace asn

// Calls are counted, so each one needs its own PKIFinalize before the providers are dropped.
OV_EXPORT DWORD PKIInitialize(void) {
  std::lock_guard<std::mutex> lock(asn::s_lock);
  ++asn::s_dwInitCount;
  return PKI_OK;
}

OV_EXPORT DWORD PKIGetInterface(IPKIFormatsLibrary** library) {
  if (!library) return PKI_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(asn::s_lock);
  *library = nullptr;
  // Without a prior PKIInitialize the caller gets PKI_E_EMPTY and a null pointer, and no reference
  // is added.
  if (asn::s_dwInitCount == 0) return PKI_E_EMPTY;
  asn::s_library.AddRef();
  *library = &asn::s_library;
  return PKI_OK;
}

OV_EXPORT DWORD PKIFinalize(void) {
  std::lock_guard<std::mutex> lock(asn::s_lock);
  // The first test keeps the unsigned count from wrapping when PKIFinalize is called too often;
  // such a call still returns PKI_OK. After two initialisations the first call here only lowers
  // the count to 1 and the providers stay set.
  if (asn::s_dwInitCount > 0 && --asn::s_dwInitCount == 0) {
    // Providers are not ours; forget them with the last user.
    asn::s_library.SetCSP(nullptr);
    asn::s_library.SetCSPI(nullptr);
  }
  return PKI_OK;
}
