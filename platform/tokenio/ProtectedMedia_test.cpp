// What the protected medium does beyond the other device types: keys made,
// kept and used inside through its key device, random bytes from it, a
// store with nothing secret in the clear, and attempts that run out.

#include <cstring>

#include "Dstu4145Curves.h"
#include "TestMedia.h"
#include "algobase/Dstu4145Api.h"
#include "facades/KeyDevice.h"
#include "facades/RandomSource.h"

namespace tokeniotest {
namespace {

// The DSTU 4145 records of a polynomial-basis curve of the vector file.
void CurveRecords(const std::string& name, DSTU4145Parameters& p, DSTU4145ParametersRecord& r) {
  // Clearing both records first gives the fields not set below a known value; r.Value, for one,
  // stays 0 until the device writes it.
  memset(&p, 0, sizeof(p));
  memset(&r, 0, sizeof(r));
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed(name);
  // A fatal assertion in a helper leaves just the helper, so the calling test goes on, with both
  // records still zeroed.
  ASSERT_NE(curve, nullptr);
  p.A = curve->a;
  ovtest::WordsOf(curve->b, p.B, DSTU4145_MAX_WORDS);
  p.M = curve->m;
  for (int i = 0; i < 3; ++i) p.K[i] = curve->k[i];
  p.Cofactor = curve->cofactor;
  ovtest::WordsOf(curve->pCompressed, r.BasePoint, DSTU4145_MAX_WORDS);
  ovtest::WordsOf(curve->n, r.N, DSTU4145_MAX_WORDS);
}

// Verifies with algobase itself, as a peer holding only the public key would.
bool Verifies(const DSTU4145Parameters& p, const DSTU4145ParametersRecord& r, const BYTE* publicKey, const BYTE* hash,
              const BYTE* signature) {
  // The static handle loads the library once for all calls. A failed load returns false, which
  // shows up as a failed EXPECT_TRUE in the tests.
  static HMODULE algobase = LoadLibrary("algobase.dylib");
  if (algobase == nullptr) return false;
  auto acquire = reinterpret_cast<PFN_DSTU4145AcquireState>(GetProcAddress(algobase, "DSTU4145AcquireState"));
  auto release = reinterpret_cast<PFN_DSTU4145ReleaseState>(GetProcAddress(algobase, "DSTU4145ReleaseState"));
  auto set = reinterpret_cast<PFN_DSTU4145SetStateParameters>(GetProcAddress(algobase, "DSTU4145SetStateParameters"));
  auto verify = reinterpret_cast<PFN_DSTU4145VerifySignature>(GetProcAddress(algobase, "DSTU4145VerifySignature"));
  if (!acquire || !release || !set || !verify) return false;
  HANDLE state = acquire(DSTU4145_MODE_COMPUTE, 0);
  // The chain stops at the first refusal, so verify runs only on a state that took the curve, the
  // public key, the signature and the hash. The state is released whichever way the chain ends.
  bool ok = state && set(state, &p, DSTU4145_KIND_PARAMETERS) && set(state, &r, DSTU4145_KIND_RECORD) &&
            set(state, publicKey, DSTU4145_KIND_PUBLIC_KEY) && set(state, signature, DSTU4145_KIND_SIGNATURE) &&
            set(state, hash, DSTU4145_KIND_HASH) && verify(state);
  if (state) release(state);
  return ok;
}

// Opens a medium of its own for each test and fetches the key device and random source from it.
// Both pointers borrow from `type`: they survive closing and reopening it, but not type.reset().
class ProtectedMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    type = MakeType(KM_TYPE_PROTECTED);
    ASSERT_TRUE(type);
    ASSERT_EQ(type->Open(device.c_str(), medium.Password().c_str(), 0), KM_OK);
    KMDeviceInfo info = {};
    ASSERT_EQ(type->GetInfo(nullptr, &info, nullptr), KM_OK);
    keyDevice = info.pKeyDevice;
    random = info.pRandomSource;
    ASSERT_NE(keyDevice, nullptr);
    ASSERT_NE(random, nullptr);
  }

  // The order matters: `device` is initialised from `medium`, and destruction in reverse order
  // lets go of `type` before the medium it works on.
  ProtectedMedium medium;
  std::string device = medium.Device();
  TypeObject type;
  IKeyDevice* keyDevice = nullptr;
  IRandomSource* random = nullptr;
};

TEST_F(ProtectedMediaTest, SignsWithAKeyThatStaysInside) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  CurveRecords("M257_PB", p, r);
  BYTE publicKey[76] = {}, again[76] = {};
  ASSERT_TRUE(keyDevice->GenerateKeys(&p, &r, publicKey));
  // CurveRecords left this field at 0, so the 256 was written by GenerateKeys.
  EXPECT_EQ(r.Value, 256u);
  ASSERT_TRUE(keyDevice->GetPublicKey(&p, &r, again));
  EXPECT_EQ(memcmp(publicKey, again, sizeof(publicKey)), 0);
  EXPECT_TRUE(keyDevice->CheckPrivateKey(&p, &r, publicKey));

  BYTE hash[32], signature[160] = {};
  // SignHash takes the 32 bytes as they are, so random ones do as well as a real digest.
  ASSERT_TRUE(random->GenerateSequence(hash, sizeof(hash)));
  ASSERT_TRUE(keyDevice->SignHash(&p, &r, hash, signature));
  EXPECT_TRUE(Verifies(p, r, publicKey, hash, signature));
  // One flipped bit must break the signature, which also shows that Verifies does not accept just
  // anything.
  hash[0] ^= 1;
  EXPECT_FALSE(Verifies(p, r, publicKey, hash, signature));

  // The key is in the store: a new object opening the medium signs with it.
  type.reset();
  // The fixture's keyDevice and random died with `type`, so the rest of the test goes through
  // info.pKeyDevice.
  TypeObject reopened = MakeType(KM_TYPE_PROTECTED);
  KMDeviceInfo info = {};
  // The key device can be fetched before anything is open. It works on the object's store, so the
  // same pointer starts to sign once Open has filled that store.
  ASSERT_EQ(reopened->GetInfo(nullptr, &info, nullptr), KM_OK);
  EXPECT_FALSE(info.pKeyDevice->SignHash(&p, &r, hash, signature));  // nothing open
  ASSERT_EQ(reopened->Open(device.c_str(), medium.Password().c_str(), 0), KM_OK);
  ASSERT_TRUE(info.pKeyDevice->SignHash(&p, &r, hash, signature));
  // The public key dates from before the reopening, so this passes only if the private key came
  // back from the file unchanged.
  EXPECT_TRUE(Verifies(p, r, publicKey, hash, signature));
  // Another curve has no key here.
  DSTU4145Parameters other;
  DSTU4145ParametersRecord otherRecord;
  CurveRecords("M163_PB", other, otherRecord);
  EXPECT_FALSE(info.pKeyDevice->SignHash(&other, &otherRecord, hash, signature));
}

TEST_F(ProtectedMediaTest, AgreesKeysWithAPeer) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  CurveRecords("M257_PB", p, r);
  BYTE ours[76] = {};
  ASSERT_TRUE(keyDevice->GenerateKeyAgreementKeys(&p, &r, ours));
  // The peer is a second medium with its own key.
  ProtectedMedium peerMedium;
  TypeObject peer = MakeType(KM_TYPE_PROTECTED);
  // The peer's password can be freely chosen, because a folder without a store is set up under the
  // first password it is given.
  ASSERT_EQ(peer->Open(peerMedium.Device().c_str(), "peer-Pass-1", 0), KM_OK);
  KMDeviceInfo info = {};
  ASSERT_EQ(peer->GetInfo(nullptr, &info, nullptr), KM_OK);
  BYTE theirs[76] = {};
  ASSERT_TRUE(info.pKeyDevice->GenerateKeyAgreementKeys(&p, &r, theirs));
  // Both buffers start out alike and no MAC is asked for, so equal results mean that each side
  // reached the same key from its own private key and the other's public one.
  BYTE ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[32] = {}, b[32] = {};
  ASSERT_TRUE(keyDevice->WrapSharedKey(&p, &r, theirs, ukm, a, sizeof(a), nullptr));
  ASSERT_TRUE(info.pKeyDevice->WrapSharedKey(&p, &r, ours, ukm, b, sizeof(b), nullptr));
  EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);

  // A content key wrapped for the peer comes back out on the peer's side.
  BYTE key[32], wrapped[32], mac[4] = {};
  ASSERT_TRUE(random->GenerateSequence(key, sizeof(key)));
  // Wrapping works in place, so `key` keeps the original for the comparisons below.
  memcpy(wrapped, key, sizeof(key));
  ASSERT_TRUE(keyDevice->WrapSharedKey(&p, &r, theirs, ukm, wrapped, sizeof(wrapped), mac));
  EXPECT_NE(memcmp(wrapped, key, sizeof(key)), 0);
  BYTE unwrapped[32];
  memcpy(unwrapped, wrapped, sizeof(wrapped));
  // Just the lowest bit of the first byte differs from the right MAC.
  BYTE badMac[4] = {static_cast<BYTE>(mac[0] ^ 1), mac[1], mac[2], mac[3]};
  EXPECT_FALSE(info.pKeyDevice->UnwrapSharedKey(&p, &r, ours, ukm, unwrapped, sizeof(unwrapped), badMac));
  EXPECT_EQ(memcmp(unwrapped, wrapped, sizeof(wrapped)), 0);  // left as given
  // No fresh copy is needed here, because the refused call above left the wrapped bytes untouched.
  ASSERT_TRUE(info.pKeyDevice->UnwrapSharedKey(&p, &r, ours, ukm, unwrapped, sizeof(unwrapped), mac));
  EXPECT_EQ(memcmp(unwrapped, key, sizeof(key)), 0);
  // Another UKM agrees another key.
  ukm[0] ^= 0xFF;
  // The buffer holds the plain key by now, so the wrapped bytes are put back first. The UKM's
  // first byte went from 1 to 0xFE, and the old MAC no longer fits the key agreed with it.
  memcpy(unwrapped, wrapped, sizeof(wrapped));
  EXPECT_FALSE(info.pKeyDevice->UnwrapSharedKey(&p, &r, ours, ukm, unwrapped, sizeof(unwrapped), mac));
}

// With a zeroed curve and no output buffer, GenerateKeys acts as a query: record.Value carries the
// code and the return value the answer. Code 3 gives yes, for example, and code 2 gives no.
TEST_F(ProtectedMediaTest, AnswersTheCapabilityQueries) {
  struct Query {
    DWORD code;
    bool yes;
  } queries[] = {{3, true},  {5, true},  {6, true},  {11, true}, {17, true},
                 {2, false}, {14, false}, {21, false}, {24, false}};
  for (const Query& q : queries) {
    DSTU4145Parameters empty = {};
    DSTU4145ParametersRecord record = {};
    record.Value = q.code;
    // Comparing with FALSE lets any non-zero BOOL count as yes; the streamed code tells which
    // query failed.
    EXPECT_EQ(keyDevice->GenerateKeys(&empty, &record, nullptr) != FALSE, q.yes) << q.code;
  }
}

// Asked without an output the device only answers whether it takes the
// curve; a new signature key drops the key-agreement key of the old one.
TEST_F(ProtectedMediaTest, AskingKeepsTheKeysAndANewSignatureKeyDropsTheOldAgreementKey) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  CurveRecords("M257_PB", p, r);
  BYTE signing[76] = {}, agreement[76] = {}, again[76] = {};
  ASSERT_TRUE(keyDevice->GenerateKeys(&p, &r, signing));
  ASSERT_TRUE(keyDevice->GenerateKeyAgreementKeys(&p, &r, agreement));
  // Both calls succeed without making a key, which the unchanged public keys below confirm.
  EXPECT_TRUE(keyDevice->GenerateKeys(&p, &r, nullptr));
  EXPECT_TRUE(keyDevice->GenerateKeyAgreementKeys(&p, &r, nullptr));
  ASSERT_TRUE(keyDevice->GetPublicKey(&p, &r, again));
  EXPECT_EQ(memcmp(signing, again, sizeof(again)), 0);
  ASSERT_TRUE(keyDevice->GetKeyAgreementPublicKey(&p, &r, again));
  EXPECT_EQ(memcmp(agreement, again, sizeof(again)), 0);
  DSTU4145Parameters broken = p;
  // A degree that the device does not take must be refused even without an output buffer, or the
  // answer would say nothing about the curve.
  broken.M = 0x7FFF;
  EXPECT_FALSE(keyDevice->GenerateKeys(&broken, &r, nullptr));

  // This overwrites `signing` with the new public key, so the comparison at the end is with the
  // new key and not the first one.
  ASSERT_TRUE(keyDevice->GenerateKeys(&p, &r, signing));
  // The signature key answers for key agreement until a new one is made.
  ASSERT_TRUE(keyDevice->GetKeyAgreementPublicKey(&p, &r, again));
  EXPECT_EQ(memcmp(signing, again, sizeof(again)), 0);
}

TEST_F(ProtectedMediaTest, TheRandomSourceGivesFreshBytes) {
  BYTE a[64] = {}, b[64] = {}, zero[64] = {};
  ASSERT_TRUE(random->GenerateSequence(a, sizeof(a)));
  ASSERT_TRUE(random->GenerateSequence(b, sizeof(b)));
  // Two runs of 64 random bytes agree by chance once in 2^512, so a failure here means a broken
  // source and not bad luck.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
  EXPECT_FALSE(random->GenerateSequence(nullptr, 8));
}

TEST_F(ProtectedMediaTest, NothingSecretIsStoredInTheClear) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  CurveRecords("M257_PB", p, r);
  BYTE publicKey[76];
  ASSERT_TRUE(keyDevice->GenerateKeys(&p, &r, publicKey));
  const std::string marker = "SECRET-CONTAINER-MARKER";
  // The marker becomes a record of the store, so it passes through the same encryption as the
  // private keys do.
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes(marker)), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  for (const std::string& name : {std::string("OVProtected.store")}) {
    std::vector<BYTE> file = ovtest::ReadFile(device + "/" + name);
    ASSERT_FALSE(file.empty()) << name;
    // Building the string from iterators keeps zero bytes, so the search covers the whole file and
    // does not stop at the first zero.
    std::string text(file.begin(), file.end());
    EXPECT_EQ(text.find(marker), std::string::npos);
    EXPECT_EQ(text.find(medium.Password()), std::string::npos);
  }
  // Tampering with the store is caught as a wrong password would be.
  std::vector<BYTE> file = ovtest::ReadFile(device + "/OVProtected.store");
  // The tag fills the last 16 bytes, so 20 from the end is the fourth byte before it, inside the
  // ciphertext. The frame still looks right, and just the tag check can notice the changed bit.
  file[file.size() - 20] ^= 0x40;
  ovtest::WriteFile(device + "/OVProtected.store", file);
  EXPECT_EQ(type->Open(device.c_str(), medium.Password().c_str(), 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
}

TEST_F(ProtectedMediaTest, TwoOpenersLoseNoChange) {
  // A second object can open the same folder because the store holds its lock for the length of
  // one call and not while it is open.
  TypeObject second = MakeType(KM_TYPE_PROTECTED);
  ASSERT_EQ(second->Open(device.c_str(), medium.Password().c_str(), 0), KM_OK);
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), 1, Bytes("first")), KM_OK);
  ASSERT_EQ(WriteKind(second.get(), device.c_str(), 2, Bytes("second")), KM_OK);
  std::vector<BYTE> read;
  for (IKMDeviceType* opener : {type.get(), second.get()}) {
    // The second object was opened before "first" was written, so it finds the record only because
    // Get reloads the file on each call.
    EXPECT_EQ(ReadKind(opener, device.c_str(), 1, read), KM_OK);
    EXPECT_EQ(read, Bytes("first"));
    EXPECT_EQ(ReadKind(opener, device.c_str(), 2, read), KM_OK);
    EXPECT_EQ(read, Bytes("second"));
  }
  // A password changed by one leaves the other with nothing it can read.
  ASSERT_EQ(second->ChangePassword(device.c_str(), "Other-Pass-2"), KM_OK);
  // The first object still has the key of the old password, which no longer decrypts the file.
  // Reading and writing report this with different codes, hence the check for anything but KM_OK.
  EXPECT_NE(ReadKind(type.get(), device.c_str(), 1, read), KM_OK);
  EXPECT_NE(WriteKind(type.get(), device.c_str(), 1, Bytes("lost")), KM_OK);
  EXPECT_EQ(ReadKind(second.get(), device.c_str(), 1, read), KM_OK);
  // The refused write must not have reached the file, so the old value is still there.
  EXPECT_EQ(read, Bytes("first"));
}

TEST_F(ProtectedMediaTest, WrongPasswordsRunOutAndDestroyTheKeys) {
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  // The limit is set when the medium is set up: a new one takes 3.
  medium.Settings().SetNumber(KM_SETTINGS_PROTECTED, "PasswordAttempts", 3);
  // The limit is read from the settings when a store is created and then kept in its header, so a
  // plain opening would go on with the earlier limit.
  ASSERT_EQ(type->Open(device.c_str(), medium.Password().c_str(), KM_OPEN_CLEAN), KM_OK);
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  CurveRecords("M163_PB", p, r);
  BYTE publicKey[76];
  ASSERT_TRUE(keyDevice->GenerateKeys(&p, &r, publicKey));
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_KEY_INFO, Bytes("info")), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);

  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  DWORD left = 0, allowed = 0;
  BOOL present = FALSE;
  // Nothing is open at this point: attempts and key presence come from the part of the header that
  // is not encrypted.
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 3u);
  ASSERT_EQ(info->GetKeysPresent(device.c_str(), &present, 0), KM_OK);
  EXPECT_TRUE(present);
  EXPECT_EQ(type->Open(device.c_str(), "wrong", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(allowed, 3u);
  // A right one gives them back.
  ASSERT_EQ(type->Open(device.c_str(), medium.Password().c_str(), 0), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 3u);
  // The count goes from 3 to 2 to 1, and the third failure deletes the store. That last call still
  // answers KM_E_WRONG_PASSWORD, like the two before it.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(type->Open(device.c_str(), "wrong", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  ASSERT_EQ(info->GetKeysPresent(device.c_str(), &present, 0), KM_OK);
  EXPECT_FALSE(present);
  std::vector<BYTE> read;
  EXPECT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_KEY_INFO, read), static_cast<DWORD>(KM_E_NO_DATA));
  // What is left is a blank medium.
  ASSERT_EQ(type->Open(device.c_str(), "a new password", 0), KM_OK);
  EXPECT_FALSE(keyDevice->GetPublicKey(&p, &r, publicKey));
}

}  // namespace
}  // namespace tokeniotest
