#include "platform/testing/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/trace.h"

namespace t35::test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "t35testXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();  // no test can run without it
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TraceCapture::TraceCapture() : file_(dir_ / "trace.tbl") { set_trace_file_name_new(file_.c_str()); }

std::string TraceCapture::Text() const {
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace t35::test_support
