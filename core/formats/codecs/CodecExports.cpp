// The C exports of the Base64 and Base45 codecs and of compression.

#include <cstring>

#include "formats/codecs/Compression.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Reported for encoding and for both directions of compression, so a failed decompression also
// gives this text; ParsingText serves the two decoders alone.
const char* FormingText() { return OV_TEXT("Виникла помилка при формуванні даних"); }
const char* ParsingText() { return OV_TEXT("Виникла помилка при розборі даних"); }

// Hands the code back after reporting it, so a failing check can report and leave in one return
// statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

typedef char* (*Encoder)(const Blob*, char*);
typedef BOOL (*Decoder)(const char*, Blob*);

DWORD EncodeExport(Encoder encode, const BYTE* pData, DWORD cbData, char** ppszText) {
  return OVExport([&]() -> DWORD {
    if (pData == nullptr)
      return Fail(FormingText(), OV_ERROR_DATA_FORMAT);
    // No place for the result: refused rather than written through null.
    if (ppszText == nullptr)
      return Fail(FormingText(), OV_ERROR_BAD_PARAMETER);
    Blob in = {cbData, const_cast<BYTE*>(pData)};
    // A null buffer makes the encoder allocate the text itself. Null comes back for an empty blob
    // as well as for a failed allocation, so a length of 0 also ends in OV_ERROR_MEMORY.
    char* psz = encode(&in, nullptr);
    if (psz == nullptr)
      return Fail(FormingText(), OV_ERROR_MEMORY);
    *ppszText = psz;
    return 0;
  });
}

DWORD DecodeExport(Decoder decode, const char* pszText, BYTE** ppData, DWORD* pcbData) {
  return OVExport([&]() -> DWORD {
    if (pszText == nullptr)
      return Fail(ParsingText(), OV_ERROR_DATA_FORMAT);
    if (ppData == nullptr || pcbData == nullptr)
      return Fail(ParsingText(), OV_ERROR_BAD_PARAMETER);
    // Decoding goes into a local blob, so a refused text leaves both of the caller's outputs
    // untouched. FALSE covers bad text, empty text and a failed allocation alike.
    Blob out = {0, nullptr};
    if (!decode(pszText, &out))
      return Fail(ParsingText(), OV_ERROR_DATA_FORMAT);
    *ppData = out.data;
    *pcbData = out.length;
    return 0;
  });
}

// One shape for both directions, so DataExport and FileExport need no branch on which one they
// run.
typedef BOOL (*Transform)(DWORD dwLevel, const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut);

BOOL Compress(DWORD dwLevel, const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut) {
  return CompressData(dwLevel, pData, cbData, ppOut, pcbOut);
}
// Drops the level, which inflating does not need, and leaves UncompressData's size limit at its
// default of 128 MiB.
BOOL Uncompress(DWORD, const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut) {
  return UncompressData(pData, cbData, ppOut, pcbOut);
}

DWORD DataExport(Transform transform, DWORD dwLevel, const BYTE* pData, DWORD cbData, BYTE** ppOut,
                 DWORD* pcbOut) {
  return OVExport([&]() -> DWORD {
    // Null data with a length is 33 as on every export; null and empty, 2.
    if (pData == nullptr)
      return Fail(FormingText(), HasMissingInput({{pData, cbData}}) ? OV_ERROR_DATA_FORMAT : OV_ERROR_BAD_PARAMETER);
    // The transform checks the outputs: a null pcbOut fails here, while a null ppOut is allowed
    // and yields only the length. A level above 9 also ends as OV_ERROR_DATA_FORMAT.
    if (!transform(dwLevel, pData, cbData, ppOut, pcbOut))
      return Fail(FormingText(), OV_ERROR_DATA_FORMAT);
    return 0;
  });
}

DWORD FileExport(Transform transform, DWORD dwLevel, const char* pszIn, const char* pszOut,
                 const char* pszWriteError) {
  return OVExport([&]() -> DWORD {
    if (pszIn == nullptr)
      return Fail(FormingText(), OV_ERROR_BAD_PARAMETER);
    BYTE* pIn = nullptr;
    DWORD cbIn = 0;
    // A read that reports success but gives no buffer counts as a failure too.
    if (!ReadFileData(pszIn, &pIn, &cbIn, 0) || pIn == nullptr) {
      delete[] pIn;
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    BYTE* pOut = nullptr;
    DWORD cbOut = 0;
    BOOL ok = transform(dwLevel, pIn, cbIn, &pOut, &cbOut);
    // Released before the result is looked at, so no later return has to do it. The file buffer
    // goes by delete[], while pOut came from CodecAllocMemory and must go through CodecFreeMemory.
    delete[] pIn;
    if (!ok)
      return Fail(FormingText(), OV_ERROR_DATA_FORMAT);
    // With no output path the transform still runs and its result is dropped, so the call only
    // tells whether the data can be processed.
    if (pszOut != nullptr && !WriteFileData(pszOut, pOut, cbOut)) {
      CodecFreeMemory(pOut);
      ReportError(pszWriteError, 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    CodecFreeMemory(pOut);
    return 0;
  });
}

}  // namespace

OV_EXPORT OVErrorCode OVBASE64Encode(const BYTE* pData, DWORD dwDataLength, char** ppszText) {
  return EncodeExport(Base64Encode, pData, dwDataLength, ppszText);
}

// Characters outside the alphabet are skipped, so text wrapped over several lines still decodes.
OV_EXPORT OVErrorCode OVBASE64Decode(const char* pszText, BYTE** ppData, DWORD* pdwDataLength) {
  return DecodeExport(Base64Decode, pszText, ppData, pdwDataLength);
}

OV_EXPORT OVErrorCode OVBASE45Encode(const BYTE* pData, DWORD dwDataLength, char** ppszText) {
  return EncodeExport(Base45Encode, pData, dwDataLength, ppszText);
}

// Stricter than OVBASE64Decode: a single line break fails the whole text, since it is no Base45
// character.
OV_EXPORT OVErrorCode OVBASE45Decode(const char* pszText, BYTE** ppData, DWORD* pdwDataLength) {
  return DecodeExport(Base45Decode, pszText, ppData, pdwDataLength);
}

OV_EXPORT OVErrorCode OVCompressData(DWORD dwLevel, const BYTE* pData, DWORD dwDataLength, BYTE** ppCompressed,
                                     DWORD* pdwCompressedLength) {
  return DataExport(Compress, dwLevel, pData, dwDataLength, ppCompressed, pdwCompressedLength);
}

OV_EXPORT OVErrorCode OVUncompressData(const BYTE* pData, DWORD dwDataLength, BYTE** ppUncompressed,
                                       DWORD* pdwUncompressedLength) {
  return DataExport(Uncompress, 0, pData, dwDataLength, ppUncompressed, pdwUncompressedLength);
}

OV_EXPORT OVErrorCode OVCompressFile(DWORD dwLevel, const char* pszInputFile, const char* pszOutputFile) {
  return FileExport(Compress, dwLevel, pszInputFile, pszOutputFile,
                    OV_TEXT("Виникла помилка при записі стиснутого файла з даними"));
}

OV_EXPORT OVErrorCode OVUncompressFile(const char* pszInputFile, const char* pszOutputFile) {
  return FileExport(Uncompress, 0, pszInputFile, pszOutputFile,
                    OV_TEXT("Виникла помилка при записі файла з даними"));
}
