// PFX (PKCS #12) containers over libcrypto's PKCS #12 code: reading every
// form OpenSSL writes (PBES2 and the older 3DES and RC2 ones), and writing
// OpenSSL 3's default form. Keys cross into the library's private-key
// objects as PKCS #8, in buffers wiped after use; a key's attributes by OID
// travel as attributes of its bag.

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Pfx.h"
#include "PrivateKey.h"

namespace asn {

namespace {

// The iteration count of OpenSSL 3's own PFX files.
constexpr int kIterations = 2048;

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
// the default provider stays the first choice.
OSSL_PROVIDER* g_legacy = nullptr;

void LoadLegacyAlgorithms() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    // Given back before the process ends, after every object is gone.
    if (g_legacy) atexit([] { OSSL_PROVIDER_unload(g_legacy); });
  });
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

class Pfx : public RefCounted<IPKIKeyContainerV2> {
 public:
  Pfx() { LoadLegacyAlgorithms(); }
  ~Pfx() override = default;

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
      if (kind == PKI_KEY_NATIONAL) return PKI_E_NOT_SUPPORTED;
      if (m_p12) return PKI_E_INVALID_ARG;  // a finished PFX takes nothing more
      auto* own = dynamic_cast<PrivateKey*>(key);
      if (!own) return PKI_E_NO_INTERFACE;
      SecretBytes info;
      DWORD r = own->EncodePrivateKeyInfo(kind, info);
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
          !AddOidAttributes(bag, *own) || !Push(m_keyBags, bag)) {
        PKCS12_SAFEBAG_free(bag);
        ERR_clear_error();
        return PKI_E_FAIL;
      }
      return PKI_OK;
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
      // The identifier and the name have places of their own.
      if (nid == NID_localKeyID || nid == NID_friendlyName || X509_ATTRIBUTE_count(a) != 1) continue;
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
    if (id) {
      memset(id, 0, 32);
      if (present) {
        int length = ASN1_STRING_length(localId->value.octet_string);
        memcpy(id, ASN1_STRING_get0_data(localId->value.octet_string), (size_t)(length < 32 ? length : 32));
      }
    }
    *key = made.Detach();
    return PKI_OK;
  }

  P12 m_p12;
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
