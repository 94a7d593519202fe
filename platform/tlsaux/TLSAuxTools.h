#ifndef OV_PLATFORM_TLSAUX_TOOLS_H
#define OV_PLATFORM_TLSAUX_TOOLS_H

// What the key manager needs of the system around it: the outside tools it
// runs for the stores, and whole-file reads and writes.

#include <string>
#include <vector>

namespace tlsaux {

// RunTool runs the program of that name from the system's own folders
// (never from PATH) with the arguments, without a shell, feeding pInput to
// its standard input; its standard output goes to *pOutput when given,
// its errors are dropped. True when it ran and exited 0.
bool RunTool(const char* pszName, const std::vector<std::string>& args, const std::string* pInput,
             std::string* pOutput);

// ReadWholeFile: the file's bytes, false when it cannot be read or holds
// more than a few megabytes.
bool ReadWholeFile(const std::string& path, std::string* pBytes);

// HomeFolder: $HOME when it is an absolute path, else the user's home of
// the password database; empty when neither is known.
std::string HomeFolder();

}  // namespace tlsaux

#endif
