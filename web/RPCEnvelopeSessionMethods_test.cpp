// The envelope, password and crypto session methods over a recording core
// table: what each handler hands the library (numbers, texts, counts, null
// pointers), what it sets from the library's output and what it gives back
// to be freed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace envelopemethods {

using rpctest::Handler;
using rpctest::Recorder;

// The texts each export was given, in argument order ("(null)" for none).
std::map<std::string, std::vector<std::string>> g_texts;
// Code that the recording fakes return, except those for void and BOOL exports. Zero means
// success, and a generic fake then fills its outputs; any other value makes it leave them
// untouched. It is a global shared by the tests, so SetUp puts it back to 0.
DWORD g_dwAnswer = 0;
// Static storage handed out for each char** output. The fakes allocate nothing, and the fake
// OVFreeMemory only records, so the tests can count frees without releasing anything.
char g_szEnvelope[] = "ENVELOPE";
// Bytes 1, 2, 3 are "AQID" in base64, the same content as kData. A handler that passes a BYTE**
// output on therefore answers kBytesResult.
BYTE g_abOut[] = {1, 2, 3};
// Only the address matters: it stands for a library session, and the tables compare it with the
// first argument of the session exports.
unsigned char g_abSession[16];
char g_szSubject[] = "Sender CN";

// What a fake writes to each output it is given.
template <class T>
void Fill(const char*, T) {}
// Chosen over the template for text arguments, so texts are collected here while plain numbers
// fall through to the empty version. Null is stored as "(null)" to keep it apart from an empty
// text, which an empty list produces.
void Fill(const char* pszName, const char* psz) { g_texts[pszName].push_back(psz != nullptr ? psz : "(null)"); }
// The parameter's type alone tells an output of text from one of bytes. A null output pointer is
// tolerated because the exports take optional outputs.
void Fill(const char*, char** pp) {
  if (pp != nullptr) *pp = g_szEnvelope;
}
void Fill(const char*, BYTE** pp) {
  if (pp != nullptr) *pp = g_abOut;
}
// A DWORD pointer is taken to be the length that goes with a BYTE** output, so it gets 3, the size
// of g_abOut.
void Fill(const char*, DWORD* pdw) {
  if (pdw != nullptr) *pdw = sizeof g_abOut;
}
// Gives out the same address for every session created, so two sessions differ for the page only
// in their tokens, not in the pointer the library sees.
void Fill(const char*, OrvelSession** pp) {
  if (pp != nullptr) *pp = reinterpret_cast<OrvelSession*>(g_abSession);
}
// Sets just enough for a handler to report a sender. subjCN points to static storage, so it is
// still readable after the fake has returned and until the handler has built its result.
void Fill(const char*, OrvelSignInfo* p) {
  if (p != nullptr) {
    p->isFilled = 1;
    p->subjCN = g_szSubject;
  }
}
// Marks the record as filled and leaves the other fields as the handler passed them in.
void Fill(const char*, OrvelCertificateInfo* p) {
  if (p != nullptr) p->isFilled = 1;
}

// Left undefined: only function pointer types match the specialization below, so a slot of another
// type fails to compile. The name is a template parameter because a plain function pointer carries
// no state that could tell the fake which export it is.
template <const char* kName, class F>
struct Fake;
// Takes the return and argument types apart from the slot's own type, so one template serves each
// signature in the table.
template <const char* kName, class R, class... A>
struct Fake<kName, R (*)(A...)> {
  static R Call(A... a) {
    // Texts are kept for the latest call only. Without this, a second call of the same export
    // would append to the first one's texts and the comparison with a row's list would fail.
    g_texts.erase(kName);
    Recorder()->Call(kName, a...);
    // The void exports take records the handler owns: nothing is filled.
    if constexpr (std::is_same_v<R, void>) {
      return;
    } else if constexpr (std::is_same_v<R, BOOL>) {
      (Fill(kName, a), ...);
      // BOOL exports succeed and fill whatever g_dwAnswer holds, since for them the return value
      // is a yes or no and not an error code.
      return TRUE;
    } else {
      // The comma fold runs from left to right, which is what gives g_texts its argument order. On
      // an error code nothing is filled and no text is noted, so a handler that used or freed an
      // output after a failure would be working with its own initial value.
      if (g_dwAnswer == 0) (Fill(kName, a), ...);
      return g_dwAnswer;
    }
  }
};

// The in-place exports turn every byte over, so the result shows they ran
// on the bytes that are written.
template <const char* kName>
OVErrorCode FakeInPlace(OrvelSession* h, BYTE* pb, DWORD cb) {
  // Recorded before the bytes change. The buffer is both input and output here, so there is no
  // separate output to fill.
  Recorder()->Call(kName, h, pb, cb);
  // Bytes 01 02 03 become FE FD FC, which is "/v38" in base64. Turning them over again restores 01
  // 02 03, so the encrypt and decrypt rows can use each other's data.
  for (DWORD i = 0; i < cb; ++i) pb[i] = static_cast<BYTE>(~pb[i]);
  return g_dwAnswer;
}

// One list feeds both the name arrays and the table slots, so the two can't drift apart. An export
// that a test expects to see called has to be listed here to get its recording fake.
#define FAKE_EXPORTS(X)                                                                                          \
  X(OVFreeMemory) X(OVShowSenderInfo) X(OVFreeSenderInfo) X(OVIsEnvelopedData) X(OVIsEnvelopedFile)            \
  X(OVEnvelopData) X(OVDevelopData) X(OVEnvelopFile) X(OVDevelopFile) X(OVEnvelopDataEx) X(OVDevelopDataEx)     \
  X(OVEnvelopFileEx) X(OVEnvelopDataToRecipients) X(OVEnvelopFileToRecipients) X(OVEnvelopDataToRecipientsEx)  \
  X(OVEnvelopFileToRecipientsEx) X(OVEnvelopDataToRecipientsWithOCode) X(OVEnvelopDataExWithDynamicKey)        \
  X(OVEnvelopFileExWithDynamicKey) X(OVEnvelopDataToRecipientsWithDynamicKey)                                  \
  X(OVEnvelopFileToRecipientsWithDynamicKey) X(OVEnvelopDataToRecipientsWithSettings) X(OVRawEnvelopData)      \
  X(OVRawDevelopData) X(OVEnvelopDataRSAEx) X(OVEnvelopFileRSAEx) X(OVEnvelopDataToRecipientsRSA)              \
  X(OVEnvelopFileToRecipientsRSA) X(OVProtectDataByPassword) X(OVUnprotectDataByPassword)                      \
  X(OVSessionIsInitialized) X(OVSessionDestroy) X(OVClientSessionCreateStep1) X(OVServerSessionCreateStep1)    \
  X(OVClientSessionCreateStep2) X(OVServerSessionCreateStep2) X(OVSessionSave) X(OVSessionLoad)                \
  X(OVSessionCheckCertificates) X(OVSessionEncrypt) X(OVSessionDecrypt) X(OVSessionGetPeerCertificateInfo)     \
  X(OVFreeCertificateInfo) X(OVClientDynamicKeySessionCreate) X(OVServerDynamicKeySessionCreate)               \
  X(OVClientDynamicKeySessionLoad) X(OVSessionEncryptContinue) X(OVSessionDecryptContinue)

// A string literal can't be a template argument, but an array with static storage can.
// OVFreeMemory, for example, gets k_OVFreeMemory holding "OVFreeMemory", the key under which its
// calls are counted.
#define FAKE_NAME(name) constexpr char k_##name[] = #name;
FAKE_EXPORTS(FAKE_NAME)
#undef FAKE_NAME

// The service's start-up slots and the recording stand-ins of these methods'
// exports.
void AddFakes(OV_INTERFACE* t) {
// decltype reads the signature from the table itself, so a changed export declaration changes its
// fake as well, with no signature to maintain here.
#define FAKE_SLOT(name) t->name = &Fake<k_##name, decltype(t->name)>::Call;
  // Has to run before the two assignments below: the list also contains the in-place exports, and
  // their generic fakes would otherwise overwrite the ones that change the bytes.
  FAKE_EXPORTS(FAKE_SLOT)
#undef FAKE_SLOT
  t->OVSessionEncryptContinue = &FakeInPlace<k_OVSessionEncryptContinue>;
  t->OVSessionDecryptContinue = &FakeInPlace<k_OVSessionDecryptContinue>;
}

// The parameters' JSON forms.
std::string Bytes(const char* pszBase64) {
  // The text is pasted in without escaping, which works because the base64 alphabet has no quote
  // or backslash.
  return std::string("{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"") +
         pszBase64 + "\"}}";
}
// Three bytes long, which is why so many rows expect 3 as the length argument.
const std::string kData = Bytes("AQID");
// Two certificates of different lengths, 2 bytes (30 00) and 3 bytes (30 01 02). Rows that use the
// list expect a count of 2.
const std::string kTwoCerts = "[" + Bytes("MAA=") + "," + Bytes("MAEC") + "]";
// The handlers write the fields in another order than Bytes does, with classFields first, and
// results are compared as text. The expected form is therefore spelled out instead of built with
// Bytes.
const std::string kBytesResult =
    "{\"classFields\":{\"data\":\"AQID\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}";

// Gives each test a fresh service with the recording fakes in its table, a session A that may use
// the temporary folder, and helpers to run handlers and obtain a session object.
class EnvelopeSessionMethods : public rpctest::RecordingService {
 protected:
  // Filled in the constructor so that the slots are in place before the base class's SetUp runs.
  EnvelopeSessionMethods() { AddFakes(&m_Table); }
  void SetUp() override {
    rpctest::RecordingService::SetUp();
    g_dwAnswer = 0;
    // Lets session A use paths in the folder; session B gets no such permission, which the test of
    // the file questions relies on. A failure here is fatal, so the test body doesn't run.
    ASSERT_TRUE(m_SessionA->AddAllowedPath(m_Dir.Path("").c_str(), RPC_PATH_FOLDER));
  }
  void TearDown() override {
    rpctest::RecordingService::TearDown();
    // The map is global and would carry texts over into the next test.
    g_texts.clear();
  }

  // Puts the handler before the parameters, the order used in the tables. It hides the base
  // class's Run, hence the qualified call.
  Outcome Run(OVRPCSession* pSession, Handler handler, const std::string& params) {
    return rpctest::RecordingService::Run(pSession, params, handler);
  }
  // A session object of session A for the stand-in's session.
  std::string NewSessionObject() {
    // The session agrees its keys under the page's key: Yes, asked once per key.
    const size_t nAsked = m_Boxes.texts.size();
    // Goes to the front so that this question gets the Yes even when a test has already queued
    // answers for later ones.
    m_Boxes.answers.push_front(IDYES);
    const Outcome made = Run(m_SessionA.get(), &OVSignRPC::OnClientSessionCreateStep1, "[600]");
    // No new box means the key was already allowed and the Yes is still queued. It has to come off
    // again, or it would answer a later question that the test meant to refuse.
    if (m_Boxes.texts.size() == nAsked)
      m_Boxes.answers.pop_front();
    // ASSERT can't be used in a function that returns a value, so a failure is noted and the
    // caller goes on with whatever result there is.
    EXPECT_EQ(made.dwCode, 0u);
    return made.result;
  }
  // A path as a JSON string. Nothing is escaped, so names passed here must not contain quotes or
  // backslashes.
  std::string File(const char* pszName) { return "\"" + m_Dir.Path(pszName) + "\""; }

  ovtest::TempFolder m_Dir{"ovrpcenvelope_"};
};

// All bits set serves as a marker in the expected values, so a row can't ask for exactly this
// number: it would be read as "not null".
constexpr uintptr_t kNonNull = ~uintptr_t(0);

// Each row runs one handler with JSON parameters and then checks the single export call it should
// lead to: selected arguments, the texts, the result and the number of frees. The preparation
// before the table answers the questions that the rows would otherwise raise.
TEST_F(EnvelopeSessionMethods, EachMethodMapsItsParametersToItsExport) {
  // Made first because many rows need the object, and because it also gets the key allowed for
  // encryption, which the envelope rows rely on.
  const std::string session = NewSessionObject();
  // A sender as Develop writes it.
  m_Boxes.answers = {IDYES};
  // With show null, Develop returns the whole sender object, and that JSON goes unchanged into the
  // ShowSenderInfo row. "RU5W" is just "ENV" in base64; the fake doesn't look at it.
  const std::string sender = Run(m_SessionA.get(), &OVSignRPC::OnDevelop, "[\"RU5W\",null]").result;
  // The envelopes below that sign: Yes once for the key.
  m_Boxes.answers = {IDYES};
  // One Yes is enough although a signing envelope asks for two uses: encryption was already
  // allowed when the session object was made, so only signing is left to ask.
  ASSERT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnEnvelop, "[\"I\",\"01\",true," + kData + "]").dwCode, 0u);
  // The longest values accepted. One character more, 1025 or 65, is refused in the test of
  // parameters that don't fit.
  const std::string issuer(1024, 'I'), serial(64, '5');
  // Nothing here creates these files; the fakes only note the paths.
  const std::string in = File("in.bin"), out = File("out.p7e");
  struct Arg {
    // Position in the export's argument list, counted from 0.
    int nIndex;
    uintptr_t uValue;  // kNonNull: any pointer but null
  };
  const struct {
    const char* pszMethod;
    Handler handler;
    std::string params;
    const char* pszExport;
    // Only the arguments that matter to the row are listed; those left out are not checked.
    std::vector<Arg> args;
    // An empty list means no comparison, not that the export got no texts. A text is noted up to
    // its first NUL, so the serials "01" and "02" of EnvelopFileEx appear as "01" alone.
    std::vector<std::string> texts;  // the export's text arguments
    // Left empty mostly where the answer holds a new session object, whose handle can't be known
    // in advance.
    std::string result;              // the result as JSON; "" not compared
    // 1 where the handler has to give back text or bytes the library returned, 0 where there is no
    // such output, as with the file envelopes and the in-place session methods.
    int nFrees;                      // OVFreeMemory calls
  } rows[] = {
      {"IsEnveloped", &OVSignRPC::OnIsEnveloped, "[" + kData + "]", "OVIsEnvelopedData", {{1, 3}}, {}, "true", 0},
      {"IsEnvelopedFile", &OVSignRPC::OnIsEnvelopedFile, "[" + in + "]", "OVIsEnvelopedFile", {},
       {m_Dir.Path("in.bin")}, "true", 0},
      {"Envelop, longest issuer and serial", &OVSignRPC::OnEnvelop,
       "[\"" + issuer + "\",\"" + serial + "\",true," + kData + "]", "OVEnvelopData", {{2, 1}, {4, 3}, {6, 0}},
       {issuer, serial}, "\"ENVELOPE\"", 1},
      {"EnvelopFile", &OVSignRPC::OnEnvelopFile, "[\"I\",\"0A\",false," + in + "," + out + "]", "OVEnvelopFile",
       {{2, 0}}, {"I", "0A", m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopEx, empty lists", &OVSignRPC::OnEnvelopEx, "[[],[],false," + kData + "]", "OVEnvelopDataEx",
       {{0, kNonNull}, {1, kNonNull}}, {"", ""}, "\"ENVELOPE\"", 1},
      {"EnvelopFileEx", &OVSignRPC::OnEnvelopFileEx, "[[\"I\"],[\"01\",\"02\"],true," + in + "," + out + "]",
       "OVEnvelopFileEx", {{2, 1}}, {"I", "01", m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipients", &OVSignRPC::OnEnvelopToRecipients, "[" + kTwoCerts + ",false," + kData + "]",
       "OVEnvelopDataToRecipients", {{0, 2}, {1, kNonNull}, {3, 0}, {5, 3}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopToRecipients, none", &OVSignRPC::OnEnvelopToRecipients, "[[],false," + kData + "]",
       "OVEnvelopDataToRecipients", {{0, 0}, {1, 0}, {2, 0}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopFileToRecipients", &OVSignRPC::OnEnvelopFileToRecipients,
       "[" + kTwoCerts + ",true," + in + "," + out + "]", "OVEnvelopFileToRecipients", {{0, 2}, {3, 1}},
       {m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipientsEx", &OVSignRPC::OnEnvelopToRecipientsEx, "[" + kTwoCerts + ",4,true," + kData + "]",
       "OVEnvelopDataToRecipientsEx", {{0, 2}, {3, 4}, {4, 1}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopFileToRecipientsEx", &OVSignRPC::OnEnvelopFileToRecipientsEx,
       "[" + kTwoCerts + ",3,false," + in + "," + out + "]", "OVEnvelopFileToRecipientsEx", {{0, 2}, {3, 3}, {4, 0}},
       {m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipientsWithOCode", &OVSignRPC::OnEnvelopToRecipientsWithOCode,
       "[\"12345678\",2,true," + kData + "]", "OVEnvelopDataToRecipientsWithOCode", {{1, 2}, {2, 1}}, {"12345678"},
       "\"ENVELOPE\"", 1},
      {"EnvelopExWithDynamicKey", &OVSignRPC::OnEnvelopExWithDynamicKey,
       "[[\"I\"],[\"01\"],false,true," + kData + "]", "OVEnvelopDataExWithDynamicKey", {{2, 0}, {3, 1}, {5, 3}},
       {"I", "01"}, "\"ENVELOPE\"", 1},
      {"EnvelopFileExWithDynamicKey", &OVSignRPC::OnEnvelopFileExWithDynamicKey,
       "[[\"I\"],[\"01\"],true,false," + in + "," + out + "]", "OVEnvelopFileExWithDynamicKey", {{2, 1}, {3, 0}},
       {"I", "01", m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipientsWithDynamicKey", &OVSignRPC::OnEnvelopToRecipientsWithDynamicKey,
       "[" + kTwoCerts + ",false,true," + kData + "]", "OVEnvelopDataToRecipientsWithDynamicKey",
       {{0, 2}, {3, 0}, {4, 1}, {6, 3}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopFileToRecipientsWithDynamicKey", &OVSignRPC::OnEnvelopFileToRecipientsWithDynamicKey,
       "[" + kTwoCerts + ",true,false," + in + "," + out + "]", "OVEnvelopFileToRecipientsWithDynamicKey",
       {{0, 2}, {3, 1}, {4, 0}}, {m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipientsWithSettings", &OVSignRPC::OnEnvelopToRecipientsWithSettings,
       "[" + kTwoCerts + ",false," + kData + ",true,false,false,true]", "OVEnvelopDataToRecipientsWithSettings",
       {{0, 2}, {3, 0}, {5, 3}, {6, 1}, {7, 0}, {8, 0}, {9, 1}}, {}, "\"ENVELOPE\"", 1},
      {"RawEnvelop", &OVSignRPC::OnRawEnvelop, "[" + Bytes("MAA=") + "," + kData + "]", "OVRawEnvelopData",
       {{1, 2}, {3, 3}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopRSAEx", &OVSignRPC::OnEnvelopRSAEx, "[7,[\"I\"],[\"01\"],true," + kData + "]", "OVEnvelopDataRSAEx",
       {{0, 7}, {3, 1}, {5, 3}}, {"I", "01"}, "\"ENVELOPE\"", 1},
      {"EnvelopFileRSAEx", &OVSignRPC::OnEnvelopFileRSAEx, "[5,[\"I\"],[\"01\"],false," + in + "," + out + "]",
       "OVEnvelopFileRSAEx", {{0, 5}, {3, 0}}, {"I", "01", m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"EnvelopToRecipientsRSA", &OVSignRPC::OnEnvelopToRecipientsRSA, "[6," + kTwoCerts + ",true," + kData + "]",
       "OVEnvelopDataToRecipientsRSA", {{0, 6}, {1, 2}, {4, 1}, {6, 3}}, {}, "\"ENVELOPE\"", 1},
      {"EnvelopFileToRecipientsRSA", &OVSignRPC::OnEnvelopFileToRecipientsRSA,
       "[4," + kTwoCerts + ",false," + in + "," + out + "]", "OVEnvelopFileToRecipientsRSA", {{0, 4}, {1, 2}, {4, 0}},
       {m_Dir.Path("in.bin"), m_Dir.Path("out.p7e")}, "null", 0},
      {"ShowSenderInfo", &OVSignRPC::OnShowSenderInfo, "[" + sender + "]", "OVShowSenderInfo", {{0, kNonNull}}, {},
       "null", 0},
      {"ProtectDataByPassword", &OVSignRPC::OnProtectDataByPassword, "[" + kData + ",\"pass\"]",
       "OVProtectDataByPassword", {{1, 3}, {3, kNonNull}, {4, 0}}, {"pass"}, "\"ENVELOPE\"", 1},
      {"ProtectDataByPassword, no password", &OVSignRPC::OnProtectDataByPassword, "[" + kData + ",null]",
       "OVProtectDataByPassword", {{2, 0}}, {"(null)"}, "\"ENVELOPE\"", 1},
      {"UnprotectDataByPassword", &OVSignRPC::OnUnprotectDataByPassword, "[\"UFJPVA==\",\"pass\"]",
       "OVUnprotectDataByPassword", {{1, 0}, {2, 0}}, {"UFJPVA==", "pass"}, kBytesResult, 1},
      {"SessionIsInitialized", &OVSignRPC::OnSessionIsInitialized, "[" + session + "]", "OVSessionIsInitialized",
       {{0, reinterpret_cast<uintptr_t>(g_abSession)}}, {}, "true", 0},
      {"ServerSessionCreateStep1", &OVSignRPC::OnServerSessionCreateStep1, "[30," + kData + "]",
       "OVServerSessionCreateStep1", {{0, 30}, {2, 3}}, {}, "", 1},
      {"ClientSessionCreateStep2", &OVSignRPC::OnClientSessionCreateStep2, "[" + session + "," + kData + "]",
       "OVClientSessionCreateStep2", {{0, reinterpret_cast<uintptr_t>(g_abSession)}, {2, 3}}, {}, session, 1},
      {"ServerSessionCreateStep2", &OVSignRPC::OnServerSessionCreateStep2, "[" + session + "," + kData + "]",
       "OVServerSessionCreateStep2", {{0, reinterpret_cast<uintptr_t>(g_abSession)}, {2, 3}}, {}, "null", 0},
      {"SessionSave", &OVSignRPC::OnSessionSave, "[" + session + "]", "OVSessionSave",
       {{0, reinterpret_cast<uintptr_t>(g_abSession)}}, {}, kBytesResult, 1},
      {"SessionLoad", &OVSignRPC::OnSessionLoad, "[" + kData + "]", "OVSessionLoad", {{1, 3}}, {}, "", 0},
      {"SessionCheckCertificates", &OVSignRPC::OnSessionCheckCertificates, "[" + session + "]",
       "OVSessionCheckCertificates", {{0, reinterpret_cast<uintptr_t>(g_abSession)}}, {}, "true", 0},
      {"SessionEncrypt", &OVSignRPC::OnSessionEncrypt, "[" + session + "," + kData + "]", "OVSessionEncrypt",
       {{0, reinterpret_cast<uintptr_t>(g_abSession)}, {2, 3}}, {}, kBytesResult, 1},
      {"SessionDecrypt", &OVSignRPC::OnSessionDecrypt, "[" + session + "," + kData + "]", "OVSessionDecrypt",
       {{0, reinterpret_cast<uintptr_t>(g_abSession)}, {2, 3}}, {}, kBytesResult, 1},
      {"SessionEncryptContinue", &OVSignRPC::OnSessionEncryptContinue, "[" + session + "," + kData + "]",
       "OVSessionEncryptContinue", {{2, 3}},
       {}, "{\"classFields\":{\"data\":\"\\/v38\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}", 0},
      {"SessionDecryptContinue", &OVSignRPC::OnSessionDecryptContinue, "[" + session + "," + Bytes("/v38") + "]",
       "OVSessionDecryptContinue", {{2, 3}}, {}, kBytesResult, 0},
      {"SessionGetPeerCertificateInfo", &OVSignRPC::OnSessionGetPeerCertificateInfo, "[" + session + "]",
       "OVFreeCertificateInfo", {{0, kNonNull}}, {}, "", 0},
      {"ClientDynamicKeySessionCreate, all null", &OVSignRPC::OnClientDynamicKeySessionCreate,
       "[600,null,null,null]", "OVClientDynamicKeySessionCreate", {{0, 600}, {3, 0}, {4, 0}}, {"(null)", "(null)"},
       "", 1},
      {"ClientDynamicKeySessionCreate", &OVSignRPC::OnClientDynamicKeySessionCreate,
       "[600,\"I\",\"01\"," + kData + "]", "OVClientDynamicKeySessionCreate", {{3, kNonNull}, {4, 3}}, {"I", "01"},
       "", 1},
      {"ServerDynamicKeySessionCreate", &OVSignRPC::OnServerDynamicKeySessionCreate, "[60," + kData + "]",
       "OVServerDynamicKeySessionCreate", {{0, 60}, {2, 3}}, {}, "", 0},
      {"ClientDynamicKeySessionLoad", &OVSignRPC::OnClientDynamicKeySessionLoad, "[" + kData + "]",
       "OVClientDynamicKeySessionLoad", {{1, 3}}, {}, "", 0},
      {"SessionClose", &OVSignRPC::OnSessionClose, "[" + session + "]", "OVSessionDestroy",
       {{0, reinterpret_cast<uintptr_t>(g_abSession)}}, {}, "null", 0},
  };
  // Rows run in table order on one shared session object. SessionClose stands last because closing
  // ends the token, and a row after it that used the object would be answered with 2.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszMethod);
    // A recorder of its own for each row, so that the expected count of one call isn't disturbed
    // by the preparation or by earlier rows.
    ovtest::FakeRecorder calls;
    Recorder() = &calls;
    const Outcome outcome = Run(m_SessionA.get(), row.handler, row.params);
    EXPECT_EQ(outcome.dwCode, 0u) << row.params;
    // Usually the export that does the work. For SessionGetPeerCertificateInfo it is
    // OVFreeCertificateInfo, so that row checks that the filled record is given back.
    EXPECT_EQ(calls.Calls(row.pszExport), 1);
    for (const Arg& arg : row.args) {
      const uintptr_t uArg = calls.Arg(row.pszExport, arg.nIndex);
      if (arg.uValue == kNonNull) {
        EXPECT_NE(uArg, 0u) << "argument " << arg.nIndex;
      } else {
        EXPECT_EQ(uArg, arg.uValue) << "argument " << arg.nIndex;
      }
    }
    if (!row.texts.empty()) {
      EXPECT_EQ(g_texts[row.pszExport], row.texts);
    }
    if (!row.result.empty()) {
      EXPECT_EQ(outcome.result, row.result);
    }
    EXPECT_EQ(calls.Calls("OVFreeMemory"), row.nFrees);
    // The row's recorder is about to go out of scope, so the global pointer has to return to the
    // fixture's before the next call is recorded.
    Recorder() = &m_Calls;
  }
}

// The show parameter picks the answer: null returns the sender object with the content in it,
// false returns the content alone, and true also displays the sender. The file forms have no
// content to return, so they give null data or a null result. The sender record is freed once in
// each case.
TEST_F(EnvelopeSessionMethods, DevelopAnswersByShowAndFreesTheContentAndTheSender) {
  const std::string in = File("in.p7e"), out = File("out.bin");
  const struct {
    const char* pszMethod;
    Handler handler;
    std::string params;
    const char* pszExport;
    std::vector<std::pair<int, uintptr_t>> args;
    const char* pszResult;  // a part of the result; null: the result is null
    // Calls of OVShowSenderInfo: 1 only in the rows whose show parameter is true.
    int nShown;
    // Calls of OVFreeSenderInfo, not of OVFreeMemory as in the table of the previous test.
    int nFrees;
  } rows[] = {
      {"Develop, show null", &OVSignRPC::OnDevelop, "[\"RU5W\",null]", "OVDevelopData", {{1, 0}, {2, 0}},
       "\"data\":\"AQID\"", 0, 1},
      {"Develop, show false", &OVSignRPC::OnDevelop, "[\"RU5W\",false]", "OVDevelopData", {}, kBytesResult.c_str(),
       0, 1},
      {"Develop, show true", &OVSignRPC::OnDevelop, "[\"RU5W\",true]", "OVDevelopData", {}, kBytesResult.c_str(), 1,
       1},
      {"DevelopEx, no certificate", &OVSignRPC::OnDevelopEx, "[\"RU5W\",null,false]", "OVDevelopDataEx",
       {{3, 0}, {4, 0}}, kBytesResult.c_str(), 0, 1},
      {"DevelopEx, certificate", &OVSignRPC::OnDevelopEx, "[\"RU5W\"," + Bytes("MAA=") + ",null]",
       "OVDevelopDataEx", {{3, kNonNull}, {4, 2}}, "\"className\":\"OrvelSenderInfo\"", 0, 1},
      {"DevelopFile, show null", &OVSignRPC::OnDevelopFile, "[" + in + "," + out + ",null]", "OVDevelopFile", {},
       "\"data\":null", 0, 1},
      {"DevelopFile, show false", &OVSignRPC::OnDevelopFile, "[" + in + "," + out + ",false]", "OVDevelopFile", {},
       nullptr, 0, 1},
      {"DevelopFile, show true", &OVSignRPC::OnDevelopFile, "[" + in + "," + out + ",true]", "OVDevelopFile", {},
       nullptr, 1, 1},
      {"RawDevelop, show true", &OVSignRPC::OnRawDevelop, "[\"RU5W\",true]", "OVRawDevelopData", {},
       kBytesResult.c_str(), 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszMethod);
    ovtest::FakeRecorder calls;
    Recorder() = &calls;
    // Every develop asks, and a No reaches no library call.
    m_Boxes.answers = {IDNO};
    // The refusal isn't remembered: the same parameters are run again below and the question comes
    // back.
    EXPECT_EQ(Run(m_SessionA.get(), row.handler, row.params).dwCode, OV_ERROR_CANCELED);
    EXPECT_EQ(calls.Calls(row.pszExport), 0);
    m_Boxes.answers = {IDYES};
    // Drops the text of the refused question so that the count of exactly one below belongs to the
    // second run.
    m_Boxes.texts.clear();
    const Outcome outcome = Run(m_SessionA.get(), row.handler, row.params);
    EXPECT_EQ(outcome.dwCode, 0u);
    // The recorder covers both runs, so 1 also confirms that the refused one added nothing.
    EXPECT_EQ(calls.Calls(row.pszExport), 1);
    ASSERT_EQ(m_Boxes.texts.size(), 1u);
    // The question names the page that asks, and the next check looks for the Ukrainian word for
    // encryption, the use the key is put to.
    EXPECT_NE(m_Boxes.texts[0].find(L"https://a.example"), std::wstring::npos);
    EXPECT_NE(m_Boxes.texts[0].find(L"шифрування"), std::wstring::npos);
    for (const auto& arg : row.args) {
      if (arg.second == kNonNull) {
        EXPECT_NE(calls.Arg(row.pszExport, arg.first), 0u) << "argument " << arg.first;
      } else {
        EXPECT_EQ(calls.Arg(row.pszExport, arg.first), arg.second) << "argument " << arg.first;
      }
    }
    if (row.pszResult == nullptr) {
      // A null result is compared whole; the others are searched for a part, since the sender
      // object has more fields than the row spells out.
      EXPECT_EQ(outcome.result, "null");
    } else {
      EXPECT_NE(outcome.result.find(row.pszResult), std::string::npos) << outcome.result;
    }
    // Where the answer is a sender object, the subject that the fake wrote into the record must
    // have reached the JSON.
    if (row.pszResult != nullptr && outcome.result.find("OrvelSenderInfo") != std::string::npos) {
      EXPECT_NE(outcome.result.find("Sender CN"), std::string::npos) << outcome.result;
    }
    EXPECT_EQ(calls.Calls("OVShowSenderInfo"), row.nShown);
    EXPECT_EQ(calls.Calls("OVFreeSenderInfo"), row.nFrees);
    Recorder() = &m_Calls;
  }
}

// Each row breaks one rule on length, type, class, range or ownership of a session, and must be
// answered with 2 before the export is reached.
TEST_F(EnvelopeSessionMethods, ParametersThatDoNotFitAnswer2BeforeTheLibrary) {
  const std::string session = NewSessionObject();
  // The recipient type 4294967300 is 2^32 + 4. Cut to 32 bits it would be 4, a type that another
  // test uses successfully, so the row tells a range check from a silent truncation.
  const struct {
    const char* pszWhat;
    // A row names its own session because one of them offers session A's object to session B,
    // where the token must not be accepted.
    OVRPCSession* pSession;
    Handler handler;
    std::string params;
    const char* pszExport;
  } rows[] = {
      {"a serial of 65", m_SessionA.get(), &OVSignRPC::OnEnvelop,
       "[\"I\",\"" + std::string(65, '5') + "\",false," + kData + "]", "OVEnvelopData"},
      {"an issuer of 1025", m_SessionA.get(), &OVSignRPC::OnEnvelop,
       "[\"" + std::string(1025, 'I') + "\",\"01\",false," + kData + "]", "OVEnvelopData"},
      {"issuers not an array", m_SessionA.get(), &OVSignRPC::OnEnvelopEx, "[\"I\",[],false," + kData + "]",
       "OVEnvelopDataEx"},
      {"a recipient not a byte array", m_SessionA.get(), &OVSignRPC::OnEnvelopToRecipients,
       "[[\"MAA=\"],false," + kData + "]", "OVEnvelopDataToRecipients"},
      {"a sender info of another class", m_SessionA.get(), &OVSignRPC::OnShowSenderInfo,
       "[{\"className\":\"OrvelSignInfo\",\"classVersion\":1,\"classFields\":{\"isFilled\":true}}]",
       "OVShowSenderInfo"},
      {"a recipient type past 32 bits", m_SessionA.get(), &OVSignRPC::OnEnvelopToRecipientsEx,
       "[[],4294967300,false," + kData + "]", "OVEnvelopDataToRecipientsEx"},
      {"a password of 65", m_SessionA.get(), &OVSignRPC::OnProtectDataByPassword,
       "[" + kData + ",\"" + std::string(65, 'p') + "\"]", "OVProtectDataByPassword"},
      {"a develop show of another kind", m_SessionA.get(), &OVSignRPC::OnDevelop, "[\"RU5W\",1]", "OVDevelopData"},
      {"another page's session", m_SessionB.get(), &OVSignRPC::OnSessionEncrypt, "[" + session + "," + kData + "]",
       "OVSessionEncrypt"},
      {"a forged session", m_SessionA.get(), &OVSignRPC::OnSessionSave,
       "[{\"className\":\"OrvelSession\",\"classVersion\":1,\"classFields\":{\"handle\":\"9f3c0a5be1d24786\"}}]",
       "OVSessionSave"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    ovtest::FakeRecorder calls;
    Recorder() = &calls;
    EXPECT_EQ(Run(row.pSession, row.handler, row.params).dwCode, 2u);
    // The code alone wouldn't be enough, as it doesn't tell whether the library was called before
    // the answer was given.
    EXPECT_EQ(calls.Calls(row.pszExport), 0);
    Recorder() = &m_Calls;
  }
}

TEST_F(EnvelopeSessionMethods, LibraryCodeSetsNothingAndAFailedStepEndsTheSessionsToken) {
  const std::string session = NewSessionObject();
  // Creating the session may already have freed something, so the later check compares with this
  // count instead of with 0.
  const int nFrees = m_Calls.Calls("OVFreeMemory");
  // Any code but 0 would do: the fake returns it without filling, and the handler is expected to
  // pass the same number on to the page.
  g_dwAnswer = 35;
  const Outcome envelop = Run(m_SessionA.get(), &OVSignRPC::OnEnvelop, "[\"I\",\"01\",false," + kData + "]");
  EXPECT_EQ(envelop.dwCode, 35u);
  EXPECT_EQ(envelop.result, "null");
  // The failed call left its output unset, so there is nothing to give back.
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), nFrees);
  // The library ended the session with its failed step: the page's token
  // goes with it.
  EXPECT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnServerSessionCreateStep2, "[" + session + "," + kData + "]").dwCode,
            35u);
  // The failed step makes the handler destroy the session once, in addition to dropping the token.
  EXPECT_EQ(m_Calls.Calls("OVSessionDestroy"), 1);
  // Back to success, so that the 2 below can only come from the handler's look at the token.
  // Making the second session also needs a fake that succeeds.
  g_dwAnswer = 0;
  EXPECT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnSessionIsInitialized, "[" + session + "]").dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVSessionIsInitialized"), 0);

  // Closed: the token is dead too; a null handle closes nothing.
  const std::string second = NewSessionObject();
  // Here the token ends by a successful close, whereas the first one ended by a library error.
  // Both leave an object that later calls answer with 2.
  EXPECT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnSessionClose, "[" + second + "]").dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnSessionEncrypt, "[" + second + "," + kData + "]").dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVSessionEncrypt"), 0);
  // An object whose handle is null is accepted with 0, unlike one that carries a dead token.
  EXPECT_EQ(Run(m_SessionA.get(), &OVSignRPC::OnSessionClose,
                "[{\"className\":\"OrvelSession\",\"classVersion\":1,\"classFields\":{\"handle\":null}}]")
                .dwCode,
            0u);
  EXPECT_EQ(m_Calls.Arg("OVSessionDestroy", 0), 0u);
}

TEST_F(EnvelopeSessionMethods, DevelopFileAsksForTheFileBeforeTheEnvelopeFile) {
  // Session B may use no folder: No to the whole file system, then No to
  // the first path it is asked for.
  m_Boxes.answers = {IDNO, IDNO};
  EXPECT_EQ(Run(m_SessionB.get(), &OVSignRPC::OnDevelopFile,
                "[" + File("in.p7e") + "," + File("out.bin") + ",false]")
                .dwCode,
            2u);
  // Exactly two questions: the refusal of the first path ends the request, so the second path is
  // never asked for.
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  // The box names out.bin although in.p7e comes first in the parameters, which is how the order of
  // the checks becomes visible.
  EXPECT_NE(m_Boxes.texts[1].find(L"out.bin"), std::wstring::npos);
  EXPECT_EQ(m_Calls.Calls("OVDevelopFile"), 0);
}

// The methods that use the page's key ask once per key and session, for
// what the key does there: signing for signData, encryption where the
// national forms and the crypto sessions agree keys with it.
TEST_F(EnvelopeSessionMethods, KeyUsingMethodsAskOncePerKeyForWhatTheKeyDoes) {
  const std::string in = File("in.bin"), out = File("out.p7e");
  // No to the whole file system: the file forms' paths are then covered
  // by the test's folder without a box.
  m_Boxes.answers = {IDNO};
  // Uses up the question about the whole file system before the loop. Left to the first file row,
  // it would take an answer meant for the key and add a box to the counts.
  ASSERT_TRUE(m_SessionA->CheckFileAccess(m_Dir.Path("in.bin").c_str(), RPC_PATH_FILE));
  // The Ukrainian words for signature and encryption, as they appear in the questions.
  const wchar_t kSigning[] = L"підпису", kEncryption[] = L"шифрування";
  // The pattern in the rows: the national envelope forms ask for encryption, preceded by signing
  // when signData is true. The dynamic key and RSA forms ask for signing only, so without signData
  // they ask nothing.
  const struct {
    const char* pszMethod;
    Handler handler;
    std::string params;
    const char* pszExport;
    std::vector<const wchar_t*> words;  // the questions in order; none: the key is not used
  } rows[] = {
      {"Envelop", &OVSignRPC::OnEnvelop, "[\"I\",\"01\",false," + kData + "]", "OVEnvelopData", {kEncryption}},
      {"Envelop signing", &OVSignRPC::OnEnvelop, "[\"I\",\"01\",true," + kData + "]", "OVEnvelopData",
       {kSigning, kEncryption}},
      {"EnvelopFile", &OVSignRPC::OnEnvelopFile, "[\"I\",\"0A\",true," + in + "," + out + "]", "OVEnvelopFile",
       {kSigning, kEncryption}},
      {"EnvelopEx", &OVSignRPC::OnEnvelopEx, "[[\"I\"],[\"01\"],false," + kData + "]", "OVEnvelopDataEx",
       {kEncryption}},
      {"EnvelopFileEx", &OVSignRPC::OnEnvelopFileEx, "[[\"I\"],[\"01\"],true," + in + "," + out + "]",
       "OVEnvelopFileEx", {kSigning, kEncryption}},
      {"EnvelopToRecipients", &OVSignRPC::OnEnvelopToRecipients, "[" + kTwoCerts + ",true," + kData + "]",
       "OVEnvelopDataToRecipients", {kSigning, kEncryption}},
      {"EnvelopFileToRecipients", &OVSignRPC::OnEnvelopFileToRecipients,
       "[" + kTwoCerts + ",false," + in + "," + out + "]", "OVEnvelopFileToRecipients", {kEncryption}},
      {"EnvelopToRecipientsEx", &OVSignRPC::OnEnvelopToRecipientsEx, "[" + kTwoCerts + ",4,true," + kData + "]",
       "OVEnvelopDataToRecipientsEx", {kSigning, kEncryption}},
      {"EnvelopFileToRecipientsEx", &OVSignRPC::OnEnvelopFileToRecipientsEx,
       "[" + kTwoCerts + ",3,false," + in + "," + out + "]", "OVEnvelopFileToRecipientsEx", {kEncryption}},
      {"EnvelopToRecipientsWithOCode", &OVSignRPC::OnEnvelopToRecipientsWithOCode,
       "[\"12345678\",2,true," + kData + "]", "OVEnvelopDataToRecipientsWithOCode", {kSigning, kEncryption}},
      {"EnvelopToRecipientsWithSettings", &OVSignRPC::OnEnvelopToRecipientsWithSettings,
       "[" + kTwoCerts + ",false," + kData + ",true,false,false,true]", "OVEnvelopDataToRecipientsWithSettings",
       {kEncryption}},
      {"RawEnvelop", &OVSignRPC::OnRawEnvelop, "[" + Bytes("MAA=") + "," + kData + "]", "OVRawEnvelopData",
       {kEncryption}},
      {"EnvelopExWithDynamicKey signing", &OVSignRPC::OnEnvelopExWithDynamicKey,
       "[[\"I\"],[\"01\"],true,true," + kData + "]", "OVEnvelopDataExWithDynamicKey", {kSigning}},
      {"EnvelopExWithDynamicKey", &OVSignRPC::OnEnvelopExWithDynamicKey,
       "[[\"I\"],[\"01\"],false,true," + kData + "]", "OVEnvelopDataExWithDynamicKey", {}},
      {"EnvelopFileExWithDynamicKey", &OVSignRPC::OnEnvelopFileExWithDynamicKey,
       "[[\"I\"],[\"01\"],true,false," + in + "," + out + "]", "OVEnvelopFileExWithDynamicKey", {kSigning}},
      {"EnvelopToRecipientsWithDynamicKey", &OVSignRPC::OnEnvelopToRecipientsWithDynamicKey,
       "[" + kTwoCerts + ",true,true," + kData + "]", "OVEnvelopDataToRecipientsWithDynamicKey", {kSigning}},
      {"EnvelopFileToRecipientsWithDynamicKey", &OVSignRPC::OnEnvelopFileToRecipientsWithDynamicKey,
       "[" + kTwoCerts + ",false,false," + in + "," + out + "]", "OVEnvelopFileToRecipientsWithDynamicKey", {}},
      {"EnvelopRSAEx signing", &OVSignRPC::OnEnvelopRSAEx, "[7,[\"I\"],[\"01\"],true," + kData + "]",
       "OVEnvelopDataRSAEx", {kSigning}},
      {"EnvelopRSAEx", &OVSignRPC::OnEnvelopRSAEx, "[7,[\"I\"],[\"01\"],false," + kData + "]",
       "OVEnvelopDataRSAEx", {}},
      {"EnvelopFileRSAEx", &OVSignRPC::OnEnvelopFileRSAEx, "[5,[\"I\"],[\"01\"],true," + in + "," + out + "]",
       "OVEnvelopFileRSAEx", {kSigning}},
      {"EnvelopToRecipientsRSA", &OVSignRPC::OnEnvelopToRecipientsRSA, "[6," + kTwoCerts + ",true," + kData + "]",
       "OVEnvelopDataToRecipientsRSA", {kSigning}},
      {"EnvelopFileToRecipientsRSA", &OVSignRPC::OnEnvelopFileToRecipientsRSA,
       "[4," + kTwoCerts + ",false," + in + "," + out + "]", "OVEnvelopFileToRecipientsRSA", {}},
      {"ClientSessionCreateStep1", &OVSignRPC::OnClientSessionCreateStep1, "[600]", "OVClientSessionCreateStep1",
       {kEncryption}},
      {"ServerSessionCreateStep1", &OVSignRPC::OnServerSessionCreateStep1, "[30," + kData + "]",
       "OVServerSessionCreateStep1", {kEncryption}},
      {"SessionLoad", &OVSignRPC::OnSessionLoad, "[" + kData + "]", "OVSessionLoad", {kEncryption}},
      {"ServerDynamicKeySessionCreate", &OVSignRPC::OnServerDynamicKeySessionCreate, "[60," + kData + "]",
       "OVServerDynamicKeySessionCreate", {kEncryption}},
      {"ClientDynamicKeySessionLoad", &OVSignRPC::OnClientDynamicKeySessionLoad, "[" + kData + "]",
       "OVClientDynamicKeySessionLoad", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszMethod);
    // Each row under a key of its own: no allowance from the rows before.
    KeyChanged();
    // Covers all three runs of the row, whose calls are added up at the end.
    ovtest::FakeRecorder calls;
    Recorder() = &calls;
    // No to the first question: 12 and no library call.
    m_Boxes.texts.clear();
    m_Boxes.answers = {IDNO};
    // One No is queued even for rows that ask nothing; it stays unused there and is replaced
    // before the next run.
    const DWORD dwRefused = Run(m_SessionA.get(), row.handler, row.params).dwCode;
    if (!row.words.empty()) {
      EXPECT_EQ(dwRefused, 12u);
      EXPECT_EQ(calls.Calls(row.pszExport), 0);
      // One box even for rows with two words, because a No to signing ends the request before
      // encryption is asked about.
      EXPECT_EQ(m_Boxes.texts.size(), 1u);
      EXPECT_TRUE(!m_Boxes.texts.empty() && m_Boxes.texts[0].find(row.words[0]) != std::wstring::npos);
    } else {
      // With no question to refuse, this first run already succeeds and reaches the library, which
      // the final count allows for.
      EXPECT_EQ(dwRefused, 0u);
      EXPECT_TRUE(m_Boxes.texts.empty());
    }
    // Yes to each: the call; the same key asks nothing the second time.
    KeyChanged();
    m_Boxes.texts.clear();
    // Exactly as many answers as expected questions, all Yes.
    m_Boxes.answers.assign(row.words.size(), IDYES);
    EXPECT_EQ(Run(m_SessionA.get(), row.handler, row.params).dwCode, 0u);
    EXPECT_EQ(m_Boxes.texts.size(), row.words.size());
    // Bounded by both sizes: the EXPECT above doesn't stop the test when they differ, and indexing
    // past the shorter one would read out of range.
    for (size_t i = 0; i < row.words.size() && i < m_Boxes.texts.size(); ++i)
      EXPECT_NE(m_Boxes.texts[i].find(row.words[i]), std::wstring::npos) << i;
    // Runs again with the key unchanged. The number of boxes must stay the same, so the
    // permissions given a moment ago still hold.
    EXPECT_EQ(Run(m_SessionA.get(), row.handler, row.params).dwCode, 0u);
    EXPECT_EQ(m_Boxes.texts.size(), row.words.size());
    // Rows with questions reach the library in the two allowed runs, the refused one adding none.
    // Rows without questions get through in all three.
    EXPECT_EQ(calls.Calls(row.pszExport), row.words.empty() ? 3 : 2);
    Recorder() = &m_Calls;
  }
}

}  // namespace envelopemethods
