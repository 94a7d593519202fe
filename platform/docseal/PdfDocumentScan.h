#ifndef DOCSEAL_PDFDOCUMENTSCAN_H
#define DOCSEAL_PDFDOCUMENTSCAN_H

// What docseal reads of a PDF, with qpdf: the signature dictionaries of its
// signature fields, its /DSS data, and whether a signed revision still
// stands in the whole file.

#include <memory>
#include <string>
#include <vector>

#include "DocsealCommon.h"

class QPDF;

namespace docseal {

// One /Sig or /DocTimeStamp dictionary of a signature field.
struct SignatureEntry {
  bool timestamp = false;
  std::string subFilter;
  std::string signingTime;  // /M as written, empty without one
  Bytes contents;  // the /Contents string's bytes as qpdf reads them
  std::vector<long long> byteRange;  // as written, when all are integers
  bool rangesChecked = false;  // byteRange passed CheckByteRange
  ByteRanges ranges;
  int holderId = 0, holderGeneration = 0;  // the indirect object holding the dictionary
};

// The latest trailer's entries an incremental update carries on.
struct TrailerEntries {
  long long size = 0;
  int root = 0, rootGeneration = 0;
  int info = 0, infoGeneration = 0;  // 0: no /Info
  std::vector<std::string> id;  // the /ID strings' bytes, none without one
};

// Reads the latest trailer of `file` with qpdf, which finds it in
// linearized and updated files alike. PDF_ERROR_UNSUPPORTED for an
// encrypted document, with or without a password to open it;
// PDF_ERROR_BAD_PDF when qpdf cannot read it or it names no catalog.
DWORD ReadTrailer(ByteView file, TrailerEntries* out);

class DocumentScan {
 public:
  DocumentScan();
  ~DocumentScan();
  DocumentScan(const DocumentScan&) = delete;
  DocumentScan& operator=(const DocumentScan&) = delete;

  // Reads the document over `file` (kept by the caller). PDF_ERROR_BAD_PDF
  // when qpdf cannot, PDF_ERROR_UNSUPPORTED for an encrypted one (as
  // ReadTrailer).
  DWORD Open(ByteView file);

  // Signatures and document time stamps, each in the order they were made.
  const std::vector<SignatureEntry>& Signatures() const { return m_signatures; }
  const std::vector<SignatureEntry>& TimeStamps() const { return m_timestamps; }
  // The /DSS streams' bytes.
  const std::vector<Bytes>& DssCertificates() const { return m_dssCertificates; }
  const std::vector<Bytes>& DssResponses() const { return m_dssResponses; }

  // PDF_OK when the entry's /ByteRange starts at 0, has two ranges inside
  // the file that do not overlap and leave out exactly the dictionary's
  // own /Contents string; else PDF_ERROR_BAD_PDF.
  DWORD CheckByteRange(SignatureEntry* entry) const;
  // PDF_OK when the revision the entry signs (the file up to the end of
  // its byte ranges) still holds its dictionary unchanged and everything
  // after it only adds signatures and signature fields that show nothing,
  // document time stamps, /DSS data and the form entries they need;
  // PDF_ERROR_WRONG_SIGNATURE otherwise.
  DWORD CheckLaterChanges(const SignatureEntry& entry) const;

 private:
  void ReadFields();
  void ReadDss();

  ByteView m_file;
  std::unique_ptr<QPDF> m_pdf;
  std::vector<SignatureEntry> m_signatures;
  std::vector<SignatureEntry> m_timestamps;
  std::vector<Bytes> m_dssCertificates;
  std::vector<Bytes> m_dssResponses;
};

}  // namespace docseal

#endif
