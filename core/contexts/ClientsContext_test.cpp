// Clients contexts: over the real key-media library (a folder of the file
// media and a SoftHSM2 token, whose data pkcs11-tool reads back), and over
// the key-media tests' own device for what the real ones never answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CIRules.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "contexts/ClientsContext.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "ovsign.h"

namespace {

using kmtest::World;

// Builds texts of an exact length, for values on and just past a limit.
std::string Repeat(size_t n, char c = 'a') { return std::string(n, c); }

// Runs its tests on both media: parameter 0 is a folder of the file media, any other value the
// token. Each test starts with a fresh medium, a started library and one open context.
class ClientsOnRealMedia : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 0)
      m_pMedium = std::make_unique<tokeniotest::FileMedium>();
    else
      m_pMedium = std::make_unique<tokeniotest::TokenMedium>();
    // Asked before the library starts. If the test is skipped here, TearDown still runs, with a
    // null context and no library.
    if (!m_pMedium->Missing().empty()) {
      OV_SKIP_UNLESS_CI("missing " << m_pMedium->Missing());
    }
    // The library has to run before the open, which answers 1 without it.
    m_pLibrary = std::make_unique<kmtest::RealLibrary>();
    ASSERT_EQ(m_pLibrary->Started(), 0u);
    ASSERT_EQ(OVClientsCtxOpen(m_pMedium->Type(), m_pMedium->Device().c_str(), m_pMedium->Password().c_str(),
                               &m_pContext),
              0u);
    ASSERT_NE(m_pContext, nullptr);
  }
  void TearDown() override {
    // The teardown goes against the order of SetUp: the context closes its device while the
    // library still runs, and the medium goes last because both work on it.
    OVClientsCtxClose(m_pContext);
    m_pLibrary.reset();
    m_pMedium.reset();
  }

  // Reads the list through the export and gives each client as "first/second/kind", for example
  // "operator/ops/1".
  std::vector<std::string> Clients() {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
      // The buffers hold the longest accepted texts, 63 and 31 characters, with their terminating
      // zero. The text starts as "x", so finding it empty afterwards proves the call wrote it.
      char first[64] = "", second[32] = "", text[8] = "x";
      DWORD kind = 0;
      const DWORD r = OVClientsCtxEnumClients(m_pContext, i, first, second, &kind, text, 0);
      if (r == OV_ERROR_END_OF_ENUM)
        break;
      EXPECT_EQ(r, 0u);
      EXPECT_STREQ(text, "");
      // EXPECT_EQ does not leave the loop, so another failure has to end it here or it could run
      // forever.
      if (r != 0)
        break;
      out.push_back(std::string(first) + "/" + second + "/" + std::to_string(kind));
    }
    return out;
  }

  std::unique_ptr<tokeniotest::Medium> m_pMedium;
  std::unique_ptr<kmtest::RealLibrary> m_pLibrary;
  void* m_pContext = nullptr;
};

TEST_P(ClientsOnRealMedia, ClientsAreAddedChangedAndRemoved) {
  EXPECT_TRUE(Clients().empty());
  ASSERT_EQ(OVClientsCtxAddClient(m_pContext, "operator", "ops", 1, "the day operator", 0), 0u);
  ASSERT_EQ(OVClientsCtxAddClient(m_pContext, "auditor", "audit", 3, "reads the log", 0), 0u);
  // A name is one client's only.
  EXPECT_EQ(OVClientsCtxAddClient(m_pContext, "auditor", "again", 2, "twice", 0), 17u);
  // Clients are listed in the order they were added, and the refused second "auditor" left no
  // trace.
  EXPECT_EQ(Clients(), (std::vector<std::string>{"operator/ops/1", "auditor/audit/3"}));
  // The change also renames: "operator" becomes "night", which is the name the last check finds.
  ASSERT_EQ(OVClientsCtxChangeClient(m_pContext, "operator", "night", "ops2", 2, "the night operator", 0), 0u);
  EXPECT_EQ(OVClientsCtxChangeClient(m_pContext, "nobody", "x", "y", 1, "z", 0), 17u);
  EXPECT_EQ(OVClientsCtxRemoveClient(m_pContext, "auditor"), 0u);
  EXPECT_EQ(OVClientsCtxRemoveClient(m_pContext, "auditor"), 17u);
  EXPECT_EQ(Clients(), (std::vector<std::string>{"night/ops2/2"}));
}

TEST_P(ClientsOnRealMedia, LimitsAreCheckedBeforeTheDevice) {
  const std::string label64 = Repeat(64, 'L'), label65 = Repeat(65, 'L');
  const BYTE data[] = {1, 2, 3};
  // The calls are lambdas without captures, since only those convert to a plain function pointer.
  // That is why the labels and the data are passed in as arguments.
  struct Case {
    const char* what;
    DWORD result;
    DWORD (*call)(void* ctx, const std::string& label64, const std::string& label65, const BYTE* data);
  };
  const Case cases[] = {
      {"label of 64", 0,
       [](void* c, const std::string& l, const std::string&, const BYTE* d) {
         return OVClientsCtxSetLabeledData(c, l.c_str(), d, 3);
       }},
      {"label of 65", 2,
       [](void* c, const std::string&, const std::string& l, const BYTE* d) {
         return OVClientsCtxSetLabeledData(c, l.c_str(), d, 3);
       }},
      {"read with a label of 65", 2,
       [](void* c, const std::string&, const std::string& l, const BYTE*) {
         BYTE* p = nullptr;
         DWORD n = 0;
         return OVClientsCtxGetLabeledData(c, l.c_str(), &p, &n);
       }},
      {"remove with a label of 65", 2,
       [](void* c, const std::string&, const std::string& l, const BYTE*) {
         return OVClientsCtxRemoveLabeledData(c, l.c_str());
       }},
      {"empty label", 2,
       [](void* c, const std::string&, const std::string&, const BYTE* d) {
         return OVClientsCtxSetLabeledData(c, "", d, 3);
       }},
      {"no data (null with a length)", 33,
       [](void* c, const std::string& l, const std::string&, const BYTE*) {
         // The 33 comes from the export's check for missing input; the limit checks of the context
         // answer 2.
         return OVClientsCtxSetLabeledData(c, l.c_str(), nullptr, 3);
       }},
      {"zero length", 2,
       [](void* c, const std::string& l, const std::string&, const BYTE* d) {
         return OVClientsCtxSetLabeledData(c, l.c_str(), d, 0);
       }},
      {"name of 63", 0,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         // Every field is at its upper limit: 63, 31 and 63 characters and kind 3. The temporary
         // strings live until the end of the full expression, so their pointers stay valid during
         // the call.
         return OVClientsCtxAddClient(c, Repeat(63).c_str(), Repeat(31).c_str(), 3, Repeat(63).c_str(), 0);
       }},
      {"name of 64", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         return OVClientsCtxAddClient(c, Repeat(64).c_str(), "s", 1, "t", 0);
       }},
      {"second text of 32", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         return OVClientsCtxAddClient(c, "n", Repeat(32).c_str(), 1, "t", 0);
       }},
      {"third text of 64", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         return OVClientsCtxAddClient(c, "n", "s", 1, Repeat(64).c_str(), 0);
       }},
      {"kind 0", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         // Kinds 1 to 3 are accepted, so 0 and 4 are the nearest values outside the range.
         return OVClientsCtxAddClient(c, "n", "s", 0, "t", 0);
       }},
      {"kind 4", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) {
         return OVClientsCtxAddClient(c, "n", "s", 4, "t", 0);
       }},
      {"no name to remove", 2,
       [](void* c, const std::string&, const std::string&, const BYTE*) { return OVClientsCtxRemoveClient(c, nullptr); }},
  };
  // The cases share one context and medium. Only "name of 63" adds a client, so a new case that
  // adds another must also change the count below.
  for (const Case& c : cases)
    EXPECT_EQ(c.call(m_pContext, label64, label65, data), c.result) << c.what;
  // The 63-character client made it; nothing refused reached the device.
  EXPECT_EQ(Clients().size(), 1u);
}

TEST_P(ClientsOnRealMedia, LabeledDataIsKeptReplacedAndRemoved) {
  // The second value is shorter than the first, so bytes left over from the 300 would show up. Its
  // leading zero byte shows that the length, not a terminator, marks the end.
  const std::vector<BYTE> first(300, 0x41), second = {0x00, 0xFF, 0x10};
  ASSERT_EQ(OVClientsCtxSetLabeledData(m_pContext, "settings/blob", first.data(), first.size()), 0u);
  ASSERT_EQ(OVClientsCtxSetLabeledData(m_pContext, "settings/blob", second.data(), second.size()), 0u);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVClientsCtxGetLabeledData(m_pContext, "settings/blob", &pData, &dwLength), 0u);
  EXPECT_EQ(std::vector<BYTE>(pData, pData + dwLength), second);
  OVFreeMemory(pData);
  EXPECT_EQ(OVClientsCtxRemoveLabeledData(m_pContext, "settings/blob"), 0u);
  EXPECT_EQ(OVClientsCtxGetLabeledData(m_pContext, "settings/blob", &pData, &dwLength), 17u);
  // pData still held the address freed above, so null here shows that the failed read cleared the
  // output.
  EXPECT_EQ(pData, nullptr);
  EXPECT_EQ(OVClientsCtxRemoveLabeledData(m_pContext, "settings/blob"), 17u);
  if (GetParam() == 0) {
    // The label never names a path: the data sits in the device folder.
    EXPECT_EQ(OVClientsCtxSetLabeledData(m_pContext, "../escape", second.data(), second.size()), 0u);
    // The write succeeds, yet no file appears beside the device folder.
    EXPECT_FALSE(tokeniotest::FileExists(m_pMedium->Device() + "/../escape"));
  } else {
    // The token's own objects cannot be reached as labeled data.
    EXPECT_EQ(OVClientsCtxSetLabeledData(m_pContext, "tokenio-6", second.data(), second.size()), 17u);
  }
}

// These are the values SetUp tells the media apart by.
INSTANTIATE_TEST_SUITE_P(FolderAndToken, ClientsOnRealMedia, ::testing::Values(0, 1));

TEST(ClientsOnFolder, ADamagedClientListIsAnError) {
  tokeniotest::FileMedium medium;
  kmtest::RealLibrary library;
  ASSERT_EQ(library.Started(), 0u);
  void* pContext = nullptr;
  ASSERT_EQ(OVClientsCtxOpen(medium.Type(), medium.Device().c_str(), "", &pContext), 0u);
  const std::string list = medium.Device() + "/OVClients.dat";
  // Two kinds of damage: the letters OVCL with eight bytes and no client data after them, and a
  // single byte. The files are written while the context is open, so the errors show that the list
  // is read at the call.
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{'O', 'V', 'C', 'L', 1, 0, 0, 0, 9, 0, 0, 0}, std::vector<uint8_t>{'X'}}) {
    ovtest::WriteFile(list, bytes);
    char first[64], second[32];
    DWORD kind = 0;
    EXPECT_EQ(OVClientsCtxEnumClients(pContext, 0, first, second, &kind, nullptr, 0), 17u);
    // A damaged list must not pass for an empty one: enumeration would then answer 7, and adding
    // would succeed and write over what is left of it.
    EXPECT_EQ(OVClientsCtxAddClient(pContext, "n", "s", 1, "t", 0), 17u);
  }
  OVClientsCtxClose(pContext);
}

TEST(ClientsOnToken, LabeledDataIsReadBackByPkcs11Tool) {
  tokeniotest::TokenMedium medium;
  if (!medium.Missing().empty() || ovtest::RunQuiet("command -v pkcs11-tool") != 0) {
    OV_SKIP_UNLESS_CI("missing " << medium.Missing() << " or pkcs11-tool");
  }
  kmtest::RealLibrary library;
  ASSERT_EQ(library.Started(), 0u);
  void* pContext = nullptr;
  ASSERT_EQ(OVClientsCtxOpen(medium.Type(), medium.Device().c_str(), medium.Password().c_str(), &pContext), 0u);
  const std::string text = "labeled data on the token";
  EXPECT_EQ(OVClientsCtxSetLabeledData(pContext, "agent-config", reinterpret_cast<const BYTE*>(text.data()),
                                       text.size()),
            0u);
  // Closed before the tool runs, so what another process reads must have been kept on the token.
  OVClientsCtxClose(pContext);
  ovtest::TempFolder folder("clients_p11_");
  // The device name carries more text after the token label, starting at " (". A name like "abc
  // (x)" gives "abc"; without that mark the whole name is used.
  const std::string device = medium.Device(), label = device.substr(0, device.find(" ("));
  ASSERT_TRUE(folder.Run("pkcs11-tool --module '" + tokeniotest::SoftHsm::Get().Module() + "' --token-label '" +
                         label + "' --login --pin " + medium.Password() +
                         " --read-object --type data --label agent-config -o read.bin"));
  const std::vector<uint8_t> read = folder.Read("read.bin");
  EXPECT_EQ(std::string(read.begin(), read.end()), text);
}

// The key-media tests' own device, reached through a context given its
// device-type object.
class ClientsOnFakeDevice : public kmtest::KeyMediaLibraryTest {
 protected:
  // Turns the device's extension on for the tests below; a test that needs a device without it
  // takes the flag away itself.
  void SetUp() override {
    kmtest::KeyMediaLibraryTest::SetUp();
    World().bClientsExtension = true;
  }
  // The context takes over the device-type object and releases it even on failure, so each call
  // makes a new one and nothing here frees it.
  DWORD Open(OVClientsContext& context) {
    return context.OpenDevice(kmtest::MakeFakeDevice(nullptr), "fake-0", World().password.c_str());
  }
};

TEST_F(ClientsOnFakeDevice, LabeledDataNeedsVersionNine) {
  // One below the version that labeled data needs.
  World().dwClientsVersion = 8;
  OVClientsContext context;
  ASSERT_EQ(Open(context), 0u);
  const BYTE data[] = {1};
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  EXPECT_EQ(context.SetLabeledData("label", data, 1), 65534u);
  EXPECT_EQ(context.GetLabeledData("label", &pData, &dwLength), 65534u);
  EXPECT_EQ(context.RemoveLabeledData("label"), 65534u);
  // The client list is there from the first version.
  EXPECT_EQ(context.AddClient("n", "s", 1, "t", 0), 0u);
  // A device answer of zero is a refusal; the text output is the context's.
  EXPECT_EQ(context.RemoveClient("n"), 17u);
  char first[64], text[4] = "x";
  DWORD kind = 0;
  // A null second output is accepted when the caller does not want that field.
  EXPECT_EQ(context.EnumClients(0, first, nullptr, &kind, text, 0), 0u);
  EXPECT_STREQ(text, "");
  // The device lists one client, at index 0, so index 1 is already past the end.
  EXPECT_EQ(context.EnumClients(1, first, nullptr, &kind, text, 0), 7u);
  // The device was asked without a text buffer, so the empty text above was written by the context
  // itself.
  EXPECT_EQ(World().calls.back(), "EnumClients no text");
}

TEST_F(ClientsOnFakeDevice, ADeviceWithoutExtensionsIsClosedAgain) {
  World().dwFlags &= ~static_cast<DWORD>(KM_INFO_EXTENSIONS);
  OVClientsContext context;
  EXPECT_EQ(Open(context), 65534u);
  // The close is expected one before the last call, because the release of the device type follows
  // it.
  EXPECT_EQ(World().calls[World().calls.size() - 2], "Close (null)");
  // After the failed open the context stays usable as an object, but its operations answer 65534.
  EXPECT_EQ(context.AddClient("n", "s", 1, "t", 0), 65534u);
}

TEST_F(ClientsOnFakeDevice, AContextOpensOnceAndClosesItsDevice) {
  {
    // The inner block ends the context's life before the recorded calls are compared.
    OVClientsContext context;
    ASSERT_EQ(Open(context), 0u);
    EXPECT_EQ(Open(context), 65535u);
    // Drops the calls of both opens, so that the list below holds just what the destructor does:
    // first the device is closed, then its type released.
    World().calls.clear();
  }
  EXPECT_EQ(World().calls, (std::vector<std::string>{"Close (null)", "Release"}));
}

TEST_F(ClientsOnFakeDevice, HandlesAreLookedUpNeverTrusted) {
  void* pContext = nullptr;
  EXPECT_EQ(OVClientsCtxOpen("no such type", "fake-0", "medium-pw", &pContext), 17u);
  EXPECT_EQ(pContext, nullptr);
  // With no place for the handle the answer is 2, not the 17 of the unknown type, so the output is
  // checked before the device is looked for.
  EXPECT_EQ(OVClientsCtxOpen("no such type", "fake-0", "medium-pw", nullptr), 2u);
  // The address of a local that was never registered: the lookup fails and the call answers 2.
  int notAContext = 0;
  EXPECT_EQ(OVClientsCtxRemoveClient(&notAContext, "n"), 2u);
  EXPECT_EQ(OVClientsCtxRemoveLabeledData(nullptr, "n"), 2u);
  // Close returns no code, so the check is that an unknown handle does no harm.
  OVClientsCtxClose(&notAContext);
}

// A plain TEST, so no fixture starts the library. With it running, the unregistered handle below
// would give 2; the 1 shows that the library's state is asked first.
TEST(ClientsContextExports, NeedTheLibrary) {
  void* pContext = nullptr;
  EXPECT_EQ(OVClientsCtxOpen("t", "d", "p", &pContext), 1u);
  EXPECT_EQ(OVClientsCtxAddClient(&pContext, "n", "s", 1, "t", 0), 1u);
  OVClientsCtxClose(&pContext);
}

}  // namespace
