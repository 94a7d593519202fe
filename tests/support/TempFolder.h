#pragma once
// Files and commands for tests: a per-test temporary folder that is the only
// thing they ever remove, whole-file reads and writes, and a shell runner
// that gives a command's output and exit status.

#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

struct ShellResult {
  int status = -1;  // the exit code; -1 when the command could not run or did not exit
  std::string output;  // its standard output
};

// Runs `cmd` with /bin/sh; its standard output is captured, its errors dropped.
ShellResult RunShell(const std::string& cmd);
// The exit code of `cmd` (-1 as above), all of its output dropped.
int RunQuiet(const std::string& cmd);
// What `cmd` writes to its standard output; its errors are dropped.
std::string Shell(const std::string& cmd);

// Runs the python3 program `script` with one argument, a file holding `input`
// (both in a temporary folder removed afterwards): one interpreter for a
// whole table of rows. Its errors, a failed assert's included, are part of
// the output.
ShellResult RunPython(const std::string& script, const std::string& input);

// A whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A new folder /tmp/<prefix>XXXXXX, removed with everything in it when the
// object goes (unless kept); nothing outside it is touched.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "ovtest_");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Runs `cmd` with bash inside the folder, its output dropped; true when it exits 0.
  bool Run(const std::string& cmd) const;
  std::vector<uint8_t> Read(const std::string& name) const { return ReadFile(Path(name)); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const { WriteFile(Path(name), bytes); }
  // Leaves the folder in place, for looking at after a run.
  void Keep() { m_keep = true; }

 private:
  std::string m_prefix;
  std::string m_dir;
  bool m_keep = false;
};

}  // namespace ovtest
