// CSPI over a fake algointl: how provider failures, exceptions and missing
// entry points come out as the facade's result codes.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "CSPI.h"

namespace {

// Runs the facade against substitute provider libraries and checks which result code each kind of
// trouble becomes. The paths choose the situation: a full provider, one without the optional entry
// points, one without a required name, and an extension with a name missing. A test drives the
// facade through CSPI and steers or counts the provider's calls through FakeIntl, which opens the
// same path. Counters are reset after set-up so that they cover only the operation being tested.
// The last test replaces the provider by a key device object that records what it is handed.
const char* const kFull = "cspitest/full/algointl.dylib";
const char* const kNoOptional = "cspitest/noopt/algointl.dylib";
const char* const kNoRequired = "cspitest/noreq/algointl.dylib";
const char* const kExtension = "csptest/full/algoext.dylib";
const char* const kExtensionMissingName = "csptest/missingext/algoext.dylib";

// The fake's control entry points, reached through its own handle.
class FakeIntl {
 public:
  // The tests rely on this load and the facade's load of the same path sharing one module:
  // failures set here must reach the facade's calls. Freeing gives up only this object's own
  // reference.
  explicit FakeIntl(const char* pszLibrary) : m_h(LoadLibrary(pszLibrary)) {}
  ~FakeIntl() {
    if (m_h) FreeLibrary(m_h);
  }
  bool Loaded() const { return m_h != nullptr; }
  // This and the other control calls need a loaded library, which is why tests assert Loaded()
  // first.
  void Reset() { Get<void (*)()>("FakeIntlReset")(); }
  int Calls(const char* pszName) { return Get<int (*)(const char*)>("FakeIntlCalls")(pszName); }
  // Lets `skip` calls succeed and then fails `times` of them: skip 2 with times 1 fails the third
  // call only. With bThrow the entry point throws instead of reporting failure; the flag crosses
  // the library boundary as an int.
  void Fail(const char* pszName, int skip, int times = 1, bool bThrow = false) {
    Get<void (*)(const char*, int, int, int)>("FakeIntlSetFail")(pszName, skip, times, bThrow ? 1 : 0);
  }

 private:
  // The cast is unchecked, so F must match the exported function's real signature.
  template <class F>
  F Get(const char* pszName) {
    return reinterpret_cast<F>(GetProcAddress(m_h, pszName));
  }
  HMODULE m_h;
};

// Buffers large enough for any record the operations pass.
struct Buffers {
  // The parenthesised form makes 8192 zero bytes; in braces, 8192 would be taken as the value of
  // an element.
  std::vector<BYTE> a = std::vector<BYTE>(8192), b = std::vector<BYTE>(8192), c = std::vector<BYTE>(8192),
                    d = std::vector<BYTE>(8192), e = std::vector<BYTE>(8192), f = std::vector<BYTE>(8192);
};

}  // namespace

TEST(CSPIFakeProvider, MissingRequiredNamesGive12AndLeaveNothingLoaded) {
  CSPI noRequired(kNoRequired, kExtension);
  EXPECT_EQ(noRequired.Initialize(), CSP_LOAD_FAILED);
  EXPECT_EQ(noRequired.Initialize(), CSP_LOAD_FAILED) << "a second attempt fails the same way";
  Buffers x;
  // After a failed load the facade still answers calls, with CSP_NOT_INITIALIZED, instead of using
  // a half-loaded provider.
  EXPECT_EQ(noRequired.ECDSACheckParameters(x.a.data()), CSP_NOT_INITIALIZED);
  // The main library is complete here, so the failure can only come from the extension: a name
  // missing in either library stops the load.
  CSPI noExtension(kFull, kExtensionMissingName);
  EXPECT_EQ(noExtension.Initialize(), CSP_LOAD_FAILED);
}

TEST(CSPIFakeProvider, MissingOptionalEntryPointsGive15) {
  // Must open the same path as the facade below, or the call count at the end would concern
  // another library.
  FakeIntl fake(kNoOptional);
  ASSERT_TRUE(fake.Loaded());
  CSPI cspi(kNoOptional, kExtension);
  // Before initialisation the GCM operations test their function first.
  Buffers x;
  HANDLE h = nullptr;
  EXPECT_EQ(cspi.AESEncryptDataGCMBegin(x.a.data(), 128, x.b.data(), 12, x.c.data(), 0, FALSE, FALSE, FALSE, &h),
            CSP_PROVIDER_FAILED);
  // The two-party step looks at initialisation first, unlike the GCM call above. The same absent
  // function therefore gives this code now and CSP_PROVIDER_FAILED once Initialize has succeeded.
  EXPECT_EQ(cspi.ECDSACouplePart1Step1(x.a.data(), x.b.data(), x.c.data()), CSP_NOT_INITIALIZED);
  ASSERT_EQ(cspi.Initialize(), CSP_OK);
  ASSERT_EQ(cspi.InitializePRNG(nullptr, nullptr, nullptr), CSP_OK);
  EXPECT_EQ(cspi.ECDSACheckParameters(x.a.data()), CSP_OK) << "required entry points still work";
  // Pairs each operation with its name for the failure message. The lambdas capture the facade,
  // the buffers and the handle by reference, so they may run only inside this test.
  struct Case {
    const char* name;
    std::function<CSPResult()> op;
  } cases[] = {
      {"ECDSACouplePart1EncryptKey",
       [&] { return cspi.ECDSACouplePart1EncryptKey(x.a.data(), x.b.data(), x.c.data(), x.d.data()); }},
      {"ECDSACouplePart1Step1", [&] { return cspi.ECDSACouplePart1Step1(x.a.data(), x.b.data(), x.c.data()); }},
      {"ECDSACouplePart2Step",
       [&] {
         return cspi.ECDSACouplePart2Step(32, x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.e.data(), x.f.data(),
                                          x.a.data(), x.b.data());
       }},
      {"ECDSACouplePart1Step2",
       [&] { return cspi.ECDSACouplePart1Step2(x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.e.data(), x.f.data()); }},
      {"ECDSACoupleMakeCommonKey",
       [&] { return cspi.ECDSACoupleMakeCommonKey(x.a.data(), x.b.data(), x.c.data(), x.d.data()); }},
      {"SHA1HMAC", [&] { return cspi.SHA1HMAC(x.a.data(), 10, x.b.data(), x.c.data()); }},
      {"SHAHMAC", [&] { return cspi.SHAHMAC(x.a.data(), 10, 256, 32, x.b.data(), x.c.data()); }},
      {"AESEncryptDataGCMBegin",
       [&] { return cspi.AESEncryptDataGCMBegin(x.a.data(), 128, x.b.data(), 12, x.c.data(), 0, FALSE, FALSE, FALSE, &h); }},
  };
  // Drops what the required operation above has counted, so the zero expected after the loop
  // speaks for the optional operations alone.
  fake.Reset();
  for (auto& c : cases) EXPECT_EQ(c.op(), CSP_PROVIDER_FAILED) << c.name;
  EXPECT_EQ(fake.Calls("ECDSAAcquireState"), 0) << "nothing is computed without the optional function";
}

// One provider failure per row: the entry point, how many of its calls
// succeed first, and the code the operation then returns.
struct FailureCase {
  // The provider function to make fail, which need not be the one the operation is named after:
  // state set-up and queries fail in several rows.
  const char* entry;
  // In ECDSASignHash, skip 0 and 1 on ECDSASetStateParameters hit the first two kinds and expect
  // CSP_PARAMETERS_REJECTED, while skip 2 hits the third and expects CSP_PROVIDER_FAILED. Changing
  // the order in which the facade sets the kinds therefore changes which rows hold.
  int skip;
  // Rows with true expect the same code as a plain failure, so an exception must not leave the
  // facade.
  bool bThrow;
  // A key understood by Run, partly in short form such as "Step1"; a new operation needs a branch
  // there as well.
  const char* operation;
  // CSP_BAD_SIGNATURE stands in two kinds of row: a signature that does not verify and an RSA
  // encryption the provider refuses.
  CSPResult expected;
};

class CSPIProviderFailures : public ::testing::TestWithParam<FailureCase> {
 protected:
  // A fatal assertion here keeps the test body from running. The reset comes last, so calls made
  // while loading and seeding are not counted.
  void SetUp() override {
    ASSERT_TRUE(fake.Loaded());
    ASSERT_EQ(cspi.Initialize(), CSP_OK);
    ASSERT_EQ(cspi.InitializePRNG(nullptr, nullptr, nullptr), CSP_OK);
    fake.Reset();
  }
  // Maps the row's operation name to a call on the shared buffers. The contents do not matter to
  // the expected codes, since the fake's answers decide the outcome.
  CSPResult Run(const std::string& op) {
    if (op == "ECDSASignHash") return cspi.ECDSASignHash(32, x.a.data(), x.b.data(), x.c.data(), x.d.data());
    if (op == "ECDSAVerifySignature")
      return cspi.ECDSAVerifySignature(32, x.a.data(), x.b.data(), x.c.data(), x.d.data());
    if (op == "RSAEncryptData") return cspi.RSAEncryptData(x.a.data(), 16, x.b.data(), x.c.data(), x.d.data());
    if (op == "EncryptKey") return cspi.ECDSACouplePart1EncryptKey(x.a.data(), x.b.data(), x.c.data(), x.d.data());
    if (op == "Step1") return cspi.ECDSACouplePart1Step1(x.a.data(), x.b.data(), x.c.data());
    if (op == "Part2Step")
      return cspi.ECDSACouplePart2Step(256, x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.e.data(), x.f.data(),
                                       x.a.data(), x.b.data());
    if (op == "Step2")
      return cspi.ECDSACouplePart1Step2(x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.e.data(), x.f.data());
    if (op == "CommonKey") return cspi.ECDSACoupleMakeCommonKey(x.a.data(), x.b.data(), x.c.data(), x.d.data());
    // ADD_FAILURE records the error without leaving the function, so a value must still be
    // returned; the test fails whatever it is.
    ADD_FAILURE() << "no operation " << op;
    return CSP_OK;
  }
  // Declared before `cspi` and so destroyed after it, which keeps this reference to the library
  // open while the facade shuts down.
  FakeIntl fake{kFull};
  CSPI cspi{kFull, kExtension};
  Buffers x;
};

TEST_P(CSPIProviderFailures, GiveTheirCodeAndReleaseTheState) {
  const FailureCase& c = GetParam();
  // The run without a failure comes first: it proves that the code seen in the second run is
  // caused by the failure set and not by the arguments.
  EXPECT_EQ(Run(c.operation), CSP_OK) << "the fake answers success by default";
  // Clears the counts of the successful run, so that the balance below covers only the failing
  // one.
  fake.Reset();
  fake.Fail(c.entry, c.skip, 1, c.bThrow);
  EXPECT_EQ(Run(c.operation), c.expected);
  // A failed acquire is counted as a call but yields no state to release. If the operation stops
  // at its first acquire, the sum is 1 - 1 = 0 against 0 releases; in other rows nothing is
  // subtracted.
  int failedAcquire = std::string(c.entry).find("AcquireState") != std::string::npos ? 1 : 0;
  // RSA and ECDSA counts are added so that one check serves both families; the family a row does
  // not use adds zero to each side.
  EXPECT_EQ(fake.Calls("ECDSAAcquireState") + fake.Calls("RSAAcquireState") - failedAcquire,
            fake.Calls("ECDSAReleaseState") + fake.Calls("RSAReleaseState"))
      << "every acquired state is released";
}

// The kinds are set in the order the facade fixes; the `skip` column counts
// the successful ones before the failing kind.
INSTANTIATE_TEST_SUITE_P(
    Codes, CSPIProviderFailures,
    ::testing::Values(FailureCase{"ECDSAAcquireState", 0, false, "ECDSASignHash", CSP_NO_STATE},
                      FailureCase{"ECDSASetStateParameters", 0, false, "ECDSASignHash", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSASetStateParameters", 1, false, "ECDSASignHash", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSASetStateParameters", 2, false, "ECDSASignHash", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSASignHash", 0, false, "ECDSASignHash", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSASignHash", 0, true, "ECDSASignHash", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSAVerifySignature", 0, false, "ECDSAVerifySignature", CSP_BAD_SIGNATURE},
                      FailureCase{"RSAEncryptData", 0, false, "RSAEncryptData", CSP_BAD_SIGNATURE},
                      FailureCase{"ECDSASetStateParameters", 1, false, "EncryptKey", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSASetStateParameters", 3, false, "EncryptKey", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSACouplePart1EncryptKey", 0, false, "EncryptKey", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSAGetStateParameters", 0, false, "Step1", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSACouplePart1Step1", 0, true, "Step1", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSASetStateParameters", 1, false, "Part2Step", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSASetStateParameters", 5, false, "Part2Step", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSACouplePart2Step", 0, false, "Part2Step", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSASetStateParameters", 1, false, "Step2", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSASetStateParameters", 2, false, "Step2", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSACouplePart1Step2", 0, false, "Step2", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSAGetStateParameters", 0, false, "Step2", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSASetStateParameters", 1, false, "CommonKey", CSP_PARAMETERS_REJECTED},
                      FailureCase{"ECDSACoupleMakeCommonKey", 0, false, "CommonKey", CSP_PROVIDER_FAILED},
                      FailureCase{"ECDSAAcquireState", 0, false, "CommonKey", CSP_NO_STATE}));

// ---- The key device's two-party operations ----------------------------------

namespace {

// A device that answers the capability codes it is given and records the
// two-party calls.
class CoupleDevice : public IKeyDeviceI {
 public:
  BOOL Reserved0() override { return FALSE; }
  // Serves as the capability query: the first buffer holds a CSPIQueryRecord and the second
  // pointer is null. With `answers` at 10, the record {10, 0} succeeds and any other code is
  // refused. The record is copied out with memcpy because a BYTE buffer promises no alignment.
  BOOL RSAGenerateKeys(BYTE* p, BYTE* pub) override {
    CSPIQueryRecord q;
    memcpy(&q, p, sizeof(q));
    return !pub && q.dwZero == 0 && q.dwCode == answers;
  }
  // This and the other operations outside the two-party protocol refuse, so a call sent to the
  // wrong one shows up as a failure.
  BOOL RSASignHash(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL RSACheckPrivateKey(const BYTE*, const BYTE*) override { return FALSE; }
  BOOL DSASignHash(UINT, const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL DSAGenerateKeys(const BYTE*, BYTE*) override { return FALSE; }
  BOOL DSACheckPrivateKey(const BYTE*, const BYTE*) override { return FALSE; }
  BOOL ECDSASignHash(UINT, const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSAGenerateKeys(const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSACheckPrivateKey(const BYTE*, const BYTE*) override { return FALSE; }
  BOOL ECDHCalculateSharedSecret(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL DHCalculateSharedSecret(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL RSAGetPublicKey(const BYTE*, BYTE*) override { return FALSE; }
  BOOL DSAGetPublicKey(const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSAGetPublicKey(const BYTE*, BYTE*) override { return FALSE; }
  BOOL RSADecryptData(BYTE*, UINT*, const BYTE*, UINT) override { return FALSE; }
  BOOL RSASignHashEx(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSACouplePart2Step(UINT uHashLength, const BYTE* pHash, const BYTE* pInput, const BYTE* pParameters,
                            const BYTE* pPeerStep, const BYTE* pEncryptedKey, BYTE* pR,
                            BYTE* pPartialSignature) override {
    // Keeps the addresses and not the contents, so the test can check that each argument arrives
    // in its own place.
    step = {uHashLength, pHash, pInput, pParameters, pPeerStep, pEncryptedKey, pR, pPartialSignature};
    // Counted before the answer is chosen, so a refused call counts as well.
    ++steps;
    return !refuse;
  }
  BOOL ECDSACoupleMakeCommonKey(const BYTE* pParameters, const BYTE* pPeerShare, BYTE* pCommonKey) override {
    common = {pParameters, pPeerShare, pCommonKey};
    ++commons;
    return !refuse;
  }
  // Untyped pointers let one record hold inputs and outputs alike; they are compared and not read
  // through.
  struct Step {
    UINT uHashLength;
    const void *hash, *input, *params, *peer, *encrypted, *r, *partial;
  } step = {};
  struct Common {
    const void *params, *peer, *out;
  } common = {};
  // The one capability code this device admits to; changing it makes the device look unable to do
  // two-party steps.
  uint32_t answers = 10;
  // Makes the two-party calls fail while the capability query still succeeds, which separates the
  // two error codes below.
  bool refuse = false;
  int steps = 0, commons = 0;
};

}  // namespace

// The second party's share may live in a key device: without a private key
// the step goes to it, after capability query 10, and needs no optional
// provider function.
TEST(CSPIFakeProvider, TwoPartyStepsOnAKeyDevice) {
  // The library without optional functions is chosen on purpose: success here shows that the work
  // went to the device. InitializePRNG is not called either, and the set's generator slot is null.
  CSPI cspi(kNoOptional, kExtension);
  ASSERT_EQ(cspi.Initialize(), CSP_OK);
  Buffers x;
  CoupleDevice device;
  // The facade reads the slot back as an IKeyDeviceI pointer, so the device must first be
  // converted to that base and only then reinterpreted. Casting straight from CoupleDevice could
  // store a different address if its layout changed.
  AlgorithmParameterSet set = {nullptr, reinterpret_cast<IKeyDevice*>(static_cast<IKeyDeviceI*>(&device)), nullptr};
  // The null after the parameters is the private key, and it is what sends the step to the device.
  // The last output lies 100 bytes into a buffer already used for the hash, so the two addresses
  // differ and swapped arguments would be caught.
  EXPECT_EQ(cspi.ECDSACouplePart2StepWithParams(&set, 256, x.a.data(), x.b.data(), x.c.data(), nullptr, x.d.data(),
                                                x.e.data(), x.f.data(), x.a.data() + 100),
            CSP_OK);
  ASSERT_EQ(device.steps, 1);
  EXPECT_EQ(device.step.uHashLength, 256u);
  EXPECT_EQ(device.step.hash, x.a.data());
  EXPECT_EQ(device.step.input, x.b.data());
  EXPECT_EQ(device.step.params, x.c.data());
  EXPECT_EQ(device.step.peer, x.d.data());
  EXPECT_EQ(device.step.encrypted, x.e.data());
  EXPECT_EQ(device.step.r, x.f.data());
  EXPECT_EQ(device.step.partial, x.a.data() + 100);
  EXPECT_EQ(cspi.ECDSACoupleMakeCommonKeyWithParams(&set, x.a.data(), nullptr, x.b.data(), x.c.data()), CSP_OK);
  ASSERT_EQ(device.commons, 1);
  EXPECT_EQ(device.common.peer, x.b.data());
  EXPECT_EQ(device.common.out, x.c.data());

  // The query still succeeds but the operation itself is refused, which is reported as
  // CSP_KEY_DEVICE_FAILED.
  device.refuse = true;
  EXPECT_EQ(cspi.ECDSACoupleMakeCommonKeyWithParams(&set, x.a.data(), nullptr, x.b.data(), x.c.data()),
            CSP_KEY_DEVICE_FAILED);
  // Now the query for code 10 fails, so the step is not attempted: the code is CSP_PROVIDER_FAILED
  // although `refuse` is still set, and the step count stays at 1.
  device.answers = 3;
  EXPECT_EQ(cspi.ECDSACouplePart2StepWithParams(&set, 256, x.a.data(), x.b.data(), x.c.data(), nullptr, x.d.data(),
                                                x.e.data(), x.f.data(), x.a.data()),
            CSP_PROVIDER_FAILED)
      << "a device that does not answer code 10";
  EXPECT_EQ(device.steps, 1);
  // All slots are null, so with no private key and no device there is nothing to do the work.
  AlgorithmParameterSet none = {};
  EXPECT_EQ(cspi.ECDSACoupleMakeCommonKeyWithParams(&none, x.a.data(), nullptr, x.b.data(), x.c.data()),
            CSP_PROVIDER_FAILED)
      << "no device: the capability query fails";
}
