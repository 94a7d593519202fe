// ov: own unit (file-local names shared with other files)
// The C exports that put a transport or crypto header in front of data, or
// take it off, in memory and from file to file. The file forms write a new
// file and rename it over the output, so a failed write leaves no torn file.

#include <cstring>

#include "cms/headers/CryptoHeader.h"
#include "cms/headers/TransportHeader.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Each operation has its own message, so adding and parsing, transport and crypto, can be told
// apart in the error report.
const char* AppendTransportMessage() { return OV_TEXT("Виникла помилка при додаванні транспортного заголовку"); }
const char* ParseTransportMessage() { return OV_TEXT("Виникла помилка при розборі транспортного заголовку"); }
const char* AppendCryptoMessage() { return OV_TEXT("Виникла помилка при додаванні криптографічного заголовку"); }
const char* ParseCryptoMessage() { return OV_TEXT("Виникла помилка при розборі криптографічного заголовку"); }

// Hands the code back so that a caller can report and return in one statement. Failures that were
// already reported elsewhere must not pass through here, or the operator would get two messages.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// Gives the parsers the exported tests by which they recognise signed or enveloped data that has
// no header. The table is built once, on the first call.
const HeaderContentTests& ContentTests() {
  static const HeaderContentTests s_tests = {OVIsSignedData, OVIsEnvelopedData};
  return s_tests;
}

// A result blob of the header code, freed at scope end unless handed out.
struct HeaderResult {
  // An empty blob means nothing is owned, both before the header code fills it and after HandOut.
  Blob b = {0, nullptr};
  // Has to be spelled out, because declaring the copy constructor below removes the implicit
  // default one.
  HeaderResult() = default;
  // Two copies would free the same block twice.
  HeaderResult(const HeaderResult&) = delete;
  HeaderResult& operator=(const HeaderResult&) = delete;
  ~HeaderResult() { CodecFreeMemory(b.data); }
  void HandOut(BYTE** ppOut, DWORD* pdwOut) {
    *ppOut = b.data;
    *pdwOut = b.length;
    // Ownership has passed to the caller; without this the destructor would free the block just
    // handed out.
    b = {0, nullptr};
  }
};

// Checks the two output pointers and clears what they point to, so any later failure leaves the
// caller with null and 0 and not with values from an earlier call. If either pointer is null,
// neither output is written.
bool HasOutput(BYTE** ppOut, DWORD* pdwOut) {
  if (ppOut == nullptr || pdwOut == nullptr)
    return false;
  *ppOut = nullptr;
  *pdwOut = 0;
  return true;
}

// Shared by the memory and file forms of the transport append. It clears the outputs, parses the
// client certificate for the organisation name and code, builds the header in front of the data
// and hands the new block out. A bad certificate therefore fails before any header is built, with
// the certificate parser's own code.
DWORD AppendTransport(const char* pszCAType, const char* pszProgramType, const char* pszProgramVersion,
                      const SYSTEMTIME* pSendTime, const char* pszFileName, const char* pszEMail,
                      const BYTE* pCertificate, DWORD dwCertificateLength, const Blob& data, BYTE** ppOut,
                      DWORD* pdwOut) {
  if (!HasOutput(ppOut, pdwOut))
    return Fail(AppendTransportMessage(), OV_ERROR_BAD_PARAMETER);
  OrvelCertificateInfoEx* pInfo = nullptr;
  // The parse reports its own failure.
  if (DWORD r = OVParseCertificateEx(pCertificate, dwCertificateLength, &pInfo))
    return r;
  // The EDRPOU code is used when the certificate has one; a null or empty value falls back to the
  // DRFO code. With an empty EDRPOU and the DRFO code "3012345678", the header carries 3012345678.
  const char* pszEDRPOU = pInfo->subjEDRPOUCode;
  if (pszEDRPOU == nullptr || *pszEDRPOU == 0)
    pszEDRPOU = pInfo->subjDRFOCode;
  // The initialiser goes by position and nearly all the values are plain strings, so a swapped
  // pair would compile and put a value under the wrong key.
  const TransportHeaderFields fields = {pszCAType, pInfo->subjOrg,  pszEDRPOU,        pszFileName,
                                        pszEMail,  pszProgramType, pszProgramVersion};
  HeaderResult out;
  const DWORD r = TransportHeader::AppendTransportHeaderToData(fields, pSendTime, &data, &out.b);
  // Freed after the header is built, since the fields are taken from pInfo's strings, and before
  // the result is tested, so that both outcomes release it.
  OVFreeCertificateInfoEx(pInfo);
  if (r != 0)
    return Fail(AppendTransportMessage(), r);
  out.HandOut(ppOut, pdwOut);
  return 0;
}

// The receipt pointer is checked before HasOutput, so a null one is refused with the other outputs
// still unchanged. The result is a block of its own, separate from the input.
DWORD ParseTransport(const Blob& data, DWORD* pdwReceipt, BYTE** ppOut, DWORD* pdwOut) {
  if (pdwReceipt == nullptr || !HasOutput(ppOut, pdwOut))
    return Fail(ParseTransportMessage(), OV_ERROR_BAD_PARAMETER);
  HeaderResult out;
  if (DWORD r = TransportHeader::ParseTransportHeaderData(ContentTests(), &data, pdwReceipt, &out.b))
    return Fail(ParseTransportMessage(), r);
  out.HandOut(ppOut, pdwOut);
  return 0;
}

// The CA type, the header type and the data length are checked in AppendCryptoHeaderToData; here
// only the output pointers are, because they have to be cleared before anything can fail.
DWORD AppendCrypto(const char* pszCAType, DWORD dwHeaderType, const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
  if (!HasOutput(ppOut, pdwOut))
    return Fail(AppendCryptoMessage(), OV_ERROR_BAD_PARAMETER);
  HeaderResult out;
  if (DWORD r = CryptoHeader::AppendCryptoHeaderToData(pszCAType, dwHeaderType, &data, &out.b))
    return Fail(AppendCryptoMessage(), r);
  out.HandOut(ppOut, pdwOut);
  return 0;
}

// The type and the header size are required, while pszCAType may be null if the caller does not
// want it. A caller that passes it must give kNameSize bytes, as all four are written, even for an
// empty name.
DWORD ParseCrypto(const Blob& data, char* pszCAType, DWORD* pdwType, DWORD* pdwHeaderSize, BYTE** ppOut,
                  DWORD* pdwOut) {
  if (pdwType == nullptr || pdwHeaderSize == nullptr || !HasOutput(ppOut, pdwOut))
    return Fail(ParseCryptoMessage(), OV_ERROR_BAD_PARAMETER);
  // Parsed into a local first, so the caller's CA type changes only when the parse succeeds.
  char name[CryptoHeader::kNameSize] = {};
  HeaderResult out;
  if (DWORD r = CryptoHeader::ParseCryptoHeaderData(ContentTests(), &data, name, pdwType, pdwHeaderSize, &out.b))
    return Fail(ParseCryptoMessage(), r);
  if (pszCAType != nullptr)
    memcpy(pszCAType, name, sizeof name);
  out.HandOut(ppOut, pdwOut);
  return 0;
}

// The frame of the file forms: the input read whole, the memory form, the
// result written to a new file renamed over the output.
template <class Memory>
DWORD FileForm(const char* pszInFile, const char* pszOutFile, Memory&& memory) {
  WholeFile in;
  // A null name and a file that cannot be read get the same message and the same code, and the
  // output file is not touched.
  if (pszInFile == nullptr || !in.Read(pszInFile, 0)) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  // The blob borrows the buffer of in, which must stay in scope until the memory form has made its
  // own copy.
  const Blob data = {in.dwSize, in.pData};
  BYTE* pOut = nullptr;
  DWORD dwOut = 0;
  // The memory form has reported its failure already, so the code is passed on without a second
  // message. Nothing has been written yet, and an existing output file keeps its content.
  if (DWORD r = memory(data, &pOut, &dwOut))
    return r;
  // The result is complete in memory before the output is opened, so the output may name the input
  // file. A null output name is noticed only here and counts as a failed write.
  const bool bWritten = pszOutFile != nullptr && WriteFileDataReplacing(pszOutFile, pOut, dwOut);
  // Released before the outcome is tested, so a failed write does not leak it. The block was
  // allocated by the header code, so OVFreeMemory has to match that allocator.
  OVFreeMemory(pOut);
  if (bWritten)
    return 0;
  ReportError(OV_TEXT("Виникла помилка при записі файла з даними"), 0, FALSE);
  return OV_ERROR_BAD_PARAMETER;
}

}  // namespace

// The short form: program type, program version and send time go on as null, and the rest is the
// same as in OVAppendTransportHeaderEx.
OV_EXPORT OVErrorCode OVAppendTransportHeader(const char* pszCAType, const char* pszFileName,
                                              const char* pszClientEMail, const BYTE* pClientCertificate,
                                              DWORD dwClientCertificateLength, const BYTE* pData, DWORD dwDataLength,
                                              BYTE** ppOutData, DWORD* pdwOutDataLength) {
  return OVExport({{pClientCertificate, dwClientCertificateLength}, {pData, dwDataLength}}, [&]() -> DWORD {
    // The cast only fits the pointer to Blob's field type; the data goes on as a const Blob.
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return AppendTransport(pszCAType, nullptr, nullptr, nullptr, pszFileName, pszClientEMail, pClientCertificate,
                           dwClientCertificateLength, data, ppOutData, pdwOutDataLength);
  });
}

OV_EXPORT OVErrorCode OVAppendTransportHeaderEx(const char* pszCAType, const char* pszProgramType,
                                                const char* pszProgramVersion, const SYSTEMTIME* pSendTime,
                                                const char* pszFileName, const char* pszClientEMail,
                                                const BYTE* pClientCertificate, DWORD dwClientCertificateLength,
                                                const BYTE* pData, DWORD dwDataLength, BYTE** ppOutData,
                                                DWORD* pdwOutDataLength) {
  return OVExport({{pClientCertificate, dwClientCertificateLength}, {pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // AppendTransport takes the program fields and the time before the file name and address.
    // Several neighbours share the type const char*, so the compiler would not notice a wrong
    // order.
    return AppendTransport(pszCAType, pszProgramType, pszProgramVersion, pSendTime, pszFileName, pszClientEMail,
                           pClientCertificate, dwClientCertificateLength, data, ppOutData, pdwOutDataLength);
  });
}

// Gives the payload as a new block and the receipt number through pdwReceiptNumber. Signed data
// without a header comes back whole, with receipt number 0.
OV_EXPORT OVErrorCode OVParseTransportHeader(const BYTE* pData, DWORD dwDataLength, DWORD* pdwReceiptNumber,
                                             BYTE** ppOutData, DWORD* pdwOutDataLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return ParseTransport(data, pdwReceiptNumber, ppOutData, pdwOutDataLength);
  });
}

// pszCAType may be null only for type 4, whose tag holds no CA type. Type 2 with "UA1" puts a
// 14-byte header, tag "UA1_CRYPT", in front of the data.
OV_EXPORT OVErrorCode OVAppendCryptoHeader(const char* pszCAType, DWORD dwHeaderType, const BYTE* pData,
                                           DWORD dwDataLength, BYTE** ppOutData, DWORD* pdwOutDataLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return AppendCrypto(pszCAType, dwHeaderType, data, ppOutData, pdwOutDataLength);
  });
}

// The header size tells the caller how many bytes preceded the payload: 14 for a "UA2" sign
// header, 0 for bare signed or enveloped data. On a refusal the type, the size and the CA type
// keep their old values.
OV_EXPORT OVErrorCode OVParseCryptoHeader(const BYTE* pData, DWORD dwDataLength, char* pszCAType,
                                          DWORD* pdwHeaderType, DWORD* pdwHeaderSize, BYTE** ppOutData,
                                          DWORD* pdwOutDataLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return ParseCrypto(data, pszCAType, pdwHeaderType, pdwHeaderSize, ppOutData, pdwOutDataLength);
  });
}

// pszFileName is text for the header and is never opened here; the files read and written are
// pszInFileName and pszOutFileName.
OV_EXPORT OVErrorCode OVAppendFileTransportHeader(const char* pszCAType, const char* pszFileName,
                                                  const char* pszClientEMail, const BYTE* pClientCertificate,
                                                  DWORD dwClientCertificateLength, const char* pszInFileName,
                                                  const char* pszOutFileName) {
  // Only the certificate is listed for OVExport, as the data is still in a file at this point.
  return OVExport({{pClientCertificate, dwClientCertificateLength}}, [&]() -> DWORD {
    // The lambda fits AppendTransport to the three arguments FileForm supplies: the data it read
    // and the two places for the result.
    return FileForm(pszInFileName, pszOutFileName, [&](const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
      return AppendTransport(pszCAType, nullptr, nullptr, nullptr, pszFileName, pszClientEMail, pClientCertificate,
                             dwClientCertificateLength, data, ppOut, pdwOut);
    });
  });
}

OV_EXPORT OVErrorCode OVAppendFileTransportHeaderEx(const char* pszCAType, const char* pszProgramType,
                                                    const char* pszProgramVersion, const SYSTEMTIME* pSendTime,
                                                    const char* pszFileName, const char* pszClientEMail,
                                                    const BYTE* pClientCertificate, DWORD dwClientCertificateLength,
                                                    const char* pszInFileName, const char* pszOutFileName) {
  return OVExport({{pClientCertificate, dwClientCertificateLength}}, [&]() -> DWORD {
    return FileForm(pszInFileName, pszOutFileName, [&](const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
      return AppendTransport(pszCAType, pszProgramType, pszProgramVersion, pSendTime, pszFileName, pszClientEMail,
                             pClientCertificate, dwClientCertificateLength, data, ppOut, pdwOut);
    });
  });
}

// The receipt number goes straight to the caller during the parse, before the output file is
// written, so a return of 2 for a failed write does not mean it was left unchanged.
OV_EXPORT OVErrorCode OVParseFileTransportHeader(const char* pszInFileName, DWORD* pdwReceiptNumber,
                                                 const char* pszOutFileName) {
  return OVExport([&]() -> DWORD {
    return FileForm(pszInFileName, pszOutFileName, [&](const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
      return ParseTransport(data, pdwReceiptNumber, ppOut, pdwOut);
    });
  });
}

OV_EXPORT OVErrorCode OVAppendFileCryptoHeader(const char* pszCAType, DWORD dwHeaderType, const char* pszInFileName,
                                               const char* pszOutFileName) {
  return OVExport([&]() -> DWORD {
    // The header type is not checked before the file is read, so a missing file is reported ahead
    // of a missing CA type.
    return FileForm(pszInFileName, pszOutFileName, [&](const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
      return AppendCrypto(pszCAType, dwHeaderType, data, ppOut, pdwOut);
    });
  });
}

// The type, the header size and the CA type are filled in by the parse, so they are already set if
// the write then fails. The output may be the input file itself.
OV_EXPORT OVErrorCode OVParseFileCryptoHeader(const char* pszInFileName, char* pszCAType, DWORD* pdwHeaderType,
                                              DWORD* pdwHeaderSize, const char* pszOutFileName) {
  return OVExport([&]() -> DWORD {
    return FileForm(pszInFileName, pszOutFileName, [&](const Blob& data, BYTE** ppOut, DWORD* pdwOut) {
      return ParseCrypto(data, pszCAType, pdwHeaderType, pdwHeaderSize, ppOut, pdwOut);
    });
  });
}
