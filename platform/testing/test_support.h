// Helpers shared by unit and integration tests: a temporary directory removed at the end, and a
// trace file captured for one test. Tests only; each object belongs to one test thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace t35::test_support {

class TempDir {
 public:
  TempDir();  // a fresh, empty directory under the system's temporary directory
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What a program run by a test printed and returned.
struct CommandResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` through the shell, its output captured in files of `dir`.
CommandResult RunCommand(const std::string& command, const TempDir& dir);
std::string ReadFile(const std::filesystem::path& path);

// Points the process's trace at a file of its own; Text() is everything traced since.
class TraceCapture {
 public:
  TraceCapture();
  std::string Text() const;

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace t35::test_support
