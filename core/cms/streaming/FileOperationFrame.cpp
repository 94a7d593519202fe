// The frame of the file exports' streaming operations: the one place they
// take the library's formats object, handed down in the report.

#include <functional>

#include "cms/streaming/LargeFiles.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"

DWORD RunFileOperation(const std::function<BOOL(const FileReport& report)>& operation) {
  char szText[kFileReportTextSize] = {0};
  DWORD dwKind = kFileFaultLibrary, dwCode = 0;
  const FileReport report = {szText, FALSE, nullptr, &dwKind, &dwCode, ThePKIFormats()};
  if (operation(report))
    return 0;
  return FileReportResult(szText, dwKind, dwCode);
}
