#ifndef OVSIGN_FRAME_FILEHELPERS_H
#define OVSIGN_FRAME_FILEHELPERS_H

// Whole-file helpers of the exports that work on file names.

#include <functional>
#include <string>

#include "winport.h"

// OpenInputFile opens an existing regular file for reading. Anything else
// (a FIFO, a device, a folder, a socket) is refused with
// INVALID_HANDLE_VALUE, and the opening never waits for a peer: every file
// input of the exports goes through here.
HANDLE OpenInputFile(const char* pszPath);

// IsReplaceableOutput: pszPath names no file yet, or a regular one, so that
// writing it or renaming a new file over it loses no device, FIFO or other
// special file. Every file output of the exports is checked with it.
bool IsReplaceableOutput(const char* pszPath);

// ReadFileData reads a whole existing file into a new buffer (freed by the
// caller with delete[]) and its size. An empty file yields resultIfEmpty with
// no buffer. Returns 1 when every byte was read, else 0 with the data output
// null.
int ReadFileData(const char* pszPath, BYTE** ppData, DWORD* pdwSize, int resultIfEmpty);

// ReadFileInPieces reads an existing regular file to its end, whatever size
// it reports (a /proc file reports none), handing each piece to `piece`,
// which ends the reading by answering false. A FIFO is read as the stream
// it is, to its writer's end, once a writer has sent its first bytes (or
// gone) within kFifoWriterWaitMs; with no writer by then it is refused
// rather than taken as empty. Devices and other files are refused. 1 when
// the end was reached, else 0.
constexpr int kFifoWriterWaitMs = 2000;
int ReadFileInPieces(const char* pszPath, const std::function<bool(const BYTE*, DWORD)>& piece);

// ReadTextFile reads a whole file as a NUL-terminated text (freed with
// delete[]); 0 for an empty or unreadable file.
int ReadTextFile(const char* pszPath, char** ppszText);

// WriteFileData creates or truncates the file and writes the data; 1 only
// when every byte was written. An existing file that is not a regular one
// is left alone (0).
int WriteFileData(const char* pszPath, const BYTE* pData, DWORD dwSize);

// WriteWhole writes all the bytes to an open descriptor, again after an
// interrupted or short write; false when the descriptor takes no more.
bool WriteWhole(int fd, const BYTE* pData, size_t cbData);

// WriteNewPrivateFile writes secrets (key containers) to a new file only:
// created with mode 0600, never through a symbolic link, never over an
// existing file of any kind. 1 when every byte is on disk; 0 otherwise, with
// nothing left behind of a file it created.
int WriteNewPrivateFile(const char* pszPath, const BYTE* pData, DWORD dwSize);

// WriteFileDataReplacing writes the data to a new file beside pszPath and
// renames it over pszPath: the old file stays whole until the new one is
// complete (so the output may be the input just read). 1 on success; 0 with
// the old file untouched and no temporary file left, also for an existing
// output that is not a regular file.
int WriteFileDataReplacing(const char* pszPath, const BYTE* pData, DWORD dwSize);

// TemporaryPathBeside: a name for a new file in the same folder as pszPath
// (so that a rename over it stays on one file system), unique within the
// process.
std::string TemporaryPathBeside(const char* pszPath);

// WholeFile: a file read whole with ReadFileData, freed at scope end.
struct WholeFile {
  BYTE* pData = nullptr;
  DWORD dwSize = 0;
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile() { delete[] pData; }
  bool Read(const char* pszPath, int resultIfEmpty) { return ReadFileData(pszPath, &pData, &dwSize, resultIfEmpty); }
};

#endif
