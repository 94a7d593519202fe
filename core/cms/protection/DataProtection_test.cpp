/*
 * Checks password-protected data from the blob functions up to the C exports and the stored
 * settings. The fixture tests start the real national provider and then the crypto-operations
 * layer, and run the same checks over a table of three forms: password, caller's key and
 * data-protection key. The plain tests manage the process-wide state themselves, either to see
 * calls refused before a start or to start the whole library with a replaced component table.
 * Tests that need the real provider are skipped where it is absent, and whatever a test changes
 * globally has to be put back for the next one.
 */
#include "cms/protection/DataProtection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BaseSettings.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "frame/OperatorMessages.h"
#include "library/Library.h"
#include "providers/CSPParameters.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"
#include "settings/CASettings.h"
#include "settings/OVSettings.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;

using cryptotest::RealProvidersPresent;

// Owns a blob handed out by the functions under test.
struct OwnedBlob {
  Blob b = {0, nullptr};
  ~OwnedBlob() { FreeDataBlob(&b); }
  Bytes bytes() const { return Bytes(b.data, b.data + b.length); }
};

// Borrows the vector's storage, so the vector must outlive the blob and the blob must not go to
// FreeDataBlob. The cast only satisfies the field type.
Blob View(const Bytes& v) { return Blob{static_cast<DWORD>(v.size()), const_cast<BYTE*>(v.data())}; }

// Gives repeatable bytes: 11, 48, 85 and so on, wrapping at 256, so index 7 gives 270 - 256 = 14.
// Since 37 is odd, no value repeats within the first 256 bytes, and a misplaced byte shows up.
Bytes Sample(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = static_cast<BYTE>(i * 37 + 11);
  return v;
}

// Writes a key of whatever size it is given, which lets a test store one of the wrong length. A
// failed ASSERT leaves this helper only, not the test that called it.
void SetDataProtectionKey(const Bytes& key) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSP_PROTECTION_REG_PATH, 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                           nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(h, OV_DATA_PROTECTION_KEY_VALUE, 0, REG_BINARY, key.data(), static_cast<DWORD>(key.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The real national provider and a started crypto-operations layer.
class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    // The provider comes up before the layer that uses it; TearDown goes in the opposite order.
    ASSERT_EQ(CSPCreateAndInitialize(), 0u);
    ASSERT_EQ(InitializeCryptoOperations(), 0u);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when the layer may never have been
    // started.
    if (IsCryptoOperationsInitialized())
      FinalizeCryptoOperations();
    CSPDestroy();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it spans the provider's
  // whole life in the test.
  settingstest::TempSettingsFile m_file{"dataprotection"};
};

// Which form protects: a password, a caller's key with its S-box set, or the
// data-protection key (null key) with the default set.
struct Form {
  const char* name;
  const char* pszPassword;
  const BYTE* pKey;
  const BYTE* pSBox;
};

const BYTE kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Tests pick entries by index, 0 for the password and 2 for the data-protection key, and one
// repeats the password text itself, so keep the order and the values.
const Form kForms[] = {
    {"password", "пароль-1", nullptr, nullptr},
    {"key with S-boxes", nullptr, kKey, g_bStandardSBoxes[3]},
    {"data-protection key", nullptr, nullptr, nullptr},
};

// A non-null password decides the form and the key fields are then ignored; UnprotectIn chooses
// the same way, so a pair of calls always uses matching secrets.
DWORD ProtectIn(const Form& f, const Bytes& data, OwnedBlob* out) {
  Blob in = View(data);
  return f.pszPassword ? ProtectDataWithPassword(f.pszPassword, &in, &out->b)
                       : ProtectDataWithKey(f.pKey, f.pSBox, &in, &out->b);
}

DWORD UnprotectIn(const Form& f, const Bytes& blob, OwnedBlob* out) {
  Blob in = View(blob);
  return f.pszPassword ? UnprotectDataWithPassword(f.pszPassword, &in, &out->b)
                       : UnprotectDataWithKey(f.pKey, f.pSBox, &in, &out->b);
}

TEST_F(DataProtectionTest, RoundTripsWithTheLayoutOfEveryForm) {
  // Each row follows total = n + s + 5. For n = 9, s = 8 - 1 = 7 and the total is 21; for n = 8
  // there is no tail and the total is 13.
  struct Size {
    size_t n;
    size_t total;
    BYTE s;
  } sizes[] = {{1, 13, 7}, {8, 13, 0}, {9, 21, 7}, {15, 21, 1}, {100, 109, 4}};
  for (const Form& f : kForms)
    for (const Size& z : sizes) {
      SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(z.n));
      Bytes data = Sample(z.n);
      OwnedBlob prot, plain;
      ASSERT_EQ(ProtectIn(f, data, &prot), 0u);
      ASSERT_EQ(prot.b.length, z.total);
      // The tail length stands right after head and tail: at index 9 + 7 = 16 for n = 9.
      EXPECT_EQ(prot.b.data[z.n + z.s], z.s);
      EXPECT_NE(Bytes(prot.b.data, prot.b.data + z.n), data);
      ASSERT_EQ(UnprotectIn(f, prot.bytes(), &plain), 0u);
      EXPECT_EQ(plain.bytes(), data);
    }
}

TEST_F(DataProtectionTest, TamperingAndWrongSecretsFailWith34) {
  Bytes data = Sample(9);
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    OwnedBlob prot;
    ASSERT_EQ(ProtectIn(f, data, &prot), 0u);
    const Bytes good = prot.bytes();
    // With 9 data bytes the blob has 21: head 0 to 8, tail 9 to 15, tail length at 16, MAC 17 to
    // 20. The flips hit the first and last byte of the head, of the tail and of the MAC, and leave
    // the length byte alone so that the shape stays valid.
    for (size_t at : {size_t(0), size_t(8), size_t(9), size_t(15), good.size() - 4, good.size() - 1}) {
      Bytes bad = good;
      bad[at] ^= 0x01;
      OwnedBlob plain;
      EXPECT_EQ(UnprotectIn(f, bad, &plain), 34u) << "byte " << at;
      EXPECT_EQ(plain.b.data, nullptr);
    }
  }
  OwnedBlob prot, plain;
  ASSERT_EQ(ProtectIn(kForms[0], data, &prot), 0u);
  Blob in = prot.b;
  // The same intact blob is tried with another password and then with no password at all; both
  // must look like a corrupted blob to the caller.
  EXPECT_EQ(UnprotectDataWithPassword("пароль-2", &in, &plain.b), 34u);
  EXPECT_EQ(UnprotectDataWithKey(nullptr, nullptr, &in, &plain.b), 34u);
  // Protected under the data-protection key: no password opens it.
  OwnedBlob keyed;
  ASSERT_EQ(ProtectIn(kForms[2], data, &keyed), 0u);
  in = keyed.b;
  // An empty password is hashed like any other and does not fall back to the data-protection key.
  EXPECT_EQ(UnprotectDataWithPassword("", &in, &plain.b), 34u);
  EXPECT_EQ(UnprotectDataWithPassword("пароль-1", &in, &plain.b), 34u);
  EXPECT_EQ(plain.b.data, nullptr);
}

// The tail length is read 5 bytes before the end, at index 16 of 21 bytes. The 12-byte case has 7
// bytes before it and claims a tail of 7, which leaves no head; the 15-byte case claims n = 9 with
// s = 1, though 9 bytes need s = 7.
TEST_F(DataProtectionTest, MalformedLengthsGive2) {
  struct Case {
    const char* what;
    Bytes blob;
  } cases[] = {
      {"empty", {}},
      {"4 bytes", Bytes(4, 0)},
      {"5 bytes, the shape of empty data", Bytes{0, 1, 2, 3, 4}},
      {"tail length 8", [] { Bytes b(21, 0); b[16] = 8; return b; }()},
      {"tail length 200", [] { Bytes b(21, 0); b[16] = 200; return b; }()},
      {"tail longer than the blob allows", [] { Bytes b(12, 0); b[7] = 7; return b; }()},
      {"tail that 9 bytes never get", [] { Bytes b(15, 0); b[10] = 1; return b; }()},
  };
  for (const Case& c : cases)
    for (const Form& f : kForms) {
      OwnedBlob plain;
      // The code is 2 and not 34: a wrong shape is told apart from a wrong secret, whichever form
      // is used.
      EXPECT_EQ(UnprotectIn(f, c.blob, &plain), 2u) << c.what << ", " << f.name;
    }
}

TEST_F(DataProtectionTest, TextFormsAndTheirBufferRules) {
  const char* passwords[] = {"пароль", nullptr};
  for (const char* pw : passwords) {
    SCOPED_TRACE(pw ? "password" : "data-protection key");
    const char text[] = "секрет проксі";  // 8-bit text of the settings store
    char b64[256], back[64];
    ASSERT_EQ(ProtectTextByPassword(text, b64, sizeof(b64), pw), 0u);
    const DWORD m = static_cast<DWORD>(strlen(text) + 1);
    // The NUL is protected too, so m counts it. If m were 14, the tail would be 2, the blob 14 + 2
    // + 5 = 21 bytes, and the Base64 text 28 characters and a NUL.
    const DWORD cbProtected = m + (8 - m % 8) % 8 + 5;
    EXPECT_EQ(strlen(b64) + 1, Base64TextSize(cbProtected));
    EXPECT_EQ(std::string(b64).find(text), std::string::npos);
    ASSERT_EQ(UnprotectTextByPassword(b64, back, sizeof(back), pw), 0u);
    EXPECT_STREQ(back, text);

    // Exactly filling the buffer is refused; one more byte is enough.
    char exact[256];
    const DWORD cbNeeded = Base64TextSize(cbProtected);
    EXPECT_EQ(ProtectTextByPassword(text, exact, cbNeeded, pw), 2u);
    EXPECT_EQ(ProtectTextByPassword(text, exact, cbNeeded + 1, pw), 0u);
    // The way back needs no spare byte: a buffer of exactly m bytes takes the text and its NUL.
    EXPECT_EQ(UnprotectTextByPassword(b64, back, m - 1, pw), 2u);
    EXPECT_EQ(UnprotectTextByPassword(b64, back, m, pw), 0u);

    // Without an output buffer both work in place.
    char inPlace[256];
    strcpy(inPlace, text);
    // The size passed is that of the whole array, since the Base64 text that replaces the plain
    // one is longer.
    ASSERT_EQ(ProtectTextByPassword(inPlace, nullptr, sizeof(inPlace), pw), 0u);
    ASSERT_EQ(UnprotectTextByPassword(inPlace, nullptr, sizeof(inPlace), pw), 0u);
    EXPECT_STREQ(inPlace, text);
  }
  char out[64];
  // Among these are a length that is no multiple of 4, a character after padding, too much
  // padding, characters outside the alphabet, and padding that opens a second group. The text
  // function reports them as 2, while the export answers 33 for bad Base64.
  for (const char* bad : {"", "abc", "ab=c", "a===", "!!!!", "QUJD=A=="})
    EXPECT_EQ(UnprotectTextByPassword(bad, out, sizeof(out), nullptr), 2u) << bad;
  char b64[256];
  ASSERT_EQ(ProtectTextByPassword("t", b64, sizeof(b64), "a"), 0u);
  EXPECT_EQ(UnprotectTextByPassword(b64, out, sizeof(out), "b"), 34u);
  EXPECT_EQ(UnprotectTextByPassword(b64, out, sizeof(out), nullptr), 34u);
  // Protected bytes that are no text of ours are refused.
  OwnedBlob prot;
  // The blob is valid and opens under the right key, but its data does not end in a NUL. Handing
  // it out as text would give the caller an unterminated string, so the result is 2.
  Bytes noNul = {'a', 'b', 'c'};
  ASSERT_EQ(ProtectIn(kForms[2], noNul, &prot), 0u);
  ASSERT_TRUE(EncodeBase64(prot.b.data, prot.b.length, b64, sizeof(b64)));
  EXPECT_EQ(UnprotectTextByPassword(b64, out, sizeof(out), nullptr), 2u);
}

TEST_F(DataProtectionTest, MACIsTheLastFourBytesOfThePasswordForm) {
  // The sizes cover a tail of 7, no tail, and a tail of 7 after several full blocks.
  for (size_t n : {1, 8, 33}) {
    Bytes data = Sample(n);
    Blob in = View(data);
    OwnedBlob prot, mac;
    ASSERT_EQ(ProtectDataWithPassword("mac", &in, &prot.b), 0u);
    ASSERT_EQ(ComputeDataMAC("mac", &in, &mac.b), 0u);
    EXPECT_EQ(mac.bytes(), Bytes(prot.b.data + prot.b.length - 4, prot.b.data + prot.b.length));
  }
  Bytes data = Sample(3);
  Blob in = View(data);
  OwnedBlob mac;
  // A null password does not select the data-protection key here, unlike in the text functions.
  EXPECT_EQ(ComputeDataMAC(nullptr, &in, &mac.b), 34u);
  EXPECT_EQ(mac.b.data, nullptr);
}

TEST_F(DataProtectionTest, TheDataProtectionKeyIsASetting) {
  Bytes data = Sample(12);
  // Made before the test writes a key value, this blob later shows which key is in use.
  OwnedBlob byDefault;
  ASSERT_EQ(ProtectIn(kForms[2], data, &byDefault), 0u);

  Bytes key(32);
  for (size_t i = 0; i < key.size(); i++)
    key[i] = static_cast<BYTE>(0xA0 + i);
  SetDataProtectionKey(key);
  OwnedBlob bySetting, byKey, plain;
  // Nothing is restarted after the value was written, so the key has to be looked up afresh for
  // this call.
  ASSERT_EQ(ProtectIn(kForms[2], data, &bySetting), 0u);
  EXPECT_NE(bySetting.bytes(), byDefault.bytes());
  // The setting's value is the key used, with the default S-box set.
  Blob in = bySetting.b;
  ASSERT_EQ(UnprotectDataWithKey(key.data(), g_bStandardSBoxes[0], &in, &plain.b), 0u);
  EXPECT_EQ(plain.bytes(), data);
  // The holder is used again below, and a new result would overwrite the pointer to this one.
  FreeDataBlob(&plain.b);
  // What the old value protected no longer opens.
  in = byDefault.b;
  EXPECT_EQ(UnprotectDataWithKey(nullptr, nullptr, &in, &plain.b), 34u);

  // A value of the wrong size is ignored.
  SetDataProtectionKey(Bytes(16, 0x55));
  // The 16-byte value has replaced the 32-byte one, and the first blob opens again: the key falls
  // back to what it was before any value was set.
  ASSERT_EQ(UnprotectDataWithKey(nullptr, nullptr, &in, &plain.b), 0u);
  EXPECT_EQ(plain.bytes(), data);
}

TEST(DataProtection, CounterZeroGives1) {
  // Runs without the fixture and relies on earlier tests having balanced their starts and stops.
  ASSERT_FALSE(IsCryptoOperationsInitialized());
  Bytes data = Sample(9);
  Blob in = View(data);
  Blob out = {0, nullptr};
  // The in-place calls below get this buffer as input and output, so its unchanged content at the
  // end shows that a refused call writes nothing.
  char text[64] = "t";
  EXPECT_EQ(ProtectDataWithPassword("p", &in, &out), 1u);
  EXPECT_EQ(UnprotectDataWithPassword("p", &in, &out), 1u);
  EXPECT_EQ(ProtectDataWithKey(nullptr, nullptr, &in, &out), 1u);
  EXPECT_EQ(UnprotectDataWithKey(kKey, nullptr, &in, &out), 1u);
  EXPECT_EQ(ComputeDataMAC("p", &in, &out), 1u);
  EXPECT_EQ(ProtectTextByPassword(text, nullptr, sizeof(text), nullptr), 1u);
  EXPECT_EQ(UnprotectTextByPassword(text, nullptr, sizeof(text), nullptr), 1u);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_STREQ(text, "t");
}

TEST(DataProtection, StartRegistersTheTextProtectionOnce) {
  ASSERT_FALSE(IsTextProtectionAvailable());
  // Starts are counted: after two of them the first stop keeps the protection registered and the
  // second removes it.
  InitializeCryptoOperations();
  InitializeCryptoOperations();
  EXPECT_TRUE(IsTextProtectionAvailable());
  FinalizeCryptoOperations();
  EXPECT_TRUE(IsTextProtectionAvailable());
  FinalizeCryptoOperations();
  EXPECT_FALSE(IsTextProtectionAvailable());
  // A protection registered by someone else stays theirs.
  SetTextProtection(settingstest::FakeProtect, settingstest::FakeUnprotect);
  InitializeCryptoOperations();
  FinalizeCryptoOperations();
  EXPECT_TRUE(IsTextProtectionAvailable());
  SetTextProtection(nullptr, nullptr);
}

// The production steps for the provider, the settings and the crypto
// operations; every outside library only pretends.
LibraryComponents RealProviderComponents() {
  // Begins with a table in which every step pretends, then puts back the real provider steps.
  // Start and stop are replaced together so that they match.
  LibraryComponents c = cryptotest::WithOutsideComponentsPretending(settingstest::PretendingComponents());
  c.CSPCreateAndInitialize = TheDefaultComponents().CSPCreateAndInitialize;
  c.CSPDestroy = TheDefaultComponents().CSPDestroy;
  c.CtxRegistriesCreate = [] { return DWORD(0); };
  c.CtxRegistriesDestroy = [] {};
  return c;
}

// The library started with the real national provider and everything else
// pretending: the settings exports store passwords through this protection.
TEST(DataProtectionSettings, PasswordsStoredThroughTheSettingsExports) {
  if (!RealProvidersPresent())
    GTEST_SKIP() << "no real algobase";
  settingstest::TempSettingsFile file("dataprotection_exports");
  // The table has to be in place before OVInitialize, which starts the components from it.
  TheComponents() = RealProviderComponents();
  TheLibraryState().SetUIMode(0);
  // The four secrets all differ, so a match in the file or a value read back points to one
  // setting.
  const char kProxy[] = "proxy-пароль-77";
  const char kKeyMedia[] = "key-media-пароль-78";
  const char kLDAP[] = "ldap-пароль-79";
  const char kStorage[] = "storage-secret-80";
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_TRUE(IsTextProtectionAvailable());
  EXPECT_EQ(OVSetProxySettings(TRUE, FALSE, "proxy.example", "3128", "user", kProxy, TRUE), 0u);
  EXPECT_EQ(OVSetPrivateKeyMediaSettings(2, FALSE, 1, 1, kKeyMedia), 0u);
  EXPECT_EQ(OVSetLDAPSettings(TRUE, "ldap.example", "389", FALSE, "user", kLDAP), 0u);
  EXPECT_EQ(OVSetStorageParameter(TRUE, "Token", kStorage), 0u);
  OVFinalize();
  EXPECT_FALSE(IsTextProtectionAvailable());

  std::string contents = file.Contents();
  EXPECT_EQ(contents.find(kProxy), std::string::npos);
  EXPECT_EQ(contents.find(kKeyMedia), std::string::npos);
  EXPECT_EQ(contents.find(kLDAP), std::string::npos);
  EXPECT_EQ(contents.find(kStorage), std::string::npos);
  // The parameter's name stays readable. Finding it also proves that the settings did reach the
  // file, so the missing passwords are not just the result of an empty one.
  EXPECT_NE(contents.find("Token"), std::string::npos);

  // The second start has to recover the passwords from their stored form, which checks the opening
  // direction as well.
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_STREQ(TheSettingsCaches().Proxy.szPassword, kProxy);
  ProxySettings proxy;
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetProxySettings(&proxy));
  EXPECT_STREQ(proxy.szPassword, kProxy);
  KeyMediaSettings km;
  ASSERT_TRUE(ReadKeyMediaSettings(&km));
  // The unary plus gives EXPECT_EQ a plain value instead of a reference to the structure's field.
  EXPECT_EQ(+km.bProtectPassword, 1u);
  EXPECT_STREQ(km.szPassword, kKeyMedia);
  LDAPSettings ldap;
  ASSERT_TRUE(TheSettingsCaches().pCASettings->GetLDAPSettings(&ldap));
  EXPECT_STREQ(ldap.szPassword, kLDAP);
  // The export takes no buffer size, so the caller has to provide ample room.
  std::vector<char> value(32768);
  ASSERT_EQ(OVGetStorageParameter(TRUE, "Token", value.data()), 0u);
  EXPECT_STREQ(value.data(), kStorage);
  OVFinalize();
  // Restored after OVFinalize, so that the stop steps come from the same table as the start steps.
  TheComponents() = TheDefaultComponents();
  TheLibraryState().SetUIMode(1);
}

TEST(DataProtectionExports, NeedTheLibrary) {
  TheLibraryState().SetUIMode(0);
  BYTE data[1] = {7};
  char* psz = nullptr;
  BYTE* p = nullptr;
  DWORD cb = 0;
  // The arguments are valid, with the text shape requested, so the 1 comes from the library not
  // being started.
  EXPECT_EQ(OVProtectDataByPassword(data, 1, "p", &psz, nullptr, nullptr), 1u);
  EXPECT_EQ(OVUnprotectDataByPassword("AAAA", nullptr, 0, "p", &p, &cb), 1u);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(p, nullptr);
  TheLibraryState().SetUIMode(1);
}

// Handed-out memory goes back through OVFreeMemory, so the formats adapter is
// the real one here.
TEST(DataProtectionExports, ProtectAndOpenInBothShapes) {
  if (!RealProvidersPresent())
    GTEST_SKIP() << "no real algobase";
  settingstest::TempSettingsFile file("dataprotection_blobs");
  TheComponents() = RealProviderComponents();
  // These steps are also switched in pairs, so that what a real start creates a real stop
  // destroys.
  TheComponents().CSPICreateAndInitialize = TheDefaultComponents().CSPICreateAndInitialize;
  TheComponents().CSPIDestroy = TheDefaultComponents().CSPIDestroy;
  TheComponents().FormatsCreate = TheDefaultComponents().FormatsCreate;
  TheComponents().FormatsDestroy = TheDefaultComponents().FormatsDestroy;
  TheLibraryState().SetUIMode(0);
  ASSERT_EQ(OVInitialize(), 0u);
  const Bytes data = Sample(19);
  // The cast gives both list elements the type const char*; a bare nullptr would keep the list's
  // type from being deduced.
  for (const char* pw : {"пароль", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(pw ? "password" : "data-protection key");
    char* pszText = nullptr;
    ASSERT_EQ(OVProtectDataByPassword(data.data(), 19, pw, &pszText, nullptr, nullptr), 0u);
    ASSERT_NE(pszText, nullptr);
    EXPECT_EQ(strlen(pszText) + 1, Base64TextSize(29));
    BYTE* pPlain = nullptr;
    DWORD cbPlain = 0;
    ASSERT_EQ(OVUnprotectDataByPassword(pszText, nullptr, 0, pw, &pPlain, &cbPlain), 0u);
    EXPECT_EQ(Bytes(pPlain, pPlain + cbPlain), data);
    OVFreeMemory(pPlain);
    // The opposite secret is tried: none where a password was used, and a password where none was.
    EXPECT_EQ(OVUnprotectDataByPassword(pszText, nullptr, 0, pw ? nullptr : "x", &pPlain, &cbPlain), 34u);
    OVFreeMemory(pszText);

    BYTE* pBlob = nullptr;
    DWORD cbBlob = 0;
    ASSERT_EQ(OVProtectDataByPassword(data.data(), 19, pw, nullptr, &pBlob, &cbBlob), 0u);
    EXPECT_EQ(cbBlob, 29u);
    ASSERT_EQ(OVUnprotectDataByPassword(nullptr, pBlob, cbBlob, pw, &pPlain, &cbPlain), 0u);
    EXPECT_EQ(Bytes(pPlain, pPlain + cbPlain), data);
    OVFreeMemory(pPlain);
    // Cut to 5 bytes, the blob has its tail length at index 0 and nothing before it, so no value
    // there can leave any data.
    EXPECT_EQ(OVUnprotectDataByPassword(nullptr, pBlob, 5, pw, &pPlain, &cbPlain), 2u);
    OVFreeMemory(pBlob);
  }
  BYTE* pPlain = nullptr;
  DWORD cbPlain = 0;
  EXPECT_EQ(OVUnprotectDataByPassword("not base64!", nullptr, 0, nullptr, &pPlain, &cbPlain), 33u);
  // A size pointer without a data pointer is an incomplete byte shape, and no text is requested
  // either.
  EXPECT_EQ(OVProtectDataByPassword(data.data(), 19, nullptr, nullptr, nullptr, &cbPlain), 2u);
  EXPECT_EQ(pPlain, nullptr);
  OVFinalize();
  TheComponents() = TheDefaultComponents();
  TheLibraryState().SetUIMode(1);
}

}  // namespace
