// Developing a 1 MiB envelope: national (DSTU 4145 key agreement, GOST
// 28147 CFB content, or the DSTU 7564 KDF and DSTU 7624 CTR content) and
// RSA-2048 with AES-256-CBC content, through the
// formats library and the provider facades, beside the raw ciphers on the
// same 1 MiB. The content cipher runs in place over the caller's buffer, so
// develop and raw cipher differ by the key unwrap and one copy.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dstu7624.h"
#include "FormatsEnvironment.h"
#include "Gost28147.h"
#include "asnforms/PKIFormats.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSize = 1 << 20;

Bytes Hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back((uint8_t)std::stoul(std::string(hex + i, 2), nullptr, 16));
  return out;
}

void Right72(const Bytes& b, BYTE out[72]) {
  memset(out, 0, 72);
  memcpy(out + 72 - b.size(), b.data(), b.size());
}

// Providers and the formats library, with the objects the envelopes need.
struct Environment : FormatsEnvironment {
  IPKIEnvelopedData* NewEnvelope() {
    IPKIEnvelopedData* ed = nullptr;
    library->CreateInstance(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, (void**)&ed);
    return ed;
  }
  IPKIName* Issuer() {
    IPKIName* name = nullptr;
    library->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name);
    if (name) name->SetText(L"CN=Bench CA");
    return name;
  }
};

Environment& Env() {
  static Environment s_env;
  return s_env;
}

const BYTE kSerial[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

// Decrypts the envelope's content in place in `work` after unwrapping; with
// state.range(0) 0 the key is unwrapped once, before the loop, and only the
// content cipher is timed.
template <class Unwrap>
void Develop(benchmark::State& state, IPKIEnvelopedData* ed, Unwrap unwrap) {
  bool each = state.range(0) != 0;
  PKIBlob stored = {0, nullptr};
  if (!ed || ed->GetEncryptedContent(&stored) != 0) {
    state.SkipWithError("no envelope");
    return;
  }
  Bytes work(stored.length);
  memcpy(work.data(), stored.data, stored.length);
  if (!each && unwrap() != 0) state.SkipWithError("unwrap failed");
  for (auto _ : state) {
    if (each) memcpy(work.data(), stored.data, stored.length);
    PKIBlob b = {(DWORD)work.size(), work.data()};
    if ((each && unwrap() != 0) || ed->SetEncryptedContent(&b) != 0 || ed->Decrypt() != 0) {
      state.SkipWithError("develop failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  Env().library->FreeBlob(&stored);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// A national envelope of the given content cipher for one recipient, d = n - 1
// on M257, developed as Develop says.
void DevelopNational(benchmark::State& state, DWORD cipher) {
  Environment& env = Env();
  if (!env.ok) return state.SkipWithError("providers or asnforms missing");
  // M257 in polynomial basis; d = n - 1 has the base point as public key.
  PKIDSTU4145Curve curve;
  memset(&curve, 0, sizeof curve);
  curve.m = 257;
  curve.k[0] = 12;
  Right72(Hex("01CEF494720115657E18F938D7A7942394FF9425C1458C57861F9EEA6ADBE3BE10"), curve.b);
  Bytes n = Hex("800000000000000000000000000000006759213AF182E987D3E17714907D470D");
  Right72(n, curve.n);
  Bytes point = Hex("002A29EF207D0E9B6C55CD260B306C7E007AC491CA1B10C62334A9E8DCD8D20FB6");
  Right72(point, curve.basePoint);
  curve.littleEndian = TRUE;
  strcpy(curve.oid, "1.2.804.2.1.1.1.1.3.1.1.2.6");
  IPKIKeyParameters* params = nullptr;
  if (env.library->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, (void**)&params) != 0 ||
      params->SetParameters(&curve, nullptr) != 0)
    return state.SkipWithError("parameters");
  Bytes d(n.rbegin(), n.rend());  // little-endian n, then n - 1
  d[0] -= 1;
  Bytes pub(point.rbegin(), point.rend());
  BYTE sbox[64];
  params->GetParameters(nullptr, nullptr, sbox);
  IPKIEnvelopedData* ed = env.NewEnvelope();
  IPKIName* issuer = env.Issuer();
  Bytes content(kSize, 0x5A);
  PKIBlob c = {(DWORD)content.size(), content.data()};
  IPKIEnvelopedDataCiphers* ciphers = nullptr;
  bool cipherSet = ed && (cipher == PKI_CIPHER_GOST28147
                              ? ed->SetCipherParameters(sbox, 0) == 0
                              : ed->QueryInterface(PKI_IID_ENVELOPED_DATA_CIPHERS, (void**)&ciphers) == 0 &&
                                    ciphers->SetExtendedContentCipher(cipher, 0, 0) == 0);
  if (ciphers) ciphers->Release();
  if (!ed || !issuer || !cipherSet ||
      ed->AddKeyAgreementRecipient(d.data(), (DWORD)d.size(), pub.data(), (DWORD)pub.size(), issuer, kSerial,
                                   params) != 0 ||
      ed->SetContent(&c) != 0 || ed->Encrypt() != 0)
    state.SkipWithError("envelope");
  else
    Develop(state, ed, [&] {
      return ed->UnwrapKeyAgreement(L"CN=Bench CA", kSerial, d.data(), (DWORD)d.size(), params, nullptr, 0, nullptr);
    });
  if (issuer) issuer->Release();
  if (ed) ed->Release();
  params->Release();
}

void BM_DevelopNationalGost28147(benchmark::State& state) { DevelopNational(state, PKI_CIPHER_GOST28147); }

void BM_DevelopNationalDstu7624(benchmark::State& state) { DevelopNational(state, PKI_CIPHER_DSTU7624); }

// The envelope's DSTU 7624 cipher: 128-bit block, 256-bit key, CTR.
void BM_RawDstu7624CtrDecrypt(benchmark::State& state) {
  ovalgo::Dstu7624 c;
  uint8_t key[32], iv[16] = {3};
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i * 5 + 2);
  if (!c.SetKey(128, 256, key)) return state.SkipWithError("key");
  Bytes data(kSize, 0x5A);
  for (auto _ : state) {
    ovalgo::Dstu7624Ctr ctr;
    ctr.Start(c, iv);
    ctr.Process(c, data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// Encrypting chains block to block, so it is the reference of enveloping,
// as the decrypt (whose blocks run side by side) is of developing.
template <bool kEncrypt>
void RawGost28147Cfb(benchmark::State& state) {
  ovalgo::Gost28147Holder g;
  uint8_t key[32], iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i * 7 + 1);
  g->SetKey(key);
  Bytes data(kSize, 0x5A);
  for (auto _ : state) {
    g->SetIV(iv);
    if (kEncrypt)
      g->CfbEncrypt(data.data(), data.size());
    else
      g->CfbDecrypt(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_DevelopRSA2048Aes256(benchmark::State& state) {
  Environment& env = Env();
  if (!env.ok) return state.SkipWithError("providers or asnforms missing");
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  int publicLength = pkey ? i2d_PublicKey(pkey, &der) : 0;
  Bytes rsaPublic(der, der + (publicLength > 0 ? publicLength : 0));
  OPENSSL_free(der);
  der = nullptr;
  PKCS8_PRIV_KEY_INFO* p8 = pkey ? EVP_PKEY2PKCS8(pkey) : nullptr;
  int p8Length = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
  Bytes pkcs8(der, der + (p8Length > 0 ? p8Length : 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(pkey);
  IPKIPrivateKey* key = nullptr;
  PKIBlob p8Blob = {(DWORD)pkcs8.size(), pkcs8.data()};
  static BYTE value[4800];
  DWORD valueLength = sizeof value;
  uint32_t record[2];
  if (env.library->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key) != 0 ||
      key->LoadPrivateKeyInfo(&p8Blob) != 0 || key->GetRSAKey(value, &valueLength, record) != 0)
    return state.SkipWithError("RSA key");
  IPKIEnvelopedData* ed = env.NewEnvelope();
  IPKIName* issuer = env.Issuer();
  Bytes content(kSize, 0x5A);
  PKIBlob c = {(DWORD)content.size(), content.data()};
  if (!ed || !issuer || ed->SetCipher(PKI_CIPHER_AES256, 0) != 0 || ed->SetContent(&c) != 0 || ed->Encrypt() != 0 ||
      ed->AddKeyTransRecipient(4, issuer, kSerial, nullptr, rsaPublic.data(), (DWORD)rsaPublic.size()) != 0)
    state.SkipWithError("envelope");
  else
    Develop(state, ed, [&] {
      return ed->UnwrapKeyTransport(L"CN=Bench CA", kSerial, nullptr, value, valueLength, record);
    });
  if (issuer) issuer->Release();
  if (ed) ed->Release();
  key->Release();
}

void BM_RawAes256CbcDecrypt(benchmark::State& state) {
  uint8_t key[32] = {1}, iv[16] = {2};
  Bytes data(kSize, 0x5A), out(kSize + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), (int)data.size());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

// Argument 1: the whole develop (key unwrap and content); 0: the content alone.
BENCHMARK(BM_DevelopNationalGost28147)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RawGost28147Cfb, false)->Name("BM_RawGost28147CfbDecrypt")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RawGost28147Cfb, true)->Name("BM_RawGost28147CfbEncrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevelopNationalDstu7624)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDstu7624CtrDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevelopRSA2048Aes256)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAes256CbcDecrypt)->Unit(benchmark::kMillisecond);
