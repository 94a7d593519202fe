// PFX (PKCS #12) containers over libcrypto's PKCS #12 code: reading every
// form OpenSSL writes (PBES2 and the older 3DES and RC2 ones), and writing
// OpenSSL 3's default form. Keys cross into the library's private-key
// objects as PKCS #8, in buffers wiped after use; a key's attributes by OID
// and its container's key attribute word travel as attributes of its bag.
// National keys go in as PKCS #8 of the DSTU 4145 algorithm; every bag, safe
// and integrity code uses the algorithms above whatever keys the PFX holds.

// ov: own unit (file-local names shared with other files)
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Pfx.h"
#include "SecondInterface.h"
#include "PrivateKey.h"

namespace asn {

namespace {

// The iteration count of OpenSSL 3's own PFX files.
constexpr int kIterations = 2048;
// The bag attribute holding a key's attribute word.
constexpr const char* kWordOid = "1.3.6.1.4.1.19398.2.12.3";
constexpr size_t kWordBytes = 8;
constexpr DWORD kMaxMarkLength = 32;

template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using P12 = std::unique_ptr<PKCS12, Freer<PKCS12, PKCS12_free>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;

void FreeSafes(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
using Safes = std::unique_ptr<STACK_OF(PKCS7), Freer<STACK_OF(PKCS7), FreeSafes>>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Freer<STACK_OF(PKCS12_SAFEBAG), FreeBags>>;

// The older PFX forms need RC2 and the legacy key derivations of libcrypto;
// the default provider stays the first choice. The provider is given back
// when this library is unloaded or the process ends, whichever comes
// first: a static's destructor belongs to the library, where an exit
// handler would outlive an unloaded library and be called into nothing.
struct LegacyProvider {
  OSSL_PROVIDER* p = nullptr;
  ~LegacyProvider() {
    if (p) OSSL_PROVIDER_unload(p);
  }
};

void LoadLegacyAlgorithms() {
  static LegacyProvider s_legacy{OSSL_PROVIDER_try_load(nullptr, "legacy", 1)};
  (void)s_legacy;
}

// The bags of one safe: a plain safe always, a protected one only with a
// password (and then only when it opens).
Bags BagsOf(PKCS7* safe, const char* password, bool wantProtected) {
  int nid = OBJ_obj2nid(safe->type);
  if (nid == NID_pkcs7_data) return wantProtected ? nullptr : Bags(PKCS12_unpack_p7data(safe));
  if (nid == NID_pkcs7_encrypted && wantProtected && password)
    return Bags(PKCS12_unpack_p7encdata(safe, password, -1));
  return nullptr;
}

bool IsWordAttribute(const ASN1_OBJECT* type) {
  char oid[64];
  int n = OBJ_obj2txt(oid, sizeof oid, type, 1);
  return n > 0 && n < (int)sizeof oid && strcmp(oid, kWordOid) == 0;
}

class Pfx : public RefCountedWithSecond<IPKIKeyContainerV2, IPKIPfxKeyAttributes> {
 public:
  Pfx() { LoadLegacyAlgorithms(); }
  ~Pfx() override = default;


  DWORD GetKeyAttributeWord(ULONGLONG* word) override {
    if (!word) return PKI_E_INVALID_ARG;
    *word = m_p12 ? m_decodedWord : ((ULONGLONG)m_markLength << 32) | m_markValue;
    return PKI_OK;
  }

  DWORD SetMarkLength(DWORD length) override {
    if (m_p12) return PKI_E_INVALID_ARG;
    if (!length || length > kMaxMarkLength) return PKI_E_INVALID_ARG;
    m_markLength = length;
    return PKI_OK;
  }

  DWORD SetMarkValue(DWORD value) override {
    if (m_p12) return PKI_E_INVALID_ARG;
    m_markValue = value;
    return PKI_OK;
  }

  DWORD AddKeyContainer(IPKIKeyContainer* container, LPCSTR password, const BYTE* id, DWORD idLength) override {
    return Guarded([&]() -> DWORD {
      if (!container || (id && (!idLength || idLength > 32))) return PKI_E_INVALID_ARG;
      if (m_p12) return PKI_E_INVALID_ARG;
      Ref<IPKIKeyContainerWord> words;
      ULONGLONG word = 0;
      if (container->QueryInterface(PKI_IID_KEY_CONTAINER_WORD, words.outVoid()) == PKI_OK &&
          words->GetAttributeWord(&word) != PKI_OK)
        return PKI_E_FAIL;
      Ref<IPKIPrivateKey> key;
      DWORD r = container->Decrypt(password, 1, key.out());
      if (r) return r;
      auto* own = dynamic_cast<PrivateKey*>(key.get());
      DWORD flags = 0;
      if (!own || own->GetKeyFlags(&flags) != PKI_OK) return PKI_E_NO_INTERFACE;
      DWORD kind = (flags & PKI_KEY_NATIONAL) ? PKI_KEY_NATIONAL : (flags & PKI_KEY_RSA) ? PKI_KEY_RSA : flags;
      return AddKeyBag(*own, kind, password, id, idLength, word);
    });
  }

  DWORD Encode(PKIBlob* out) override {
    return Guarded([&]() -> DWORD {
      if (!out) return PKI_E_INVALID_ARG;
      if (!m_p12) return PKI_E_EMPTY;
      unsigned char* der = nullptr;
      int n = i2d_PKCS12(m_p12.get(), &der);
      if (n <= 0) return PKI_E_FAIL;
      DWORD r = BlobFromBytes(der, (size_t)n, out);
      OPENSSL_free(der);
      return r;
    });
  }

  DWORD Decode(const PKIBlob* in) override {
    return Guarded([&]() -> DWORD {
      if (!in || !in->data || !in->length || in->length > 0x7FFFFFFF) return PKI_E_INVALID_ARG;
      const unsigned char* p = in->data;
      P12 p12(d2i_PKCS12(nullptr, &p, (long)in->length));
      ERR_clear_error();
      if (!p12 || p != in->data + in->length) return PKI_E_BAD_ENCODING;
      // A PFX whose safes cannot even be listed is not one.
      Safes safes(PKCS12_unpack_authsafes(p12.get()));
      ERR_clear_error();
      if (!safes) return PKI_E_BAD_ENCODING;
      m_p12 = std::move(p12);
      m_decodedWord = 0;
      // The word of the first key bag of the plain safes that has one.
      Walk(nullptr, [&](PKCS12_SAFEBAG* bag, bool) {
        int nid = PKCS12_SAFEBAG_get_nid(bag);
        return (nid == NID_pkcs8ShroudedKeyBag || nid == NID_keyBag) && (m_decodedWord = WordOf(bag)) != 0;
      });
      ERR_clear_error();
      return PKI_OK;
    });
  }

  DWORD HasMac(DWORD* present) override {
    if (!present) return PKI_E_INVALID_ARG;
    if (!m_p12) return PKI_E_EMPTY;
    *present = PKCS12_mac_present(m_p12.get()) ? 1 : 0;
    return PKI_OK;
  }

  DWORD VerifyMac(LPCSTR password) override {
    return Guarded([&]() -> DWORD {
      if (!m_p12) return PKI_E_EMPTY;
      if (!PKCS12_mac_present(m_p12.get())) return PKI_E_ABSENT;
      int ok = PKCS12_verify_mac(m_p12.get(), password, -1);
      ERR_clear_error();
      return ok == 1 ? PKI_OK : (DWORD)PKI_E_SIGNATURE;
    });
  }

  DWORD GetKey(LPCSTR password, DWORD index, IPKIPrivateKey** key, DWORD* hasId, BYTE id[32]) override {
    return Guarded([&]() -> DWORD {
      if (!key) return PKI_E_INVALID_ARG;
      *key = nullptr;
      if (!m_p12) return PKI_E_EMPTY;
      DWORD seen = 0;
      DWORD result = PKI_E_INDEX;
      Walk(password, [&](PKCS12_SAFEBAG* bag, bool) {
        int nid = PKCS12_SAFEBAG_get_nid(bag);
        if (nid != NID_pkcs8ShroudedKeyBag && nid != NID_keyBag) return false;
        if (seen++ != index) return false;
        result = OpenKeyBag(bag, password, key, hasId, id);
        return true;
      });
      ERR_clear_error();
      return result;
    });
  }

  DWORD GetCertificate(LPCSTR password, DWORD index, PKIBlob* encoded) override {
    return Guarded([&]() -> DWORD {
      if (!encoded) return PKI_E_INVALID_ARG;
      if (!m_p12) return PKI_E_EMPTY;
      DWORD seen = 0;
      DWORD result = PKI_E_INDEX;
      Walk(password, [&](PKCS12_SAFEBAG* bag, bool wasProtected) {
        if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag || wasProtected != (password != nullptr)) return false;
        if (seen++ != index) return false;
        Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
        unsigned char* der = nullptr;
        int n = cert ? i2d_X509(cert.get(), &der) : 0;
        result = n > 0 ? BlobFromBytes(der, (size_t)n, encoded) : (DWORD)PKI_E_BAD_ENCODING;
        OPENSSL_free(der);
        return true;
      });
      ERR_clear_error();
      return result;
    });
  }

  DWORD AddKey(IPKIPrivateKey* key, DWORD kind, LPCSTR password, const BYTE* id, DWORD idLength) override {
    return Guarded([&]() -> DWORD {
      if (!key || (id && (!idLength || idLength > 32))) return PKI_E_INVALID_ARG;
      if (m_p12) return PKI_E_INVALID_ARG;  // a finished PFX takes nothing more
      auto* own = dynamic_cast<PrivateKey*>(key);
      if (!own) return PKI_E_NO_INTERFACE;
      return AddKeyBag(*own, kind, password, id, idLength, 0);
    });
  }

  DWORD AddCertificate(const PKIBlob* encoded) override {
    return Guarded([&]() -> DWORD {
      if (!encoded || !encoded->data || !encoded->length || encoded->length > 0x7FFFFFFF) return PKI_E_INVALID_ARG;
      if (m_p12) return PKI_E_INVALID_ARG;
      const unsigned char* p = encoded->data;
      Cert cert(d2i_X509(nullptr, &p, (long)encoded->length));
      PKCS12_SAFEBAG* bag = cert ? PKCS12_SAFEBAG_create_cert(cert.get()) : nullptr;
      if (!bag || !Push(m_certificateBags, bag)) {
        PKCS12_SAFEBAG_free(bag);
        ERR_clear_error();
        return PKI_E_BAD_ENCODING;
      }
      return PKI_OK;
    });
  }

  DWORD SealCertificates(LPCSTR password) override {
    return Guarded([&]() -> DWORD {
      if (m_p12) return PKI_E_INVALID_ARG;
      if (!m_certificateBags) return PKI_OK;
      STACK_OF(PKCS7)* safes = m_safes.release();
      bool ok = PKCS12_add_safe(&safes, m_certificateBags.get(), NID_aes_256_cbc, kIterations, password) != 0;
      m_safes.reset(safes);
      m_certificateBags.reset();
      ERR_clear_error();
      return ok ? PKI_OK : (DWORD)PKI_E_FAIL;
    });
  }

  DWORD SetMac(LPCSTR password) override {
    return Guarded([&]() -> DWORD {
      if (m_p12) return PKI_E_INVALID_ARG;
      STACK_OF(PKCS7)* safes = m_safes.release();
      // Keys first, as OpenSSL writes them: their bags are protected one by one.
      bool ok = !m_keyBags || PKCS12_add_safe(&safes, m_keyBags.get(), -1, 0, password) != 0;
      m_safes.reset(safes);
      m_keyBags.reset();
      if (ok && m_certificateBags) {
        safes = m_safes.release();
        ok = PKCS12_add_safe(&safes, m_certificateBags.get(), NID_aes_256_cbc, kIterations, password) != 0;
        m_safes.reset(safes);
        m_certificateBags.reset();
      }
      if (!ok || !m_safes) {
        ERR_clear_error();
        return ok ? (DWORD)PKI_E_EMPTY : (DWORD)PKI_E_FAIL;
      }
      // Key safes go before the certificate safes sealed earlier.
      SortKeySafesFirst();
      P12 p12(PKCS12_add_safes(m_safes.get(), 0));
      if (!p12 || !PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kIterations, EVP_sha256())) {
        ERR_clear_error();
        return PKI_E_FAIL;
      }
      m_safes.reset();
      m_p12 = std::move(p12);
      return PKI_OK;
    });
  }

 private:
  DWORD AddKeyBag(const PrivateKey& key, DWORD kind, LPCSTR password, const BYTE* id, DWORD idLength,
                  ULONGLONG word) {
    if (kind != PKI_KEY_NATIONAL && kind != PKI_KEY_RSA && kind != PKI_KEY_ECDSA) return PKI_E_INVALID_ARG;
    SecretBytes info;
    DWORD r = key.EncodePrivateKeyInfo(kind, info);
    if (r) return r;
    const unsigned char* p = info.Data();
    P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, (long)info.Size()));
    if (!p8) {
      ERR_clear_error();
      return PKI_E_BAD_ENCODING;
    }
    PKCS12_SAFEBAG* bag =
        PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_aes_256_cbc, password, -1, nullptr, 0, kIterations, p8.get());
    if (!bag || (id && !PKCS12_add_localkeyid(bag, const_cast<BYTE*>(id), (int)idLength)) ||
        !AddOidAttributes(bag, key) || (word && !AddWord(bag, word)) || !Push(m_keyBags, bag)) {
      PKCS12_SAFEBAG_free(bag);
      ERR_clear_error();
      return PKI_E_FAIL;
    }
    return PKI_OK;
  }

  static bool AddWord(PKCS12_SAFEBAG* bag, ULONGLONG word) {
    unsigned char b[kWordBytes];
    for (size_t i = 0; i < kWordBytes; ++i) b[i] = (unsigned char)(word >> (8 * (kWordBytes - 1 - i)));
    return PKCS12_add1_attr_by_txt(bag, kWordOid, V_ASN1_OCTET_STRING, b, (int)kWordBytes) != 0;
  }

  static ULONGLONG WordOf(const PKCS12_SAFEBAG* bag) {
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
      X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attributes, i);
      if (!IsWordAttribute(X509_ATTRIBUTE_get0_object(a)) || X509_ATTRIBUTE_count(a) != 1) continue;
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(a, 0);
      if (!value || value->type != V_ASN1_OCTET_STRING ||
          ASN1_STRING_length(value->value.octet_string) != (int)kWordBytes)
        continue;
      const unsigned char* v = ASN1_STRING_get0_data(value->value.octet_string);
      ULONGLONG word = 0;
      for (size_t k = 0; k < kWordBytes; ++k) word = (word << 8) | v[k];
      return word;
    }
    return 0;
  }

  static bool Push(Bags& bags, PKCS12_SAFEBAG* bag) {
    if (!bags) bags.reset(sk_PKCS12_SAFEBAG_new_null());
    return bags && sk_PKCS12_SAFEBAG_push(bags.get(), bag) > 0;
  }

  void SortKeySafesFirst() {
    // The last safe added holds the keys; move it to the front.
    int n = sk_PKCS7_num(m_safes.get());
    if (n < 2 || OBJ_obj2nid(sk_PKCS7_value(m_safes.get(), n - 1)->type) != NID_pkcs7_data) return;
    PKCS7* keys = sk_PKCS7_pop(m_safes.get());
    sk_PKCS7_unshift(m_safes.get(), keys);
  }

  // Every bag of every safe in order, with whether its safe was protected;
  // `visit` returns true to stop.
  template <class F>
  void Walk(LPCSTR password, F&& visit) {
    Safes safes(PKCS12_unpack_authsafes(m_p12.get()));
    if (!safes) return;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
      PKCS7* safe = sk_PKCS7_value(safes.get(), i);
      bool wasProtected = OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted;
      Bags bags = BagsOf(safe, password, wasProtected);
      if (!bags) continue;
      for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j)
        if (visit(sk_PKCS12_SAFEBAG_value(bags.get(), j), wasProtected)) return;
    }
  }

  // The key's attributes by OID as attributes of its bag, each an OCTET
  // STRING, and back.
  static bool AddOidAttributes(PKCS12_SAFEBAG* bag, const PrivateKey& key) {
    for (const auto& a : key.OidAttributes())
      if (a.second.Size() > 0x7FFFFFFF ||
          !PKCS12_add1_attr_by_txt(bag, a.first.c_str(), V_ASN1_OCTET_STRING, a.second.Data(), (int)a.second.Size()))
        return false;
    return true;
  }
  static DWORD ReadOidAttributes(const PKCS12_SAFEBAG* bag, PrivateKey& key) {
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
      X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attributes, i);
      ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(a);
      int nid = OBJ_obj2nid(type);
      // The identifier, the name and the word have places of their own.
      if (nid == NID_localKeyID || nid == NID_friendlyName || IsWordAttribute(type) || X509_ATTRIBUTE_count(a) != 1)
        continue;
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(a, 0);
      if (!value || value->type != V_ASN1_OCTET_STRING) continue;
      char oid[128];
      int n = OBJ_obj2txt(oid, sizeof oid, type, 1);
      if (n <= 0 || n >= (int)sizeof oid) continue;
      DWORD r = key.SetOidAttribute(oid, ASN1_STRING_get0_data(value->value.octet_string),
                                    (DWORD)ASN1_STRING_length(value->value.octet_string));
      if (r != PKI_OK) return r;
    }
    return PKI_OK;
  }

  static DWORD OpenKeyBag(PKCS12_SAFEBAG* bag, LPCSTR password, IPKIPrivateKey** key, DWORD* hasId, BYTE id[32]) {
    P8 decrypted;
    const PKCS8_PRIV_KEY_INFO* p8 = nullptr;
    if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
      p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
    } else {
      decrypted.reset(PKCS12_decrypt_skey(bag, password, -1));
      p8 = decrypted.get();
    }
    if (!p8) return PKI_E_SIGNATURE;  // the key bag does not open with this password
    unsigned char* der = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    if (n <= 0) return PKI_E_BAD_ENCODING;
    Ref<PrivateKey> made(new PrivateKey);
    PKIBlob b = {(ULONGLONG)n, der};
    DWORD r = made->LoadPrivateKeyInfo(&b);
    OPENSSL_clear_free(der, (size_t)n);
    if (r || (r = ReadOidAttributes(bag, *made.get())) != PKI_OK) return r;
    const ASN1_TYPE* localId = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    bool present = localId && localId->type == V_ASN1_OCTET_STRING;
    if (hasId) *hasId = present ? 1 : 0;
    BYTE value[32] = {0};
    int length = present ? ASN1_STRING_length(localId->value.octet_string) : 0;
    if (present) memcpy(value, ASN1_STRING_get0_data(localId->value.octet_string), (size_t)(length < 32 ? length : 32));
    if (id) memcpy(id, value, 32);
    // A national key's identifier is its own too, as it was before it went in.
    DWORD flags = 0;
    if (length == 32 && made->GetKeyFlags(&flags) == PKI_OK && (flags & PKI_KEY_NATIONAL) &&
        (r = made->SetNationalIdentifier(value)) != PKI_OK)
      return r;
    *key = made.Detach();
    return PKI_OK;
  }

  P12 m_p12;
  ULONGLONG m_decodedWord = 0;
  DWORD m_markLength = 0;
  DWORD m_markValue = 0;
  Safes m_safes;
  Bags m_keyBags;
  Bags m_certificateBags;
};

}  // namespace

DWORD CreatePfx(DWORD iid, void** out) {
  Ref<Pfx> obj(new Pfx);
  return obj->QueryInterface(iid, out);
}

}  // namespace asn
