// Completing the bare request of a new key for the certification authority:
// the owner's subject, the extensions of the national profile, and a new
// self-signature with the key itself. Also replacing the extended key usage
// of a finished request.

#include <cstring>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

// Not all of these name extensions: kNationalQualifiedPolicy is a policy, kEDRPOUAttribute an
// attribute type, and kCARepository and kTimeStamping are access methods that go inside the
// subject information access extension.
constexpr const char* kSubjectKeyIdentifier = "2.5.29.14";
constexpr const char* kKeyUsage = "2.5.29.15";
constexpr const char* kSubjectAltNames = "2.5.29.17";
constexpr const char* kBasicConstraints = "2.5.29.19";
constexpr const char* kCertificatePolicies = "2.5.29.32";
constexpr const char* kExtKeyUsage = "2.5.29.37";
constexpr const char* kSubjectDirectoryAttributes = "2.5.29.9";
constexpr const char* kQCStatements = "1.3.6.1.5.5.7.1.3";
constexpr const char* kSubjectInfoAccess = "1.3.6.1.5.5.7.1.11";
constexpr const char* kNationalQualifiedPolicy = "1.2.804.2.1.1.1.2.2";
constexpr const char* kEDRPOUAttribute = "1.2.804.2.1.1.1.11.1.4.2.1";
constexpr const char* kCARepository = "1.3.6.1.5.5.7.48.5";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.48.3";
// The hash variant of a national request signed with GOST 34.311.
constexpr DWORD kGOSTHashVariant = 1;
// The two building methods pass this size on for signing. ChangeRequestExtKeyUsage uses it only
// when the request's own hash is neither 48 nor 64 bytes long.
constexpr DWORD kDSTU7564HashBytes = 32;

// A null text and an empty one both count as not given, so callers need not tell them apart.
bool Given(LPCSTR s) { return s && *s; }

// The OIDs of a NUL-separated list ended by an empty text.
std::vector<std::string> OidList(LPCSTR pszList) {
  // Each step passes one text and its terminator: from "1.2" the pointer moves 3 + 1 = 4
  // characters. Null and an empty list both give an empty vector. The list must really end with an
  // empty text, as nothing else stops the walk.
  std::vector<std::string> out;
  for (LPCSTR p = pszList; p && *p; p += strlen(p) + 1) out.emplace_back(p);
  return out;
}

// A library blob that frees itself.
class LibraryBlob {
 public:
  // The library pointer is kept as it is, without taking a reference, so the library must outlive
  // the blob.
  explicit LibraryBlob(IPKIFormatsLibrary* pLibrary) : m_pLibrary(pLibrary) {}
  ~LibraryBlob() {
    if (m_blob.data) m_pLibrary->FreeBlob(&m_blob);
  }
  // Two copies would free the same data twice, so copying is ruled out.
  LibraryBlob(const LibraryBlob&) = delete;
  LibraryBlob& operator=(const LibraryBlob&) = delete;
  // Gives the library a place to write and does not release what is already held, so pass it again
  // only while the blob is still empty.
  PKIBlob* out() { return &m_blob; }
  const PKIBlob& get() const { return m_blob; }

 private:
  IPKIFormatsLibrary* m_pLibrary;
  PKIBlob m_blob = {0, nullptr};
};

// The extensions of one request, put on it in the order they are added.
class RequestExtensions {
 public:
  // Nothing is owned here: the formats object, the library and the request must all outlive this
  // helper.
  RequestExtensions(SPKIFormats& formats, IPKIFormatsLibrary* pLibrary, IPKICertificateRequestEditor* pRequest)
      : m_formats(formats), m_pLibrary(pLibrary), m_pRequest(pRequest) {}

  // A value the library's extension-value maker makes.
  template <class F>
  bool Make(const char* pszOid, bool bCritical, F make) {
    // `make` gets the value maker and an empty blob and returns a library code, 0 for success. The
    // blob is released on return whether or not the extension could be put on the request.
    PKIRef<IPKIExtensionValues> values;
    if (m_pLibrary->CreateInstance(PKI_CLASS_EXTENSION_VALUES, PKI_IID_EXTENSION_VALUES, values.outVoid()) != 0 ||
        !values)
      return false;
    LibraryBlob value(m_pLibrary);
    return make(values.get(), value.out()) == 0 && Put(pszOid, bCritical, value.get().data, value.get().length);
  }
  // The subject key identifier (32 bytes for national keys, else 20), the
  // critical key usage and, when there are any, the extended key usages:
  // what every completed request starts with.
  bool AddKeyExtensions(const BYTE keyID[32], bool bNational, ULONGLONG qwBits,
                        const std::vector<std::string>& usages) {
    // The pointers borrow the characters of `usages`, so that vector must stay unchanged until
    // ExtKeyUsage has been called.
    std::vector<LPCSTR> pointers;
    for (const std::string& u : usages) pointers.push_back(u.c_str());
    // The chain stops at the first failure and takes nothing back, so a false result can leave
    // some extensions on the request. The callers then give the whole request up.
    return Make(kSubjectKeyIdentifier, false,
                [&](IPKIExtensionValues* v, PKIBlob* b) {
                  return v->SubjectKeyIdentifier(keyID, bNational ? 32 : 20, b);
                }) &&
           Make(kKeyUsage, true, [&](IPKIExtensionValues* v, PKIBlob* b) { return v->KeyUsage((DWORD)qwBits, b); }) &&
           (pointers.empty() || Make(kExtKeyUsage, false, [&](IPKIExtensionValues* v, PKIBlob* b) {
              return v->ExtKeyUsage((DWORD)pointers.size(), pointers.data(), b);
            }));
  }
  // A value one of the formats' extension builders made; an empty one adds
  // nothing.
  bool Take(const char* pszOid, bool bCritical, BOOL bMade, Blob* pValue) {
    // The builder's call is written as an argument, so it has finished before pValue is read here.
    // The value is released on every path, also when the builder failed, which lets the callers
    // use one blob for all their extensions.
    const bool ok = bMade && (pValue->data == nullptr || Put(pszOid, bCritical, pValue->data, pValue->length));
    m_formats.FreeBlob(pValue);
    return ok;
  }

 private:
  bool Put(const char* pszOid, bool bCritical, const BYTE* pValue, DWORD dwLength) {
    return m_pRequest->PutExtension(pszOid, bCritical ? 1 : 0, pValue, dwLength) == 0;
  }

  SPKIFormats& m_formats;
  IPKIFormatsLibrary* m_pLibrary;
  IPKICertificateRequestEditor* m_pRequest;
};

}  // namespace

// The request of a key: decoded, its kind read and open for editing.
BOOL SPKIFormats::OpenRequestForEditing(const Blob* pRequest, IPKICertificateRequestEditor** ppEditor,
                                        DWORD* pdwKind) {
  *ppEditor = nullptr;
  PKIRef<IPKICertificateRequest> request;
  PKIRef<IPKICertificateRequestEditor> editor;
  DWORD kind = 0;
  if (!DecodeCertificateRequest(pRequest, request.out()) || !request ||
      request->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_EDITOR, editor.outVoid()) != 0 || !editor ||
      editor->GetPublicKeyKind(&kind) != 0 || editor->EditDecoded() != 0)
    return FALSE;
  // These are the three kinds SignEditedRequest can sign. Another kind is refused here, before a
  // caller has changed anything in the request.
  if (kind != PKI_KEY_NATIONAL && kind != PKI_KEY_RSA && kind != PKI_KEY_ECDSA) return FALSE;
  *pdwKind = kind;
  *ppEditor = editor.Detach();
  // The editor is handed to the caller only on this path, and the caller must release it; on a
  // failure *ppEditor stays null.
  return TRUE;
}

// Signs the edited request with the private key of its kind: for a national
// key with GOST 34.311 (hash variant 1) or DSTU 7564 of dwHashBytes, with
// the key-agreement key when the request is for encryption only. The key
// must be the request's own: a request signed by another key is refused
// here, not by the authority later.
BOOL SPKIFormats::SignEditedRequest(IPKIPrivateKey* pKey, IPKICertificateRequestEditor* pRequest, DWORD dwKind,
                                    DWORD dwHashVariant, DWORD dwHashBytes, uint32_t dwUsageBoth,
                                    uint32_t dwUsageEncryptionOnly) {
  // dwUsageBoth takes precedence: with it set, dwUsageEncryptionOnly changes nothing here. RSA and
  // ECDSA requests never use the key-agreement key.
  const BOOL bAgreement = dwKind == PKI_KEY_NATIONAL && !dwUsageBoth && dwUsageEncryptionOnly ? TRUE : FALSE;
  if (!CheckPrivateKeyMatchesRequest(bAgreement, pRequest, pKey)) return FALSE;
  if (dwKind == PKI_KEY_ECDSA) {
    PKIRef<IPKIPrivateKey2> key2;
    ov::SecureBytes d(PKI_ECDSA_PRIVATE_KEY_MAX);
    // The length goes in as the room of the buffer and afterwards stands for the key's own size,
    // which is what SignECDSA is given.
    DWORD length = PKI_ECDSA_PRIVATE_KEY_MAX;
    IntlECDSAParameters domain;
    return pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) == 0 && key2 &&
           key2->GetECDSAKey(d.data(), &length, nullptr, nullptr, (BYTE*)&domain) == 0 &&
           pRequest->SignECDSA(d.data(), length, (const BYTE*)&domain) == 0;
  }
  if (dwKind == PKI_KEY_RSA) {
    ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
    uint32_t record[2] = {0, 0};
    if (pKey->GetRSAKey(value.data(), &length, record) != 0) return FALSE;
    // GetRSAKey fills the first field and the second is chosen here from it: 2048 or more gives
    // 256, while 1024 gives 160.
    record[1] = record[0] >= 2048 ? 256 : 160;
    return pRequest->SignRSA(value.data(), record) == 0;
  }
  if (dwKind != PKI_KEY_NATIONAL) return FALSE;
  ov::SecureBytes key(PKI_NATIONAL_KEY_MAX);
  DWORD length = (DWORD)key.size();
  PKIRef<IPKIKeyParameters> parameters;
  // GetNationalKey brings the parameters with the key; GetKeyAgreementKey does not, so on that
  // path they are fetched separately further down.
  DWORD r = bAgreement ? pKey->GetKeyAgreementKey(key.data(), &length)
                       : pKey->GetNationalKey(key.data(), &length, parameters.out());
  // A key only the dense form holds signs in that form, always over DSTU 7564.
  if (r == PKI_E_LONG_FORM) return SignDenseRequest(pKey, bAgreement, pRequest, dwHashBytes);
  // The key object has no key bytes to give. This way out exists only for hash variant 1; with
  // another variant the error stays in r and the method returns FALSE below.
  if (r == PKI_E_ABSENT && dwHashVariant == kGOSTHashVariant) {
    // A key its device holds (it matched the request above) signs there.
    if ((bAgreement ? pKey->GetKeyAgreementParameters(parameters.out()) : pKey->GetParameters(parameters.out())) != 0 ||
        !parameters)
      return FALSE;
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
    // Signing is not enough on this path: the request's new signature is also verified, and one
    // that does not verify is reported as a failure.
    return spkicms::SignRequestThroughBinding(this, m_pCSP, pRequest, parameters.get(), &binding) &&
           VerifyCertificateRequestSignature(pRequest);
  }
  // On the agreement path r is reused: a failed key read becomes PKI_E_FAIL, and a good one is
  // replaced by the result of reading the parameters. The test that follows thus covers both steps
  // for both kinds of key.
  if (bAgreement) r = r == 0 ? pKey->GetKeyAgreementParameters(parameters.out()) : (DWORD)PKI_E_FAIL;
  if (r != 0 || !parameters) return FALSE;
  // The size in dwHashBytes matters only for DSTU 7564; the GOST 34.311 call has no such argument.
  if (dwHashVariant == kGOSTHashVariant) return pRequest->SignNational(key.data(), length, parameters.get()) == 0;
  return pRequest->SignDSTU7564(key.data(), length, parameters.get(), dwHashBytes) == 0;
}

// The order is fixed by what each step destroys or covers. The hash variant, the key identifier
// and the old usages are read before ClearExtensions drops the extensions, then the subject and
// the new extensions are put in, and the signature comes last because it covers them all.
BOOL SPKIFormats::BuildGeneratedKeyRequest(IPKIPrivateKey* pKey, const Blob* pRequest, LPCSTR pszSubject,
                                           LPCSTR pszStreet, LPCSTR pszPhone, LPCSTR pszDNS, LPCSTR pszEMail,
                                           LPCSTR pszUPN, int32_t nAttributes, const LPCSTR* ppszAttributeOIDs,
                                           const LPCSTR* ppszAttributeValues, LPCSTR pszExtKeyUsages,
                                           uint32_t dwQualified, uint32_t dwUsageBoth,
                                           uint32_t dwUsageEncryptionOnly, Blob* pOut) {
  if (!pKey || !pRequest || !pOut || !m_pLibrary) return FALSE;
  *pOut = Blob{0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring subject;
    if (Given(pszSubject) && !TextToWide(pszSubject, subject)) return FALSE;
    PKIRef<IPKICertificateRequestEditor> request;
    DWORD kind = 0;
    if (!OpenRequestForEditing(pRequest, request.out(), &kind)) return FALSE;
    DWORD hashVariant = kGOSTHashVariant;
    // For RSA and ECDSA the variant keeps its initial value, which SignEditedRequest does not look
    // at for those kinds.
    if (kind == PKI_KEY_NATIONAL && !GetRequestHashAlgorithmCode(request.get(), &hashVariant)) return FALSE;
    // A request of a key only the dense form holds is signed in that form,
    // over DSTU 7564: its identifier by that hash is the dense form's, by
    // which the key object names the key.
    BYTE keyID[32] = {0};
    if (!ComputeRequestKeyIdentifier(request.get(), TRUE, FALSE, keyID)) return FALSE;

    // Without a list of its own the request keeps the usages it asked for.
    std::vector<std::string> usages = OidList(pszExtKeyUsages);
    // Null and an empty list differ here: null copies the usages the request already has, while an
    // empty list leaves the new request without an extended key usage extension. The copy has to
    // be made before the extensions are cleared.
    if (!pszExtKeyUsages) {
      char oid[kSPKIOidBytes];
      for (DWORD i = 0; GetRequestExtKeyUsageAt(request.get(), i, oid); i++) usages.emplace_back(oid);
    }
    if (request->ClearExtensions() != 0) return FALSE;

    PKIRef<IPKIName> name;
    // Without a subject text the name already in the request stays.
    if (!subject.empty()) {
      if (m_pLibrary->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()) != 0 || !name ||
          name->SetText(subject.c_str()) != 0 || request->SetSubjectNameObject(name.get()) != 0)
        return FALSE;
    }
    const bool bNational = kind == PKI_KEY_NATIONAL;
    ULONGLONG bits = 0;
    // The key usage is worked out from the key's kind and the two usage flags, not taken over from
    // the old request.
    if (!GetExpectedKeyUsage(4, 0, kind, dwUsageBoth, dwUsageEncryptionOnly, &bits)) return FALSE;

    RequestExtensions x(*this, m_pLibrary, request.get());
    Blob made = {0, nullptr};
    if (!x.AddKeyExtensions(keyID, bNational, bits, usages)) return FALSE;
    // dwQualified counts for national keys only. For RSA and ECDSA it is ignored without an error,
    // and neither the policy nor the statements are added.
    const bool bQualified = bNational && dwQualified;
    if (bQualified && !x.Take(kCertificatePolicies, false,
                              MakeCertificatePolicies(kNationalQualifiedPolicy, nullptr, &made), &made))
      return FALSE;
    // One given text is enough to add the extension, and with none of the five it is left out
    // altogether.
    if ((Given(pszStreet) || Given(pszPhone) || Given(pszDNS) || Given(pszEMail) || Given(pszUPN)) &&
        !x.Take(kSubjectAltNames, false, MakeSubjectAltNames(pszStreet, pszPhone, pszDNS, pszEMail, pszUPN, &made),
                &made))
      return FALSE;
    // Not critical here, while BuildCertificateRequest marks the same extension critical.
    if (!x.Take(kBasicConstraints, false, MakeBasicConstraints(0, 0, &made), &made)) return FALSE;
    if (nAttributes > 0 &&
        !x.Take(kSubjectDirectoryAttributes, false,
                MakeSubjectDirectoryAttributes(nAttributes, ppszAttributeOIDs, ppszAttributeValues, &made), &made))
      return FALSE;
    if (bQualified &&
        !x.Take(kQCStatements, false,
                MakeQCStatements(1, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, 0, nullptr, &made),
                &made))
      return FALSE;
    // The chain encodes only a request that was signed.
    return SignEditedRequest(pKey, request.get(), kind, hashVariant, kDSTU7564HashBytes, dwUsageBoth,
                             dwUsageEncryptionOnly) &&
           EncodeObject(request.get(), pOut);
  });
}

// Edits the request in place and does not sign it, so a signature it already had no longer fits.
// The caller has to sign afterwards, as ChangeRequestExtKeyUsage does.
BOOL SPKIFormats::SetRequestExtKeyUsage(IPKICertificateRequest* pRequest, LPCSTR pszExtKeyUsages) {
  if (!pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequestEditor> request;
    if (pRequest->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_EDITOR, request.outVoid()) != 0 || !request) return FALSE;
    // A decoded request is taken over; one being built is edited as it is.
    const DWORD taken = request->EditDecoded();
    if (taken != 0 && taken != PKI_E_EMPTY) return FALSE;
    // A request that asks for no extension at all has no list to change.
    LibraryBlob any(m_pLibrary);
    DWORD critical = 0;
    // Only these four extensions are looked at, and the request is refused when all four are
    // absent. The && stops at the first answer that is not "absent", so `any` is filled at most
    // once and its destructor has one value to free.
    if (request->GetExtensionValue(kSubjectKeyIdentifier, any.out(), &critical) == PKI_E_ABSENT &&
        request->GetExtensionValue(kKeyUsage, any.out(), &critical) == PKI_E_ABSENT &&
        request->GetExtensionValue(kExtKeyUsage, any.out(), &critical) == PKI_E_ABSENT &&
        request->GetExtensionValue(kBasicConstraints, any.out(), &critical) == PKI_E_ABSENT)
      return FALSE;
    std::vector<std::string> usages = OidList(pszExtKeyUsages);
    std::vector<LPCSTR> pointers;
    for (const std::string& u : usages) pointers.push_back(u.c_str());
    // A null or empty list is refused: this method can replace the usages but not remove them.
    // BuildGeneratedKeyRequest, by contrast, accepts both.
    if (pointers.empty()) return FALSE;
    RequestExtensions x(*this, m_pLibrary, request.get());
    return x.Make(kExtKeyUsage, false, [&](IPKIExtensionValues* v, PKIBlob* b) {
      return v->ExtKeyUsage((DWORD)pointers.size(), pointers.data(), b);
    });
  });
}

// Decodes the caller's bytes into a new object, so pRequest itself stays as it was. The extended
// key usage is the one extension put anew; the subject and the other extensions are not touched
// before the request is signed again.
BOOL SPKIFormats::ChangeRequestExtKeyUsage(IPKIPrivateKey* pKey, const Blob* pRequest, LPCSTR pszExtKeyUsages,
                                           uint32_t dwUsageBoth, uint32_t dwUsageEncryptionOnly, Blob* pOut) {
  if (!pKey || !pRequest || !pOut || !m_pLibrary) return FALSE;
  *pOut = Blob{0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequestEditor> request;
    DWORD kind = 0;
    if (!OpenRequestForEditing(pRequest, request.out(), &kind)) return FALSE;
    DWORD hashVariant = kGOSTHashVariant, hashBits = kDSTU7564HashBytes * 8;
    // For a national key the variant and the hash size are read from the request, so the new
    // signature keeps the algorithm of the old one.
    if (kind == PKI_KEY_NATIONAL && !GetRequestHashAlgorithm(request.get(), &hashVariant, &hashBits)) return FALSE;
    // 384 bits give 48 bytes and 512 give 64, which are kept; 256 or another size ends as 32.
    const DWORD hashBytes = hashBits / 8 == 48 || hashBits / 8 == 64 ? hashBits / 8 : kDSTU7564HashBytes;
    return SetRequestExtKeyUsage(request.get(), pszExtKeyUsages) &&
           SignEditedRequest(pKey, request.get(), kind, hashVariant, hashBytes, dwUsageBoth, dwUsageEncryptionOnly) &&
           EncodeObject(request.get(), pOut);
  });
}

// Unlike BuildGeneratedKeyRequest, this takes the request type, subject type and path length from
// the caller, leaves the subject name as it is, and treats a null usage list as no usages instead
// of keeping the old ones.
BOOL SPKIFormats::BuildCertificateRequest(IPKIPrivateKey* pKey, const Blob* pRequest, IPKIPublicKeyInfo* pPublicKey,
                                          uint32_t dwRequestType,
                                          LPCSTR pszStreet, LPCSTR pszPhone, LPCSTR pszDNS, LPCSTR pszEMail,
                                          uint32_t dwSubjectType, uint32_t dwSubjectSubType,
                                          LPCSTR pszExtKeyUsages, LPCSTR pszCARepository, LPCSTR pszTimeStamping,
                                          LPCSTR pszEDRPOU, uint32_t dwNationalQualified, uint32_t dwCompliance,
                                          uint32_t dwPathLength, uint32_t dwUsageBoth,
                                          uint32_t dwUsageEncryptionOnly, uint32_t dwDSTU7564, Blob* pOut) {
  // pOut is emptied before the other arguments are checked, so a refused call leaves an empty blob
  // and not an old value.
  if (!pOut) return FALSE;
  *pOut = Blob{0, nullptr};
  // Only a request made from the key is completed: a new one from a bare
  // public-key object is not made here.
  (void)pPublicKey;
  (void)dwDSTU7564;
  if (!pKey || !pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequestEditor> request;
    DWORD kind = 0;
    if (!OpenRequestForEditing(pRequest, request.out(), &kind)) return FALSE;
    DWORD hashVariant = kGOSTHashVariant;
    if (kind == PKI_KEY_NATIONAL && !GetRequestHashAlgorithmCode(request.get(), &hashVariant)) return FALSE;
    BYTE keyID[32] = {0};
    // The identifier is computed first, before the extensions are cleared and the type is set. The
    // third argument follows the request's hash and is true when the variant is not GOST 34.311,
    // whereas BuildGeneratedKeyRequest passes FALSE there.
    if (!ComputeRequestKeyIdentifier(request.get(), TRUE, hashVariant != kGOSTHashVariant, keyID) ||
        request->ClearExtensions() != 0 || request->SetRequestType(dwRequestType) != 0)
      return FALSE;
    const bool bNational = kind == PKI_KEY_NATIONAL;
    ULONGLONG bits = 0;
    if (!GetExpectedKeyUsage(dwSubjectType, dwSubjectSubType, kind, dwUsageBoth, dwUsageEncryptionOnly, &bits))
      return FALSE;
    std::vector<std::string> usages = OidList(pszExtKeyUsages);
    // One usage from the device classes, such as the OID ending in .8.29, is enough. The flag goes
    // only into the qualified statements, so it has no effect when none are asked for.
    BOOL bSecureDevice = FALSE;
    for (const std::string& u : usages)
      if (IsKeyStorageDeviceKeyUsage(u.c_str())) bSecureDevice = TRUE;

    RequestExtensions x(*this, m_pLibrary, request.get());
    Blob made = {0, nullptr};
    if (!x.AddKeyExtensions(keyID, bNational, bits, usages)) return FALSE;
    // National qualification needs a national key, while compliance works with each kind. An RSA
    // request with both arguments set therefore still gets the policy and the statements, with the
    // first statement flag 0 and the second 1.
    const bool bStatements = (bNational && dwNationalQualified) || dwCompliance;
    if (bStatements && !x.Take(kCertificatePolicies, false,
                               MakeCertificatePolicies(kNationalQualifiedPolicy, nullptr, &made), &made))
      return FALSE;
    if ((Given(pszStreet) || Given(pszPhone) || Given(pszDNS) || Given(pszEMail)) &&
        !x.Take(kSubjectAltNames, false, MakeSubjectAltNames(pszStreet, pszPhone, pszDNS, pszEMail, nullptr, &made),
                &made))
      return FALSE;
    // Only request type 1 asks for an authority certificate.
    if (!x.Take(kBasicConstraints, true, MakeBasicConstraints(dwRequestType == 1, dwPathLength, &made), &made))
      return FALSE;
    if (Given(pszEDRPOU)) {
      // The builder takes arrays, so the addresses of this constant and of the argument serve as
      // arrays of one entry each.
      const LPCSTR oid = kEDRPOUAttribute;
      if (!x.Take(kSubjectDirectoryAttributes, false, MakeSubjectDirectoryAttributes(1, &oid, &pszEDRPOU, &made),
                  &made))
        return FALSE;
    }
    if (bStatements &&
        !x.Take(kQCStatements, false,
                MakeQCStatements(bNational && dwNationalQualified ? 1 : 0, dwCompliance ? 1 : 0, nullptr, nullptr, 0,
                                 0, bSecureDevice, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                 nullptr, &made),
                &made))
      return FALSE;
    std::vector<LPCSTR> methods;
    std::vector<std::wstring> uris;
    for (const auto& [method, uri] : {std::make_pair(kCARepository, pszCARepository),
                                      std::make_pair(kTimeStamping, pszTimeStamping)}) {
      // An address that is not given is skipped before either vector grows, so methods and uris
      // stay the same length and pair up by index.
      if (!Given(uri)) continue;
      std::wstring wide;
      if (!TextToWide(uri, wide)) return FALSE;
      methods.push_back(method);
      uris.push_back(wide);
    }
    if (!methods.empty()) {
      // The pointers are collected only now that `uris` is complete. Taken inside the loop, they
      // could dangle: push_back may move the strings, and a short string keeps its characters
      // inside the object.
      std::vector<LPCWSTR> uriPointers;
      for (const std::wstring& u : uris) uriPointers.push_back(u.c_str());
      if (!x.Make(kSubjectInfoAccess, false, [&](IPKIExtensionValues* v, PKIBlob* b) {
            return v->AccessDescriptions((DWORD)methods.size(), methods.data(), uriPointers.data(), b);
          }))
        return FALSE;
    }
    // Only the hash variant is carried over from the request; a DSTU 7564 signature made here is
    // over 32 bytes, where ChangeRequestExtKeyUsage would keep 48 or 64.
    return SignEditedRequest(pKey, request.get(), kind, hashVariant, kDSTU7564HashBytes, dwUsageBoth,
                             dwUsageEncryptionOnly) &&
           EncodeObject(request.get(), pOut);
  });
}
