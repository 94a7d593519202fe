#ifndef OVSIGN_CMS_TRANSPORTHEADER_H
#define OVSIGN_CMS_TRANSPORTHEADER_H

// The transport header put in front of signed or enveloped data sent to the
// authority or another party: "TRANSPORTABLE", a zero byte, the 32-bit
// little-endian length L of the text, then L bytes of "KEY=value\r\n" lines
// and a zero byte. The writer and the parser need nothing of the library
// but an allocator (the codecs' one) and, for data without a header, the
// tests of signed and enveloped data handed in.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// The texts of the eight lines but the date; null is an empty value, null
// program type and version the library's own.
struct TransportHeaderFields {
  const char* pszCAType;
  const char* pszRecipientName;
  const char* pszEDRPOU;
  const char* pszFileName;
  const char* pszRecipientEMail;
  const char* pszProgramType;
  const char* pszProgramVersion;
};

// What the parsers ask of data without a header.
struct HeaderContentTests {
  BOOL (*IsSignedData)(const BYTE* pData, DWORD dwLength);
  BOOL (*IsEnvelopedData)(const BYTE* pData, DWORD dwLength);
};

class TransportHeader {
 public:
  static constexpr DWORD kFixedSize = 18;

  // BuildTransportHeader gives the header's size in *pdwSize and, with a
  // buffer of that size, writes it. The send time is the local time now when
  // null. 0; 33 for a value holding CR, LF or "=" (it would forge or break a
  // line); 2 for a time whose fields do not fit the 14 date digits.
  static DWORD BuildTransportHeader(const TransportHeaderFields& fields, const SYSTEMTIME* pSendTime, BYTE* pBuffer,
                                    DWORD* pdwSize);
  // AppendTransportHeaderToData: a new blob (freed with CodecFreeMemory) of
  // the header and the data. BuildTransportHeader's codes; 6 without memory.
  static DWORD AppendTransportHeaderToData(const TransportHeaderFields& fields, const SYSTEMTIME* pSendTime,
                                           const Blob* pData, Blob* pOut);
  // ParseTransportHeaderData: the receipt number and a copy of the payload
  // (freed with CodecFreeMemory). CMS data without a header is all payload
  // with receipt 0. 0; 33 for a missing or malformed header, no payload byte
  // or a bad receipt number; 6 without memory.
  static DWORD ParseTransportHeaderData(const HeaderContentTests& tests, const Blob* pData, DWORD* pdwReceiptNumber,
                                        Blob* pPayload);
  // GetReceiptNumber reads the line of key "KVTNUM" (keys count only at the
  // start of a line): 0 without one; else its value must be 1 to 10 decimal
  // digits naming 1 to 4294967295 and end with CR LF, or the result is 33.
  static DWORD GetReceiptNumber(const BYTE* pText, DWORD dwLength, DWORD* pdwNumber);
  // FindInBuffer: the first occurrence of the zero-terminated text in the
  // buffer, or null.
  static const BYTE* FindInBuffer(const BYTE* pBuffer, DWORD dwSize, const char* pszText);
};

#endif
