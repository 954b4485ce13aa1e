// Runs the built tolvane35ctl snp against the built plcsim, driven through its control stdin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using CtlRun = t35::test_support::CommandResult;

// One plcsim process with --control: the slave path it prints, and a command channel.
class Plcsim {
 public:
  // Starts the child with its stdin and stdout on two pipes, then blocks until it prints its first
  // line, the port path. If a pipe, the fork or the exec fails, path() stays empty, which the
  // fixture checks.
  explicit Plcsim(const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    // In the child, the parent's pipe ends must be closed: while it held the write end of its own
    // stdin, it would never see end of file there. If exec fails, _exit leaves without running the
    // test program's exit handlers.
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      // execv takes non-const pointers and a null entry at the end, hence the casts; the strings
      // in args outlive the call.
      std::vector<char*> argv{const_cast<char*>(T35_PLCSIM), const_cast<char*>("--control")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(T35_PLCSIM, argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    path_ = Line();
  }
  // The order matters: quit and the closed stdin tell the child to end, and waitpid comes last
  // because it blocks until the child has gone. The checks cover a constructor that gave up early.
  ~Plcsim() {
    if (in_) {
      std::fputs("quit\n", in_);
      std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& path() const { return path_; }
  // One command, one answer line. Without the flush the command would stay in the stdio buffer and
  // Line() would wait for an answer to something never sent.
  std::string Command(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    return Line();
  }

 private:
  // Blocks for the next line and returns it without its newline. End of file gives an empty
  // string, and a line of more than 511 characters would arrive in pieces.
  std::string Line() {
    char buf[512];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Stays -1 when no child was started, so that the destructor does not wait for one.
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::string path_;
};

// The parameter picks the protocol: false for SNP, true for SNP-X. It sets both the simulator's
// mode and the --snpx option, which must agree.
class CtlSnp : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A fresh simulator for each test, so memory written by one test is not seen by the next. The
    // preset registers and bits are what the read test expects.
    sim_ = std::make_unique<Plcsim>(
        std::vector<std::string>{"--plc", std::string("PLC1:") + (snpx() ? "snpx" : "snp"), "--set",
                                 "%R1=1,2,65535", "--set", "%M3=1", "--set", "%M10=1"});
    ASSERT_FALSE(sim_->path().empty()) << "plcsim did not start";
  }
  void TearDown() override { sim_.reset(); }
  bool snpx() const { return GetParam(); }

  // Trace output is directed into the temporary directory. The arguments come last as shell text,
  // so a test quotes its own values.
  CtlRun Ctl(const std::string& verb, const std::string& args) {
    return t35::test_support::RunCommand("TOLVANE35_TRACE_DIR='" + dir_.path().string() +
                                             "' '" T35_CTL "' snp " + verb + " --port '" +
                                             sim_->path() + "' --baud 19200 --id PLC1 " +
                                             (snpx() ? "--snpx " : "") + args,
                                         dir_);
  }

  t35::test_support::TempDir dir_;
  std::unique_ptr<Plcsim> sim_;
};

TEST_P(CtlSnp, ReadsWordsAndBits) {
  struct Case {
    const char* args;
    const char* json;
  };
  // The type decides how the same words read. 65535 is -1 as INT; a DINT takes the low word first,
  // so %R1 and %R2 give 1 + 2 * 65536 = 131073. Ten bits from %M2 reach %M11, with %M3 at index 1
  // and %M10 at index 8.
  const Case cases[] = {
      {"%R1 3 --json", R"({"address": "%R1", "type": "INT", "values": [1, 2, -1]})"},
      {"%R3 --type UINT --json", R"({"address": "%R3", "type": "UINT", "values": [65535]})"},
      {"%R1 --type DINT --json", R"({"address": "%R1", "type": "DINT", "values": [131073]})"},
      {"%M2 10 --json",
       R"({"address": "%M2", "type": "BOOL", "values": [false, true, false, false, false, false, false, false, true, false]})"},
  };
  for (const auto& c : cases) {
    const CtlRun r = Ctl("read", c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.json) + "\n") << c.args;
  }
  const CtlRun plain = Ctl("read", "%R1 2");
  EXPECT_EQ(plain.out, "%R1 INT: 1 2\n");
}

TEST_P(CtlSnp, WritesReachThePlc) {
  struct Case {
    const char* args;
    const char* json;
    // Asked of the simulator directly, so a mistake shared by the program's write and read cannot
    // hide.
    std::vector<std::pair<std::string, std::string>> memory;  // plcsim "get" answers
  };
  // Low word first: 70000 is 1 * 65536 + 4464, and -2 is 65534 then 65535. The REAL 1.5 is
  // 0x3FC00000, so its words are 0 and 0x3FC0, or 16320. In a STRING the first character takes the
  // high byte, and an odd last one is followed by a zero byte.
  const Case cases[] = {
      {"%R20 7 --json", R"({"address": "%R20", "type": "INT", "values": [7]})", {{"%R20", "7"}}},
      {"%R30 -2 70000 --type DINT --json",
       R"({"address": "%R30", "type": "DINT", "values": [-2, 70000]})",
       {{"%R30", "65534"}, {"%R31", "65535"}, {"%R32", "4464"}, {"%R33", "1"}}},
      {"%AQ1 1.5 --type REAL --json",
       R"({"address": "%AQ1", "type": "REAL", "values": [1.5]})",
       {{"%AQ1", "0"}, {"%AQ2", "16320"}}},
      {"%Q9 1 0 1 --json",
       R"({"address": "%Q9", "type": "BOOL", "values": [true, false, true]})",
       {{"%Q9", "1"}, {"%Q10", "0"}, {"%Q11", "1"}}},
      {"%R40 ABC --type STRING --json",
       R"({"address": "%R40", "type": "STRING", "values": ["ABC"]})",
       {{"%R40", std::to_string(('A' << 8) | 'B')}, {"%R41", std::to_string('C' << 8)}}},
  };
  for (const auto& c : cases) {
    const CtlRun r = Ctl("write", c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.json) + "\n") << c.args;
    for (const auto& [ref, value] : c.memory) {
      EXPECT_EQ(sim_->Command("get " + ref), value) << c.args << " " << ref;
    }
  }
  // For a STRING the count is in characters, not registers: 3 characters from two registers.
  const CtlRun back = Ctl("read", "%R40 3 --type STRING --json");
  EXPECT_EQ(back.out, R"({"address": "%R40", "type": "STRING", "values": ["ABC"]})"
                      "\n");
}

// A STRING carries 8-bit characters: what the PLC got is printed, with a warning.
TEST_P(CtlSnp, StringBeyondLatin1IsShownAsSentWithAWarning) {
  const CtlRun r = Ctl("write", "%R50 'A\u03a9B' --type STRING --json");  // A, Greek Omega, B
  ASSERT_EQ(r.status, 0) << r.err;
  // The omega, U+03A9, does not fit into 8 bits and goes out as 0xFF, so the output shows U+00FF
  // in its place. B still lands in the next register.
  EXPECT_EQ(r.out, "{\"address\": \"%R50\", \"type\": \"STRING\", \"values\": [\"A\u00ffB\"]}\n");
  EXPECT_NE(r.err.find("warning: characters above U+00FF"), std::string::npos) << r.err;
  EXPECT_EQ(sim_->Command("get %R50"), std::to_string(('A' << 8) | 0xFF));
  EXPECT_EQ(sim_->Command("get %R51"), std::to_string('B' << 8));
}

TEST_P(CtlSnp, FailedExchangesSayWhyAndNameThePort) {
  struct Case {
    const char* fault;
    const char* says;
  };
  // The expected text depends on the protocol, so the table is built with the parameter at hand.
  // The newline after some texts ensures that nothing follows them.
  const Case cases[] = {
      {"bcc", "BCC error"},
      // An SNP refusal shows the status bytes its negative reply holds.
      {"plc-error=5,0", snpx() ? "PLC error code=0x05 0x00\n" : "NAK, PLC error code=0x05 0x00\n"},
      {"nak", snpx() ? "unknown reply\n" : "NAK\n"},
      {"silence", "timeout"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim_->Command(std::string("fault ") + c.fault), "ok");
    const CtlRun r = Ctl("read", "%R1");
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_NE(r.err.find(sim_->path() + ": " + c.says), std::string::npos)
        << c.fault << ": " << r.err;
    // The fault is taken back before the next case, and the read after the loop proves that the
    // link works again.
    ASSERT_EQ(sim_->Command("clear"), "ok");
  }
  const CtlRun ok = Ctl("read", "%R1");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// More elements than one block carries (124 registers, what every PLC model takes) go as the
// server sends them, block by block; a silent PLC is asked once, not once per block.
TEST_P(CtlSnp, SpansSeveralBlocksAndStopsAtTheFirstFailure) {
  // 130 registers need two blocks, 124 and 6. They run from %R200 to %R329, since 200 + 130 - 1 =
  // 329.
  constexpr int kCount = 130;
  std::string values;
  // Starts with a blank and separates by blanks, so the same string serves as command arguments
  // and as the expected output.
  for (int i = 1; i <= kCount; ++i) values.append(" ").append(std::to_string(i));
  const std::string printed = std::string("%R200 INT:").append(values).append("\n");
  const std::string read_all = std::string("%R200 ").append(std::to_string(kCount));
  const CtlRun w = Ctl("write", std::string("%R200").append(values));
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, printed);
  EXPECT_EQ(sim_->Command("get %R200"), "1");
  EXPECT_EQ(sim_->Command("get %R329"), std::to_string(kCount));
  const CtlRun r = Ctl("read", read_all);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, printed);

  ASSERT_EQ(sim_->Command("fault silence"), "ok");
  const CtlRun silent = Ctl("read", read_all);
  EXPECT_EQ(silent.status, 1);
  EXPECT_NE(silent.err.find(sim_->path() + ": timeout"), std::string::npos) << silent.err;
  const std::string counters = sim_->Command("counters");
  // The blanks around the counter keep a value such as 10 from matching. A second request after
  // the timeout would have raised it above 1.
  EXPECT_NE(counters.find(" faults_applied=1 "), std::string::npos) << counters;
}

INSTANTIATE_TEST_SUITE_P(Dialects, CtlSnp, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "SnpX" : "Snp"; });

// Status 2 means the arguments were refused. An attempt to open /dev/null as a port ends with 1
// instead, so the two cannot be confused.
TEST(CtlSnpUsage, RefusesBeforeTouchingAPort) {
  const std::string base = std::string("'") + T35_CTL + "' snp ";
  const char* bad[] = {
      "read --baud 9600 --id X %R1",                   // no port
      "read --port /dev/null --baud 9600 --id X %X1",  // bad address
      "read --port /dev/null --baud 9600 --id X %M1 --type INT",
      "write --port /dev/null --baud 9600 --id X %R1 70000",
      "write --port /dev/null --baud 9600 --id X %R1",
  };
  for (const char* args : bad) {
    const int raw = std::system((base + args + " >/dev/null 2>&1").c_str());
    // system() returns a wait status, not the exit code. A shell that did not exit normally
    // becomes -1, which fails the comparison.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << args;
  }
}

// Arguments that would reach a PLC as something else than the user meant are refused first.
TEST(CtlSnpUsage, RefusesWhatWouldReachThePlcAltered) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      // The wire carries 8 characters: PUMPHOUSE_B would write to PUMPHOUSE.
      {"write --id PUMPHOUSE_B %R1 5", "--id PUMPHOUSE_B is 11 characters long"},
      {"write --id PLC1 %R5 1,2,3", "'1,2,3': a number takes no comma"},
      {"write --id PLC1 %R5 --type REAL 1,5", "'1,5': a number takes no comma"},
  };
  t35::test_support::TempDir dir;
  for (const auto& c : cases) {
    const CtlRun r = t35::test_support::RunCommand(
        std::string("'") + T35_CTL + "' snp " + c.args + " --port /dev/null --baud 9600", dir);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  // The longest name that is taken, exactly 8 characters: it passes the argument check and fails
  // later, at the port.
  const CtlRun eight = t35::test_support::RunCommand(
      std::string("'") + T35_CTL + "' snp write --port /dev/null --baud 9600 --id PUMPHOUS %R1 5",
      dir);
  EXPECT_EQ(eight.status, 1) << eight.err;  // taken: /dev/null is no serial line
}

// A COMn: name maps through the registry store; a store that does not parse is reported with
// its file and line instead of opening the default device.
TEST(CtlSnpPorts, BrokenStoreNamesFileAndLine) {
  t35::test_support::TempDir dir;
  const fs::path store = dir / "registry.reg";
  std::FILE* f = std::fopen(store.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
      "\"X\"=dword:nonsense\n",
      f);
  // Closing writes out the buffered text; it has to happen before the program reads the store.
  std::fclose(f);
  const CtlRun r =
      t35::test_support::RunCommand("TOLVANE35_REGISTRY='" + store.string() + "' '" + T35_CTL +
                                        "' snp read --port COM1: --baud 9600 --id PLC1 %R1",
                                    dir);
  EXPECT_EQ(r.status, 1);
  // The doubled colon is right: the first belongs to the port name COM1:, the second separates it
  // from the message.
  EXPECT_NE(r.err.find("tolvane35ctl snp: COM1:: open error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(store.string() + ":4:"), std::string::npos) << r.err;
}

}  // namespace
