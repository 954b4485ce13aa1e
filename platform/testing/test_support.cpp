/*
 * Gives tests a private directory, the output and status of a shell command, and a trace file to
 * read back, with the captured files kept in such a directory.
 */
#include "platform/testing/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/trace.h"

namespace t35::test_support {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "t35testXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();  // no test can run without it
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CommandResult RunCommand(const std::string& command, const TempDir& dir) {
  const std::filesystem::path out = dir / "command.out", err = dir / "command.err";
  const int raw =
      std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  return CommandResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

TraceCapture::TraceCapture() : file_(dir_ / "trace.tbl") { set_trace_file_name_new(file_.c_str()); }

std::string TraceCapture::Text() const { return ReadFile(file_); }

}  // namespace t35::test_support
