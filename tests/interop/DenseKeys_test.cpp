// National keys in the dense form, made by the national provider on the
// recommended curves: key objects holding them, their cached public keys and
// identifiers, and requests for them signed with the dense private key.

#include <algorithm>
#include <string>

#include "DenseKeyPairs.h"
#include "Dstu4145Curves.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "TempFolder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

using densetest::DensePair;

class DenseKeys : public densetest::DenseFixture {
 protected:
  // A key pair the provider makes in the dense form.
  bool Pair(const std::string& curve, DensePair& pair) { return densetest::MakeDensePair(m_env, curve, pair); }
  // A key object holding the pair's key through the adapter, its identifier
  // made from the public key.
  PKIRef<IPKIPrivateKey> Attached(const DensePair& pair, BYTE id[32], const Bytes* extra = nullptr) {
    PKIRef<IPKIPrivateKey> key = densetest::AttachedDenseKey(F(), pair, id, extra);
    EXPECT_TRUE(key);
    return key;
  }
};

TEST_F(DenseKeys, KeyObjectHoldsThePairOnSeveralCurves) {
  for (const char* curve : {"M257_PB", "M431_PB", "M173_PB"}) {
    SCOPED_TRACE(curve);
    DensePair pair;
    ASSERT_TRUE(Pair(curve, pair));
    BYTE id[32] = {0};
    Bytes extra{1, 2, 3};
    PKIRef<IPKIPrivateKey> key = Attached(pair, id, &extra);
    ASSERT_TRUE(key);

    Blob value = {0, nullptr}, record = {0, nullptr};
    ASSERT_TRUE(F()->GetKeyObjectPrivatePart(key.get(), &value, &record));
    EXPECT_EQ(Take(value), pair.value);
    EXPECT_EQ(Take(record), pair.record);
    EXPECT_FALSE(F()->GetKeyObjectPrivatePartEx(key.get(), &value, &record));
    // The key's own public value is the record of its dense key.
    PKIRef<IPKIPrivateKeyPublicValue> own;
    ASSERT_EQ(key->QueryInterface(PKI_IID_PUBLIC_VALUE, own.outVoid()), 0u);
    ASSERT_EQ(own->GetPublicValue(&record), 0u);
    EXPECT_EQ(Take(record), pair.record);

    // The plain reads say the key is held in the other form.
    BYTE plain[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof plain;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(key->GetNationalKey(plain, &length, parameters.out()), (DWORD)PKI_E_LONG_FORM);
    DWORD national = 0, international = 0;
    ASSERT_TRUE(F()->GetPrivateKeyFlags(key.get(), &national, &international));
    EXPECT_EQ(national, 1u);

    // The identifier is the DSTU 7564 one of the public key, the second that
    // the identifier computation gives.
    PKIRef<IPKIKeyParameters> standard;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, standard.outVoid()), 0u);
    ASSERT_EQ(static_cast<IPKIPublicValue*>(standard.get())->SetPublicValue(pair.record.data(), (DWORD)pair.record.size()),
              0u);
    BYTE ids[64];
    DWORD count = 0;
    ASSERT_TRUE(F()->ComputeKeyIdentifiers(standard.get(), pair.publicKey.data(), (DWORD)pair.publicKey.size(), &count,
                                           ids));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Bytes(id, id + 32), Bytes(ids + 32, ids + 64));
    EXPECT_NE(Bytes(ids, ids + 32), Bytes(ids + 32, ids + 64));
    PKIRef<IPKIKeyIdentifier> ownId;
    BYTE stored[32];
    ASSERT_EQ(key->GetKeyIdentifier(ownId.out()), 0u);
    ASSERT_EQ(ownId->GetValue(stored), 0u);
    EXPECT_EQ(Bytes(stored, stored + 32), Bytes(id, id + 32));

    EXPECT_EQ(ExtraValue(key.get()), extra);
  }
}

TEST_F(DenseKeys, AttachingNeedsAnIdentifierOrItsSource) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(key.out()));
  Blob value = AsBlob(pair.value), record = AsBlob(pair.record);
  EXPECT_FALSE(F()->AttachPublicKeyObject(key.get(), &value, nullptr, &record, nullptr, nullptr));
  BYTE id[32];
  for (int i = 0; i < 32; ++i) id[i] = (BYTE)i;
  ASSERT_TRUE(F()->AttachPublicKeyObject(key.get(), &value, nullptr, &record, nullptr, id));
  BYTE stored[32];
  PKIRef<IPKIKeyIdentifier> own;
  ASSERT_EQ(key->GetKeyIdentifier(own.out()), 0u);
  ASSERT_EQ(own->GetValue(stored), 0u);
  EXPECT_EQ(Bytes(stored, stored + 32), Bytes(id, id + 32));
}

TEST_F(DenseKeys, PublicKeyIsComputedOnceAndThenReadBack) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  BYTE id[32];
  PKIRef<IPKIPrivateKey> key = Attached(pair, id);
  Blob publicKey = {0, nullptr};
  ULONGLONG bits = 0;
  EXPECT_FALSE(F()->GetCachedDensePublicKey(key.get(), FALSE, &publicKey, &bits));
  ASSERT_TRUE(F()->GetCachedDensePublicKey(key.get(), TRUE, &publicKey, &bits));
  EXPECT_EQ(Take(publicKey), pair.publicKey);
  EXPECT_EQ(bits, pair.value.size() * 8);
  Blob stored = {0, nullptr};
  ASSERT_TRUE(F()->GetKeyContainerAttribute(key.get(), 9, &stored));
  EXPECT_EQ(Take(stored), pair.publicKey);

  // What is kept comes back without a new computation; an empty value is
  // no key.
  Bytes other(pair.publicKey.size(), 0x5A);
  Blob b = AsBlob(other);
  ASSERT_TRUE(F()->SetKeyContainerAttribute(key.get(), 9, &b));
  ASSERT_TRUE(F()->GetCachedDensePublicKey(key.get(), TRUE, &publicKey, nullptr));
  EXPECT_EQ(Take(publicKey), other);
  Blob empty = {0, nullptr};
  ASSERT_TRUE(F()->SetKeyContainerAttribute(key.get(), 9, &empty));
  EXPECT_FALSE(F()->GetCachedDensePublicKey(key.get(), TRUE, &publicKey, nullptr));

  // A key without the dense form has nothing to compute from.
  PKIRef<IPKIPrivateKey> plain;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(plain.out()));
  EXPECT_FALSE(F()->GetCachedDensePublicKey(plain.get(), TRUE, &publicKey, nullptr));
  EXPECT_FALSE(F()->GetKeyContainerAttribute(plain.get(), 9, &stored));

  // A record whose field size the provider refuses computes and keeps nothing.
  DensePair broken = pair;
  broken.record[0] = 0xF0, broken.record[1] = broken.record[2] = broken.record[3] = 0xFF;
  PKIRef<IPKIPrivateKey> crafted = Attached(broken, id);
  ASSERT_TRUE(crafted);
  EXPECT_FALSE(F()->GetCachedDensePublicKey(crafted.get(), TRUE, &publicKey, nullptr));
  EXPECT_FALSE(F()->GetKeyContainerAttribute(crafted.get(), 9, &stored));
}

TEST_F(DenseKeys, KeyObjectIsMadeFromAPublicPart) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  PKIRef<IPKIKeyParameters> object;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()), 0u);
  ASSERT_EQ(static_cast<IPKIPublicValue*>(object.get())->SetPublicValue(pair.record.data(), (DWORD)pair.record.size()),
            0u);
  Blob value = AsBlob(pair.value);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(F()->GenerateKeyObjectFromPublicPart(&value, object.get(), key.out()));
  Blob publicKey = {0, nullptr};
  ASSERT_TRUE(F()->GetCachedDensePublicKey(key.get(), TRUE, &publicKey, nullptr));
  EXPECT_EQ(Take(publicKey), pair.publicKey);

  // Parameters the provider refuses, or an object without a record, make no key.
  Bytes broken = pair.record;
  broken[32] ^= 0x01;  // B changed: the base point is no longer on the curve
  PKIRef<IPKIKeyParameters> bad, none;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, bad.outVoid()), 0u);
  ASSERT_EQ(static_cast<IPKIPublicValue*>(bad.get())->SetPublicValue(broken.data(), (DWORD)broken.size()), 0u);
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, none.outVoid()), 0u);
  PKIRef<IPKIPrivateKey> refused;
  EXPECT_FALSE(F()->GenerateKeyObjectFromPublicPart(&value, bad.get(), refused.out()));
  EXPECT_FALSE(F()->GenerateKeyObjectFromPublicPart(&value, none.get(), refused.out()));
  EXPECT_FALSE(refused);
}

TEST_F(DenseKeys, RequestIsSignedWithTheDenseKey) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  Blob value = AsBlob(pair.value), record = AsBlob(pair.record), encoded = {0, nullptr};
  const char* usage = "1.2.804.2.1.1.1.3.9";
  ASSERT_TRUE(F()->BuildSeparatedKeyRequestEncoded(&value, pair.publicKey.data(), (DWORD)pair.publicKey.size(),
                                                   &record, usage, nullptr, &encoded));
  Bytes der = Take(encoded);
  // The curve is written out as the published explicit parameters.
  const Bytes& published = ovtest::Dstu4145CurveNamed("M257_PB")->derLe;
  ASSERT_FALSE(published.empty());
  EXPECT_NE(std::search(der.begin(), der.end(), published.begin(), published.end()), der.end());
  Blob in = AsBlob(der);
  PKIRef<IPKICertificateRequest> request;
  ASSERT_TRUE(F()->DecodeCertificateRequest(&in, request.out()));

  Blob got = {0, nullptr};
  ASSERT_TRUE(F()->GetCertificateRequestValue(request.get(), &got));
  EXPECT_EQ(Take(got), pair.publicKey);
  PKIRef<IPKICertificateRequestDense> dense;
  ASSERT_EQ(request->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_DENSE, dense.outVoid()), 0u);
  PKIRef<IPKIPublicValue> parameters;
  ASSERT_EQ(dense->GetDensePublicKey(&got, parameters.out()), 0u);
  F()->FreeBlob(&got);
  PKIBlob back = {0, nullptr};
  ASSERT_EQ(parameters->GetPublicValue(&back), 0u);
  // The request carries no cofactor: the provider derives it again.
  Bytes expected = pair.record;
  std::fill(expected.begin() + 20, expected.begin() + 24, 0);
  EXPECT_EQ(Bytes(back.data, back.data + back.length), expected);
  F()->FreeBlob(&back);
  EXPECT_EQ(dense->VerifyDense(pair.publicKey.data(), (DWORD)pair.publicKey.size(), parameters.get()), 0u);
  // On a curve the fixed records hold, the plain check of the request agrees.
  EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request.get()));
  Bytes otherKey = pair.publicKey;
  otherKey[0] ^= 0x02;
  EXPECT_NE(dense->VerifyDense(otherKey.data(), (DWORD)otherKey.size(), parameters.get()), 0u);

  // The request names the key by its DSTU 7564 identifier and carries the usage.
  BYTE id[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(request.get(), id));
  PKIRef<IPKIKeyParameters> standard;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, standard.outVoid()), 0u);
  ASSERT_EQ(static_cast<IPKIPublicValue*>(standard.get())->SetPublicValue(pair.record.data(), (DWORD)pair.record.size()),
            0u);
  BYTE ids[64];
  DWORD count = 0;
  ASSERT_TRUE(F()->ComputeKeyIdentifiers(standard.get(), pair.publicKey.data(), (DWORD)pair.publicKey.size(), &count,
                                         ids));
  EXPECT_EQ(Bytes(id, id + 32), Bytes(ids + 32, ids + 64));
  PKIRef<IPKIOidList> usages;
  ASSERT_EQ(request->GetExtKeyUsage(usages.out()), 0u);
}

// Under a provider parameter binding the request is signed on the binding's
// set; it verifies as the one made without and parses as DER. A binding that
// was never bound is refused and hands out nothing.
TEST_F(DenseKeys, SeparatedRequestUnderABinding) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  Blob value = AsBlob(pair.value), record = AsBlob(pair.record);
  AlgorithmParametersBinding bound, plain, never;
  AlgorithmParametersBinding::BindCSP(&bound, m_env.NationalProvider(), nullptr, 1, 1);
  ASSERT_TRUE(bound.set.hGenerator);
  AlgorithmParametersBinding::BindCSP(&plain, m_env.NationalProvider(), nullptr, 1, 0);
  const struct {
    const char* what;
    AlgorithmParametersBinding* binding;
    bool made;
  } rows[] = {{"the default generator as the set", &bound, true},
              {"the provider's plain operations", &plain, true},
              {"never bound", &never, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Blob encoded = {0, nullptr};
    BOOL ok = F()->BuildSeparatedKeyRequestEncoded(&value, pair.publicKey.data(), (DWORD)pair.publicKey.size(),
                                                   &record, nullptr, row.binding, &encoded);
    ASSERT_EQ(ok, row.made ? TRUE : FALSE);
    if (!row.made) {
      EXPECT_EQ(encoded.data, nullptr);
      continue;
    }
    Bytes der = Take(encoded);
    Blob in = AsBlob(der);
    PKIRef<IPKICertificateRequest> request;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, request.out()));
    EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request.get()));
    PKIRef<IPKICertificateRequestDense> dense;
    ASSERT_EQ(request->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_DENSE, dense.outVoid()), 0u);
    Blob got = {0, nullptr};
    PKIRef<IPKIPublicValue> parameters;
    ASSERT_EQ(dense->GetDensePublicKey(&got, parameters.out()), 0u);
    F()->FreeBlob(&got);
    EXPECT_EQ(dense->VerifyDense(pair.publicKey.data(), (DWORD)pair.publicKey.size(), parameters.get()), 0u);
    ovtest::TempFolder dir("dense-bound-request");
    dir.Write("request.der", der);
    auto parsed = ovtest::RunShell("openssl asn1parse -inform DER -in " + dir.Path("request.der") + " 2>&1");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
  }
}

TEST_F(DenseKeys, SeparatedRequestsRefuseWhatTheyCannotMake) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  Blob value = AsBlob(pair.value), record = AsBlob(pair.record), encoded = {0, nullptr};
  PKIRef<IPKIKeyParameters> parameters;
  PKIRef<IPKICertificateRequest> request;
  EXPECT_FALSE(F()->BuildSeparatedKeyRequest(pair.publicKey.data(), (DWORD)pair.publicKey.size(), &record, 1, nullptr,
                                             parameters.out(), request.out()));
  EXPECT_FALSE(request);
  Blob none = {0, nullptr};
  EXPECT_FALSE(F()->BuildSeparatedKeyRequestEncoded(&none, pair.publicKey.data(), (DWORD)pair.publicKey.size(),
                                                    &record, nullptr, nullptr, &encoded));
  Bytes shortRecord(pair.record.begin(), pair.record.begin() + 40);
  Blob cut = AsBlob(shortRecord);
  EXPECT_FALSE(F()->BuildSeparatedKeyRequestEncoded(&value, pair.publicKey.data(), (DWORD)pair.publicKey.size(), &cut,
                                                    nullptr, nullptr, &encoded));
  // A request of a plain key has no dense value.
  ASSERT_TRUE(F()->BuildSeparatedKeyRequest(pair.publicKey.data(), (DWORD)pair.publicKey.size(), &record, 7, nullptr,
                                            parameters.out(), request.out()));
  Blob got = {0, nullptr};
  EXPECT_FALSE(F()->GetCertificateRequestValue(request.get(), &got));  // not made yet
}

}  // namespace

TEST_F(DenseKeys, PublicPartAndFurtherValueOfAKeyObject) {
  DensePair pair;
  ASSERT_TRUE(Pair("M257_PB", pair));
  BYTE id[32] = {0};
  PKIRef<IPKIPrivateKey> key = Attached(pair, id);
  ASSERT_TRUE(key);

  // The key's public part is a new object holding the same record.
  PKIRef<IPKIKeyParameters> part;
  ASSERT_TRUE(F()->GetKeyObjectPublicPart(key.get(), part.out()));
  ASSERT_TRUE(part);
  Blob record = {0, nullptr};
  ASSERT_TRUE(F()->GetKeyObjectPublicValue(part.get(), &record));
  EXPECT_EQ(Take(record), pair.record);

  Bytes extra{9, 8, 7, 6};
  Blob more = AsBlob(extra);
  ASSERT_TRUE(F()->SetKeyObjectExtraValue(key.get(), &more));
  EXPECT_EQ(ExtraValue(key.get()), extra);

  // A key without a dense key has no public part; an object without a
  // record has no value; null arguments are refused.
  PKIRef<IPKIPrivateKey> plain;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(plain.out()));
  PKIRef<IPKIKeyParameters> none;
  EXPECT_FALSE(F()->GetKeyObjectPublicPart(plain.get(), none.out()));
  EXPECT_FALSE(none);
  PKIRef<IPKIKeyParameters> empty;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, empty.outVoid()), 0u);
  EXPECT_FALSE(F()->GetKeyObjectPublicValue(empty.get(), &record));
  EXPECT_FALSE(F()->GetKeyObjectPublicValue(nullptr, &record));
  EXPECT_FALSE(F()->SetKeyObjectExtraValue(key.get(), nullptr));
  EXPECT_FALSE(F()->GetKeyObjectPublicPart(key.get(), nullptr));
}

TEST_F(DenseKeys, ParametersHeldOnlyDenseCompareByTheirRecords) {
  auto objectOf = [&](const char* curve) {
    PKIRef<IPKIKeyParameters> object;
    const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(curve);
    EXPECT_TRUE(c);
    if (!c) return object;
    Bytes record = ovtest::Dstu4145DenseRecord(*c);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()), 0u);
    EXPECT_EQ(static_cast<IPKIPublicValue*>(object.get())->SetPublicValue(record.data(), (DWORD)record.size()), 0u);
    return object;
  };
  PKIRef<IPKIKeyParameters> m257 = objectOf("M257_PB"), again = objectOf("M257_PB"), m431 = objectOf("M431_PB");
  PKIRef<IPKIKeyParameters> empty;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, empty.outVoid()), 0u);
  struct Row {
    const char* what;
    IPKIKeyParameters* first;
    IPKIKeyParameters* second;
    BOOL same;
  } rows[] = {
      {"same curve", m257.get(), again.get(), TRUE},
      {"other curve", m257.get(), m431.get(), FALSE},
      {"no parameters at all", m257.get(), empty.get(), FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(F()->CompareKeyParameters(row.first, row.second), row.same);
    EXPECT_EQ(F()->CompareKeyParameters(row.second, row.first), row.same);
  }
}

namespace {

// A compact key-agreement pair goes to the key-agreement position under its
// own identifier and leaves the signing key as it was; a record the provider
// refuses is not kept.
TEST_F(DenseKeys, ACompactKeyAgreementPairTakesTheKeyAgreementPosition) {
  DensePair signing, agreement;
  ASSERT_TRUE(Pair("M257_PB", signing));
  ASSERT_TRUE(Pair("M173_PB", agreement));
  BYTE id[32] = {0};
  PKIRef<IPKIPrivateKey> key = Attached(signing, id);
  ASSERT_TRUE(key);
  DensePair broken = agreement;
  broken.record.back() ^= 0x01;
  broken.record[broken.record.size() - 2] ^= 0x5A;
  Blob value = AsBlob(broken.value), publicKey = AsBlob(broken.publicKey), record = AsBlob(broken.record);
  EXPECT_FALSE(F()->BuildCompactKeyAgreementKeyObjects(key.get(), &value, &publicKey, &record));
  Blob got = {0, nullptr}, gotRecord = {0, nullptr};
  EXPECT_FALSE(F()->GetKeyObjectPrivatePartEx(key.get(), &got, &gotRecord));
  EXPECT_FALSE(F()->BuildCompactKeyAgreementKeyObjects(key.get(), nullptr, &publicKey, &record));

  value = AsBlob(agreement.value);
  publicKey = AsBlob(agreement.publicKey);
  record = AsBlob(agreement.record);
  ASSERT_TRUE(F()->BuildCompactKeyAgreementKeyObjects(key.get(), &value, &publicKey, &record));
  ExpectDense(key.get(), true, agreement);
  ExpectDense(key.get(), false, signing);
  EXPECT_EQ(Identifier(key.get(), true), IdOf(agreement));
  EXPECT_EQ(Identifier(key.get(), false), Bytes(id, id + 32));
}

}  // namespace
