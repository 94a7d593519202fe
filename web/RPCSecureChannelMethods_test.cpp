// The secure channel and header methods over a recording core table: what
// each hands the library, what it gives back, and what never reaches it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RPCRecordingService.h"

namespace sccmethods {

using rpctest::Recorder;
using rpctest::RecordingService;

// Five different values, so that swapped fields show: the expected object has 5 for protectedData
// and 4 for unprotectedData.
OrvelSCClientStatistic g_Statistic = {1, 2, 3, 4, 5};
// These four bytes are "SERSMA==" in base64, the text the append row expects. They are static so
// that the test of the frees can compare the address.
BYTE g_Appended[] = {'H', 'D', 'R', 0x30};
// The single byte is "MA==" in base64, which is what a parsed header must carry as its cryptoData.
BYTE g_AfterHeader[] = {0x30};

// Starts from the startup table and replaces the slots these methods use. The slots are plain
// function pointers, so the lambdas capture nothing and reach the recorder and the sample data as
// globals.
OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVSCClientIsRunning = [](int* pb) {
    Recorder()->Call("OVSCClientIsRunning");
    *pb = 1;
    return OVErrorCode(0);
  };
  t.OVSCClientStart = [] {
    Recorder()->Call("OVSCClientStart");
    // Fails on purpose: the row for the start can then show that the library's own code reaches
    // the page unchanged.
    return OVErrorCode(OV_ERROR_BAD_CERTIFICATE);
  };
  t.OVSCClientStop = [] { Recorder()->Call("OVSCClientStop"); };
  t.OVSCClientAddGate = [](const char* pszName, WORD wLocal, const char* pszHost, WORD wPort, const char* pszIf,
                           const char* pszGateway) {
    // Texts are recorded by their length and the optional ones as 1 for a null pointer, 0
    // otherwise. That is enough to see a cut host or a null that turned into an empty string.
    Recorder()->Call("OVSCClientAddGate", strlen(pszName), wLocal, strlen(pszHost), wPort, pszIf == nullptr,
                     pszGateway == nullptr);
    return OVErrorCode(0);
  };
  t.OVSCClientRemoveGate = [](WORD wLocal) {
    Recorder()->Call("OVSCClientRemoveGate", wLocal);
    return OVErrorCode(0);
  };
  t.OVSCClientGetStatistic = [](OrvelSCClientStatistic** pp) {
    Recorder()->Call("OVSCClientGetStatistic");
    *pp = &g_Statistic;
    return OVErrorCode(0);
  };
  // Records the address, so a test can tell that the very block handed out came back.
  t.OVSCClientFreeStatistic = [](OrvelSCClientStatistic* p) { Recorder()->Call("OVSCClientFreeStatistic", p); };
  t.OVAppendCryptoHeader = [](const char* pszCA, DWORD dwType, const BYTE*, DWORD cb, BYTE** ppOut, DWORD* pcbOut) {
    Recorder()->Call("OVAppendCryptoHeader", strlen(pszCA), dwType, cb);
    *ppOut = g_Appended;
    *pcbOut = sizeof g_Appended;
    return OVErrorCode(0);
  };
  // Gives data back only when input bytes arrived, so a parameter lost on the way would show in
  // the result. Type 2 and size 3 differ, so the two outputs cannot be mistaken for each other.
  t.OVParseCryptoHeader = [](const BYTE* pb, DWORD cb, char* pszCA, DWORD* pdwType, DWORD* pdwSize, BYTE** ppOut,
                             DWORD* pcbOut) {
    Recorder()->Call("OVParseCryptoHeader", cb);
    // Three characters and the terminator fill the method's 4-byte buffer exactly.
    strcpy(pszCA, "UA1");
    *pdwType = 2;
    *pdwSize = 3;
    *ppOut = pb != nullptr ? g_AfterHeader : nullptr;
    *pcbOut = sizeof g_AfterHeader;
    return OVErrorCode(0);
  };
  // The paths are not looked at and no file is opened; only the count of calls and the receipt
  // number matter.
  t.OVParseFileTransportHeader = [](const char*, DWORD* pdwReceipt, const char*) {
    Recorder()->Call("OVParseFileTransportHeader");
    *pdwReceipt = 42;
    return OVErrorCode(0);
  };
  return t;
}

class SecureChannelMethods : public RecordingService {
 protected:
  // Set in the constructor, which gtest runs before SetUp and the test body.
  SecureChannelMethods() { m_Table = Table(); }
};

using Handler = rpctest::Handler;

TEST_F(SecureChannelMethods, EachMethodMapsItsParametersAndResult) {
  // One host at the limit and one a character past it, so the rows pin the exact boundary.
  const std::string host257(257, 'h'), host258(258, 'h');
  // One row is one request. Code 2 is what a refused parameter gives, and such rows name no slot
  // because the library must not be reached.
  const struct Row {
    const char* what;
    Handler handler;
    std::string params;
    DWORD code;
    const char* result;  // null: not compared
    const char* slot;    // the slot called once, null for none
  } rows[] = {
      {"running", &OVSignRPC::OnSCClientIsRunning, "[]", 0, "true", "OVSCClientIsRunning"},
      {"running with a parameter", &OVSignRPC::OnSCClientIsRunning, "[null]", 2, nullptr, nullptr},
      {"start passes the library's code", &OVSignRPC::OnSCClientStart, "[]", OV_ERROR_BAD_CERTIFICATE, nullptr,
       "OVSCClientStart"},
      {"start with [null]", &OVSignRPC::OnSCClientStart, "[null]", 2, nullptr, nullptr},
      {"stop", &OVSignRPC::OnSCClientStop, "[]", 0, "null", "OVSCClientStop"},
      {"gate", &OVSignRPC::OnSCClientAddGate, "[\"g\",8080,\"" + host257 + "\",443,null,\"10.0.0.1\"]", 0, "null",
       "OVSCClientAddGate"},
      {"gate host of 258", &OVSignRPC::OnSCClientAddGate, "[\"g\",8080,\"" + host258 + "\",443,null,null]", 2,
       nullptr, nullptr},
      {"gate name of 32", &OVSignRPC::OnSCClientAddGate, "[\"" + std::string(32, 'n') + "\",8080,\"h\",443,null,null]",
       2, nullptr, nullptr},
      {"local port 65536 + 8080", &OVSignRPC::OnSCClientAddGate, "[\"g\",73616,\"h\",443,null,null]", 2, nullptr,
       nullptr},
      {"remote port 65536 + 443", &OVSignRPC::OnSCClientAddGate, "[\"g\",8080,\"h\",65979,null,null]", 2, nullptr,
       nullptr},
      {"port 0", &OVSignRPC::OnSCClientAddGate, "[\"g\",0,\"h\",443,null,null]", 2, nullptr, nullptr},
      {"port -1", &OVSignRPC::OnSCClientAddGate, "[\"g\",8080,\"h\",-1,null,null]", 2, nullptr, nullptr},
      {"remove", &OVSignRPC::OnSCClientRemoveGate, "[65535]", 0, "null", "OVSCClientRemoveGate"},
      {"remove 65536 + 8080", &OVSignRPC::OnSCClientRemoveGate, "[73616]", 2, nullptr, nullptr},
      {"statistic", &OVSignRPC::OnSCClientGetStatistic, "[]", 0,
       "{\"classFields\":{\"activeSessions\":2,\"gatedSessions\":3,\"protectedData\":5,\"unprotectedData\":4},"
       "\"className\":\"OrvelSCClientStatistic\",\"classVersion\":1}",
       "OVSCClientGetStatistic"},
      {"crypto header", &OVSignRPC::OnAppendCryptoHeader,
       "[\"UA1\",2,{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"MA==\"}}]", 0,
       "{\"classFields\":{\"data\":\"SERSMA==\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}",
       "OVAppendCryptoHeader"},
      {"crypto header type past 32 bits", &OVSignRPC::OnAppendCryptoHeader,
       "[\"UA1\",4294967298,{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"MA==\"}}]",
       2, nullptr, nullptr},
      {"CA type of 4", &OVSignRPC::OnAppendCryptoHeader,
       "[\"UA12\",2,{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"MA==\"}}]", 2,
       nullptr, nullptr},
      {"parse crypto header", &OVSignRPC::OnParseCryptoHeader,
       "[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"SERSMA==\"}}]", 0, nullptr,
       "OVParseCryptoHeader"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the record so that the counts below belong to this row alone.
    m_Calls.Reset();
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(outcome.dwCode, row.code);
    // A null expectation has to be kept out of the comparison, which would read it as a string.
    if (row.result != nullptr) {
      EXPECT_EQ(outcome.result, row.result);
    }
    // Goes through all eight slots the rows can name, not just the row's own: its slot must have
    // one call and the other seven none. For a refused row all eight must be at 0.
    for (const char* slot : {"OVSCClientIsRunning", "OVSCClientStart", "OVSCClientStop", "OVSCClientAddGate",
                             "OVSCClientRemoveGate", "OVSCClientGetStatistic", "OVAppendCryptoHeader",
                             "OVParseCryptoHeader"})
      EXPECT_EQ(m_Calls.Calls(slot), row.slot != nullptr && strcmp(row.slot, slot) == 0 ? 1 : 0) << slot;
  }
}

TEST_F(SecureChannelMethods, GatesReachTheLibraryWithTheirPortsWholeAndANullInterface) {
  const std::string host257(257, 'h');
  // Port 65535 is the highest allowed and must arrive whole. ASSERT stops the test on a failed
  // call, since there would be no arguments to look at.
  ASSERT_EQ(Run(m_SessionA.get(), "[\"g\",8080,\"" + host257 + "\",65535,null,\"10.0.0.1\"]",
                &OVSignRPC::OnSCClientAddGate)
                .dwCode,
            0u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 0), 1u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 1), 8080u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 2), 257u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 3), 65535u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 4), 1u) << "no interface name";
  EXPECT_EQ(m_Calls.Arg("OVSCClientAddGate", 5), 0u) << "the gateway text is passed";
  // Port 1 is the lowest that is accepted.
  ASSERT_EQ(Run(m_SessionA.get(), "[1]", &OVSignRPC::OnSCClientRemoveGate).dwCode, 0u);
  EXPECT_EQ(m_Calls.Arg("OVSCClientRemoveGate", 0), 1u);
}

// Covers both ways of giving memory back: the statistic by its own release call, the appended
// bytes by OVFreeMemory.
TEST_F(SecureChannelMethods, WhatTheLibraryGaveIsFreedOnce) {
  ASSERT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnSCClientGetStatistic).dwCode, 0u);
  EXPECT_EQ(m_Calls.Calls("OVSCClientFreeStatistic"), 1);
  // The address must be the one the slot handed out, not that of a copy.
  EXPECT_EQ(m_Calls.Arg("OVSCClientFreeStatistic", 0), reinterpret_cast<uintptr_t>(&g_Statistic));
  ASSERT_EQ(Run(m_SessionA.get(),
                "[\"UA1\",2,{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"MA==\"}}]",
                &OVSignRPC::OnAppendCryptoHeader)
                .dwCode,
            0u);
  // The record is not reset in between, so a count of 1 also shows that the statistic did not go
  // through this slot.
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 1);
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_Appended));
}

TEST_F(SecureChannelMethods, ParseWritesTheHeaderAndTheDataAfterIt) {
  auto outcome = Run(m_SessionA.get(),
                     "[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"SERSMA==\"}}]",
                     &OVSignRPC::OnParseCryptoHeader);
  ASSERT_EQ(outcome.dwCode, 0u);
  // The whole text is compared, so the order of the fields counts as well. The input is 4 bytes,
  // of which the library reports 3 as header and returns the last one as data.
  EXPECT_EQ(outcome.result,
            "{\"classFields\":{\"caType\":\"UA1\",\"cryptoData\":\"MA==\",\"headerSize\":3,\"headerType\":2},"
            "\"className\":\"OrvelCryptoHeader\",\"classVersion\":1}");
  // The data after the header is the library's, freed once.
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 1);
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_AfterHeader));
}

TEST_F(SecureChannelMethods, AFileParseAsksForItsOutputFirstAndARefusalReachesNothing) {
  // No to the whole file system, then No to the output file.
  m_Boxes.answers = {IDNO, IDNO};
  // The first question is about the whole file system; only after a No there does the method ask
  // about a single path.
  const auto outcome =
      Run(m_SessionA.get(), "[\"/tmp/header-in.bin\",\"/tmp/header-out.bin\"]", &OVSignRPC::OnParseFileTransportHeader);
  EXPECT_EQ(outcome.dwCode, 2u);
  // Two questions in all means that the input file was not asked about after the output was
  // refused. The size is asserted first because the next line reads the second text.
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_NE(m_Boxes.texts[1].find(L"header-out.bin"), std::wstring::npos);
  EXPECT_EQ(m_Calls.Calls("OVParseFileTransportHeader"), 0);
  // Both allowed, the receipt number comes back without data.
  m_Boxes.answers = {IDYES, IDYES};
  // The result holds the receipt number the slot set, with a null cryptoData because the data of
  // the file form goes to the output file.
  const auto allowed =
      Run(m_SessionA.get(), "[\"/tmp/header-in.bin\",\"/tmp/header-out.bin\"]", &OVSignRPC::OnParseFileTransportHeader);
  EXPECT_EQ(allowed.dwCode, 0u);
  EXPECT_EQ(allowed.result,
            "{\"classFields\":{\"cryptoData\":null,\"receiptNumber\":42},\"className\":\"OrvelTransportHeader\","
            "\"classVersion\":1}");
}

}  // namespace sccmethods
