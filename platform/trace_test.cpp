/*
 * Exercises line formatting on its own, then the writer on files in a temporary directory, and
 * last the process-wide calls with their directory rule. A fixed time stamp makes the expected
 * text exact. That stamp takes 24 characters and a blank follows, which is why the tests cut lines
 * at 24 or 25 to reach the message.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>


namespace t35 {
namespace {

namespace fs = std::filesystem;

// 2026-12-16T06:40:01.123Z
constexpr FileTime kStamp = kFileTimeUnixEpoch + 1797403201ull * 10'000'000 + 123 * 10'000;

// Binary mode keeps the bytes as written; getline removes just the newline, so a stray carriage
// return would show up in a comparison.
std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each test gets a fresh directory and removes it afterwards, so files and backups of one test
// cannot affect another.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "t35traceXXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the modifiable string.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct LineCase {
  std::string message;
  std::string expected;  // the line after the time stamp and blank
};

class TraceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, IsOneLineWithTheUtcTimeFirst) {
  EXPECT_EQ(FormatTraceLine(kStamp, GetParam().message),
            "2026-12-16T06:40:01.123Z " + GetParam().expected + "\n");
}

// Both kinds of NUL appear here: the embedded one is escaped, while the three trailing ones
// vanish. The backslash case shows that text which already looks like an escape stays
// distinguishable.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLine,
    ::testing::Values(LineCase{"OPC Start", "OPC Start"}, LineCase{"", ""},
                      LineCase{"COM1: BCC error\r\n", "COM1: BCC error\\x0D\\x0A"},
                      LineCase{std::string("a\0b", 3), "a\\x00b"},
                      LineCase{std::string("OPC Start\0\0\0", 12), "OPC Start"},
                      LineCase{"back\\x0A slash", "back\\\\x0A slash"},
                      LineCase{"\t\x7F\xE9\xFF", "\\x09\\x7F\xE9\xFF"},
                      LineCase{
                          std::string(TraceWriter::kMaxMessageBytes + 10, 'x'),
                          std::string(TraceWriter::kMaxMessageBytes, 'x') + " ...(10 bytes cut)"}));

TEST_F(TraceTest, WriterRotatesToOneBackupAndStaysBounded) {
  FakeClock clock(kStamp);
  // A line takes 25 bytes for stamp and blank, 9 or 10 for the message and one for the newline.
  // Eight lines come to at most 288 bytes and a ninth would pass 300, so the file rotates after
  // every eight: 32 to 39 end up in the current file and 24 to 31 in the backup.
  constexpr std::size_t kMax = 300;
  TraceWriter w(clock, kMax);
  const fs::path file = dir_ / "t.tbl";
  ASSERT_TRUE(w.Open(file));
  for (int i = 0; i < 40; ++i) {
    w.Write("message " + std::to_string(i));
    // The clock moves one millisecond after each write, so message 39 is stamped .123 plus 39,
    // that is .162.
    clock.Advance(1);
  }
  EXPECT_LE(fs::file_size(file), kMax);
  EXPECT_LE(fs::file_size(dir_ / "t.tbl.1"), kMax);
  const auto current = Lines(file);
  const auto backup = Lines(dir_ / "t.tbl.1");
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(current.back(), "2026-12-16T06:40:01.162Z message 39");
  // The backup holds the lines just before the current file's first.
  const int first_current = std::stoi(current.front().substr(current.front().rfind(' ') + 1));
  EXPECT_EQ(backup.back().substr(backup.back().rfind(' ') + 1), std::to_string(first_current - 1));

  // A reopened writer counts what the file already holds.
  TraceWriter again(clock, kMax);
  ASSERT_TRUE(again.Open(file));
  // The file already holds 288 bytes and this line needs 38. The limit holds only if Open picked
  // up the existing size and the write rotates first.
  again.Write("after reopen");
  EXPECT_LE(fs::file_size(file), kMax);
  EXPECT_EQ(Lines(file).back().substr(25), "after reopen");
}

// A trace pointed at something other than a regular file is never renamed away when it fills.
TEST_F(TraceTest, WriterNeverRotatesAFifo) {
  const fs::path fifo = dir_ / "collector";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until there is a reader, and a blocking open for reading
  // would wait for a writer. O_NONBLOCK lets one thread do both.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open it
  ASSERT_GE(reader, 0);
  FakeClock clock(kStamp);
  TraceWriter writer(clock, 100);
  ASSERT_TRUE(writer.Open(fifo));
  // Each line is 70 bytes, so the second already passes the limit of 100. The 700 bytes in total
  // fit in the pipe, so the writes do not block although nobody reads yet.
  for (int i = 0; i < 10; ++i) writer.Write("a message long enough to pass the limit soon");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(dir_ / "collector.1"));
  char buf[4096];
  EXPECT_GT(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
}

TEST_F(TraceTest, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 4, kPerThread = 200;
  // The default limit of 1 MiB is far above the 800 lines of at most 84 bytes, so no rotation
  // moves lines out of the file read below.
  TraceWriter w(SystemClock::Instance());
  ASSERT_TRUE(w.Open(dir_ / "c.tbl"));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; w can be a reference because the threads are joined
    // before it goes away.
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kPerThread; ++i) {
        w.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                std::string(40, 'p'));
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z thread \d line \d+ p{40})");
  std::set<std::string> seen;
  for (const auto& l : Lines(dir_ / "c.tbl")) {
    ASSERT_TRUE(std::regex_match(l, shape)) << l;
    // Keeps "thread N line M", which is unique to each write, so a set of 800 entries proves that
    // none went missing.
    seen.insert(l.substr(25, l.find(" p") - 25));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// The process-wide calls: directory from the environment first, then the product's resolver,
// then the current directory.
TEST_F(TraceTest, GlobalCallsUseTheTraceDirectoryRule) {
  ::unsetenv(kTraceDirVariable);
  // A null resolver is an empty std::function, which TraceDirectory skips.
  SetTraceDirectoryResolver(nullptr);
  EXPECT_EQ(TraceDirectory(), ".");
  SetTraceDirectoryResolver([] { return std::string(); });
  EXPECT_EQ(TraceDirectory(), ".");
  const std::string from_setting = (dir_ / "fromsetting").string();
  SetTraceDirectoryResolver([from_setting] { return from_setting; });
  EXPECT_EQ(TraceDirectory(), dir_ / "fromsetting");

  ::setenv(kTraceDirVariable, (dir_ / "fromenv").c_str(), 1);
  // The resolver is still set here, so this shows that the environment wins over it.
  EXPECT_EQ(TraceDirectory(), dir_ / "fromenv");
  set_trace_file_name_new("WCETolvane35.tbl");
  // The rest of the array is zero-filled, and sizeof passes all 80 bytes as the message.
  const char start[80] = "OPC Start";
  save_trace_msg(start, static_cast<int>(sizeof start));  // the whole zero-filled buffer
  save_trace_msg(nullptr, 3);
  save_trace_msg(start, -1);
  TraceF("%s PLC error code=0x%02X 0x%02X", "COM1:", 0x05, 0x0A);
  TraceF("%s", std::string(1000, 'y').c_str());  // longer than the helper's stack buffer
  const auto lines = Lines(dir_ / "fromenv" / "WCETolvane35.tbl");
  // The null text and the negative length add no line, so three of the five calls leave one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(24), " OPC Start");
  EXPECT_EQ(lines[1].substr(24), " COM1: PLC error code=0x05 0x0A");
  EXPECT_EQ(lines[2].substr(25), std::string(1000, 'y'));
  ::unsetenv(kTraceDirVariable);
  // The resolver and the environment belong to the process, so both are cleared for whatever test
  // runs next.
  SetTraceDirectoryResolver(nullptr);
}

}  // namespace
}  // namespace t35
