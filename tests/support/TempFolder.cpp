/*
 * Runs shell commands and handles files for tests. RunShell reads a command's output through
 * popen, while RunQuiet and TempFolder::Run go through system. RunPython writes its script and
 * input into a TempFolder of its own and starts them with RunShell, so the folder goes away as the
 * result is returned.
 */
#include "TempFolder.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovtest {

namespace {

// pclose and system give a wait status, not an exit code. A command ended by a signal gives -1, as
// a failed call does.
int ExitCode(int waitStatus) { return waitStatus != -1 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

}  // namespace

ShellResult RunShell(const std::string& cmd) {
  ShellResult r;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ExitCode(pclose(p));
  return r;
}

int RunQuiet(const std::string& cmd) { return ExitCode(std::system((cmd + " >/dev/null 2>&1").c_str())); }

std::string Shell(const std::string& cmd) { return RunShell(cmd).output; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

TempFolder::TempFolder(const std::string& prefix) : m_prefix("/tmp/" + prefix) {
  std::string tmpl = m_prefix + "XXXXXX";
  // mkdtemp fills in the X characters in place; on failure m_dir stays empty, which Run and the
  // destructor test.
  if (mkdtemp(tmpl.data())) m_dir = tmpl;
}

TempFolder::~TempFolder() {
  // Only a folder this object made is removed.
  if (!m_keep && !m_dir.empty() && m_dir.rfind(m_prefix, 0) == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool TempFolder::Run(const std::string& cmd) const {
  if (m_dir.empty()) return false;
  std::string quoted;
  for (char c : cmd) {
    // Escaped, $HOME passes through the outer shell's double quotes unexpanded and is left for
    // bash to expand.
    if (c == '"' || c == '\\' || c == '$') quoted += '\\';
    quoted += c;
  }
  std::string full = "cd " + m_dir + " && bash -c \"" + quoted + "\" >/dev/null 2>&1";
  return system(full.c_str()) == 0;
}

ShellResult RunPython(const std::string& script, const std::string& input) {
  TempFolder dir;
  if (dir.Dir().empty()) return ShellResult();
  // RunShell drops the process's stderr, so the script itself sends its errors to stdout.
  const std::string program = "import sys\nsys.stderr = sys.stdout\n" + script;
  dir.Write("check.py", std::vector<uint8_t>(program.begin(), program.end()));
  dir.Write("input.txt", std::vector<uint8_t>(input.begin(), input.end()));
  return RunShell("/usr/bin/python3 " + dir.Path("check.py") + " " + dir.Path("input.txt"));
}

}  // namespace ovtest
