#pragma once
// Dense national key pairs made by the national provider on a curve of the
// test curve file, and key objects holding them through the adapter.

#include <gtest/gtest.h>

#include <string>

#include "Dstu4145DenseRecord.h"
#include "SecureWipe.h"
#include "formats/SPKIFormatsSigningSupport.h"
// After the signing support, which brings the key types.
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"

namespace densetest {

using spkisigning::AsBlob;
using spkisigning::Bytes;

struct DensePair {
  Bytes record, value, publicKey;
};

// A key pair the provider makes in the dense form.
inline bool MakeDensePair(spkisigning::SigningEnvironment& env, const std::string& curve, DensePair& pair) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(curve);
  if (!c) return false;
  pair.record = ovtest::Dstu4145DenseRecord(*c);
  pair.value.assign(2 * ((c->NBits() + 15) / 16), 0);
  pair.publicKey.assign((c->m + 7) / 8, 0);
  Bytes record = pair.record;
  return env.NationalProvider()->DSTU4145GenerateDenseKeys(record.data(), (DWORD)record.size(), pair.value.data(),
                                                           (DWORD)pair.value.size(), pair.publicKey.data(),
                                                           (DWORD)pair.publicKey.size()) == CSP_OK;
}

// A key object holding the pair's key at its first place, its identifier
// made from the public key into `id`; empty on failure.
inline PKIRef<IPKIPrivateKey> AttachedDenseKey(SPKIFormats* f, const DensePair& pair, BYTE id[32],
                                               const Bytes* extra = nullptr) {
  PKIRef<IPKIPrivateKey> key;
  Blob value = AsBlob(pair.value), source = AsBlob(pair.publicKey), record = AsBlob(pair.record);
  Blob more = extra ? AsBlob(*extra) : Blob{0, nullptr};
  if (!f->CreatePrivateKeyObject(key.out()) ||
      !f->AttachPublicKeyObject(key.get(), &value, &source, &record, extra ? &more : nullptr, id))
    key.Reset();
  return key;
}

// A started adapter with the national provider.
class DenseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // The blob's bytes; the blob is freed.
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }

  // The key's further value, or nothing when it has none.
  Bytes ExtraValue(IPKIPrivateKey* key) {
    PKIRef<IPKIPrivateKeyExtra> extra;
    Blob got = {0, nullptr};
    if (key->QueryInterface(PKI_IID_KEY_EXTRA_VALUE, extra.outVoid()) != 0 || !extra || extra->GetExtraValue(&got) != 0)
      return Bytes();
    return Take(got);
  }

  // The DSTU 7564 identifier the library makes of a dense public key.
  Bytes IdOf(const DensePair& pair) {
    BYTE id[32];
    EXPECT_TRUE(spkikeys::DenseKeyIdentifier(m_env.Library(), pair.publicKey.data(), (DWORD)pair.publicKey.size(), id));
    return Bytes(id, id + 32);
  }
  PKIRef<IPKIKeyIdentifier> IdObject(const Bytes& id) {
    PKIRef<IPKIKeyIdentifier> made;
    EXPECT_TRUE(spkikeys::MakeIdentifierObject(m_env.Library(), id.data(), false, made.out()));
    return made;
  }
  // A public-value object holding the pair's record.
  PKIRef<IPKIPublicValue> PublicValue(const DensePair& pair) {
    PKIRef<IPKIPublicValue> object;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()), 0u);
    EXPECT_EQ(object->SetPublicValue(pair.record.data(), (DWORD)pair.record.size()), 0u);
    return object;
  }
  Bytes Identifier(IPKIPrivateKey* key, bool agreement) {
    PKIRef<IPKIKeyIdentifier> id;
    BYTE v[32];
    DWORD r = agreement ? key->GetKeyAgreementKeyIdentifier(id.out()) : key->GetKeyIdentifier(id.out());
    if (r != 0 || !id || id->GetValue(v) != 0) return Bytes();
    return Bytes(v, v + 32);
  }
  // The dense position's value and record.
  void ExpectDense(IPKIPrivateKey* key, bool agreement, const DensePair& pair) {
    Blob value = {0, nullptr}, record = {0, nullptr};
    ASSERT_TRUE(agreement ? F()->GetKeyObjectPrivatePartEx(key, &value, &record)
                          : F()->GetKeyObjectPrivatePart(key, &value, &record));
    EXPECT_EQ(Take(value), pair.value);
    EXPECT_EQ(Take(record), pair.record);
  }
  // Puts `agreement` at the key's key-agreement place under its derived
  // identifier, which it gives back (empty on failure).
  Bytes AddDenseAgreement(IPKIPrivateKey* key, const DensePair& agreement) {
    PKIRef<IPKIPrivateKeyDense> dense;
    const Bytes id = IdOf(agreement);
    if (key->QueryInterface(PKI_IID_PRIVATE_KEY_DENSE, dense.outVoid()) != 0 || !dense ||
        dense->SetDenseKeyAgreementKey(agreement.value.data(), (DWORD)agreement.value.size(),
                                       PublicValue(agreement).get()) != 0 ||
        key->SetKeyAgreementKeyData(IdObject(id).get()) != 0)
      return Bytes();
    return id;
  }
  // A request signed with the key's dense value verifies with the pair's
  // public key.
  void ExpectSignatureVerifies(IPKIPrivateKey* key, const DensePair& pair) {
    Blob value = {0, nullptr}, record = {0, nullptr}, encoded = {0, nullptr};
    ASSERT_TRUE(F()->GetKeyObjectPrivatePart(key, &value, &record));
    bool built = F()->BuildSeparatedKeyRequestEncoded(&value, pair.publicKey.data(), (DWORD)pair.publicKey.size(),
                                                      &record, nullptr, nullptr, &encoded) != FALSE;
    ov::SecureWipe(value.data, value.length);
    F()->FreeBlob(&value);
    F()->FreeBlob(&record);
    ASSERT_TRUE(built);
    Bytes der = Take(encoded);
    Blob in = AsBlob(der);
    PKIRef<IPKICertificateRequest> request;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, request.out()));
    PKIRef<IPKICertificateRequestDense> dense;
    ASSERT_EQ(request->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_DENSE, dense.outVoid()), 0u);
    PKIRef<IPKIPublicValue> parameters = PublicValue(pair);
    EXPECT_EQ(dense->VerifyDense(pair.publicKey.data(), (DWORD)pair.publicKey.size(), parameters.get()), 0u);
  }

  spkisigning::SigningEnvironment m_env;
};

}  // namespace densetest
