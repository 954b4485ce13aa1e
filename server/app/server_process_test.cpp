/*
 * Exercises the server process at two levels. The ServerProcessTest cases call RunServerProcess
 * inside the test program with a fake front end, whose behaviour and observations live in a
 * FrontendScript, and compare exit status, captured stderr and the order of events. The
 * ServerProbe cases run a separate executable, where the real path of the program and its death or
 * exit can be observed. Stores and configuration paths are in temporary directories, while the
 * trace directory is shared by the whole program.
 */
#include "server/app/server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/testing/registry_fixture.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "server/app/quit_event.h"
#include "server/app/server_classes.h"
#include "server/app/signal_watcher.h"
#include "server/identity/product_identity.h"
#include "toolkit/da_server.h"

// POSIX leaves this declaration to the program; the spawn test copies the child's environment from
// it.
extern char** environ;

namespace t35 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::TempDir;

// The trace is opened once per process, so every test of this program shares one directory.
class TraceDirectoryEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test, so the variable is in place when the trace is opened.
  void SetUp() override { ::setenv(kTraceDirVariable, dir_.path().c_str(), 1); }
  static fs::path TraceFile() {
    return fs::path(std::getenv(kTraceDirVariable)) / kServerTraceFile;
  }

 private:
  TempDir dir_;
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const ::testing::Environment* const kTraceEnvironment =
    ::testing::AddGlobalTestEnvironment(new TraceDirectoryEnvironment);

// Everything written to stderr while it lives.
class StderrCapture {
 public:
  // Redirects descriptor 2 itself, so output that bypasses the stderr stream is caught as well.
  // The flush sends text already buffered to the old destination, and the duplicate in saved_ is
  // what Restore puts back.
  StderrCapture() : file_(dir_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Restores before reading, so the file is complete and later assertion messages reach the real
  // stderr. Nothing written after this call is captured.
  std::string Text() {
    Restore();
    return ReadFile(file_);
  }

 private:
  void Restore() {
    // -1 means already restored. Text and then the destructor both come here, and the second call
    // must not touch a closed descriptor.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  fs::path file_;
  int saved_ = -1;
};

// What a test's front end does, and what it saw.
struct FrontendScript {
  HResult start_result = S_OK;
  // Runs on a thread of the front end once it serves, like the sessions of clients.
  std::function<void(const ua::ServerConfig&)> clients;

  // Guards the fields below while the process runs, as a client thread may be active. The tests
  // read them without it once RunServerProcess has returned and that thread is joined.
  std::mutex mu;
  std::vector<std::string> events;
  ua::ServerConfig config;
  HResult add_group_at_stop = E_FAIL;  // the engine must still serve when the front end stops

  void Record(std::string event) {
    const std::scoped_lock lock(mu);
    events.push_back(std::move(event));
  }
};

class FakeFrontend final : public ServerFrontend {
 public:
  FakeFrontend(ua::ServerConfig config, DaServer& da, FrontendScript& script)
      : config_(std::move(config)), da_(da), script_(script) {
    const std::scoped_lock lock(script_.mu);
    // A copy that outlives the run, for the tests to inspect. Only its plain values may be used
    // afterwards: session_count_changed still refers to the monitor, a local of the finished
    // Serve.
    script_.config = config_;
  }
  ~FakeFrontend() override { Stop(); }

  HResult Start(std::string* error) override {
    script_.Record("start");
    if (Failed(script_.start_result)) {
      *error = "127.0.0.1:4840: address in use";
      return script_.start_result;
    }
    config_.logger("listening on " + config_.endpoint_url);
    // The thread uses this object and its configuration, so Stop has to join it before either is
    // destroyed.
    if (script_.clients) clients_ = std::thread([this] { script_.clients(config_); });
    return S_OK;
  }
  void Stop() override {
    // Serve calls Stop and the destructor calls it again; the flag keeps "stop" from being
    // recorded twice. It is not atomic, which is enough because both calls come from the thread
    // running the process.
    if (stopped_) return;
    stopped_ = true;
    // Joining first means no session callback can run after Stop returns, as the interface
    // promises.
    if (clients_.joinable()) clients_.join();
    std::shared_ptr<Group> group;
    // Adding a group is a probe that the engine still works at this moment. It is removed again at
    // once, and the result is kept for the test to check.
    const HResult hr = da_.AddGroup(GroupSpec{}, nullptr, &group, nullptr);
    if (group) da_.RemoveGroup(group);
    {
      const std::scoped_lock lock(script_.mu);
      script_.add_group_at_stop = hr;
    }
    // Record locks the same non-recursive mutex, so the scope above must have released it by now.
    script_.Record("stop");
  }

 private:
  ua::ServerConfig config_;
  DaServer& da_;
  FrontendScript& script_;
  std::thread clients_;
  bool stopped_ = false;
};

class ServerProcessTest : public test_support::TempRegistryTest {
 protected:
  ServerProcessOptions Options(std::chrono::milliseconds timeout = 200ms) {
    ServerProcessOptions options;
    options.store = Store();
    options.shutdown_timeout = timeout;
    // The lambda refers to the fixture's script_, so the returned options must not be used beyond
    // the test.
    options.make_frontend = [this](ua::ServerConfig config, DaServer& da, EventServer*) {
      return std::make_unique<FakeFrontend>(std::move(config), da, script_);
    };
    return options;
  }
  std::vector<std::string> Serve(std::vector<std::string> more = {}) {
    // The configuration file does not exist, so each run that gets as far as loading takes the
    // path where the load fails and serving goes on.
    std::vector<std::string> args = {"--config", (dir_ / "missing.mdb").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  FrontendScript script_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ServerProcessTest, QuitsWhenTheLastSessionIsGoneAndStopsTheFrontEndFirst) {
  // Two sessions are held for 600 ms against a time-out of 200 ms. If the locks were ignored, the
  // monitor would quit after about a third of that time; the idle period can begin only when the
  // second -1 brings the count to zero.
  script_.clients = [](const ua::ServerConfig& config) {
    config.session_count_changed(+1);
    config.session_count_changed(+1);
    std::this_thread::sleep_for(600ms);  // held past the time-out: no quit meanwhile
    config.session_count_changed(-1);
    config.session_count_changed(-1);
  };
  StderrCapture err;
  EXPECT_EQ(RunServerProcess(Serve(), Options()), kServerExitOk);
  const std::string text = err.Text();
  // One "stop" although Stop ran twice, and S_OK below shows that the engine was still up when the
  // front end stopped.
  EXPECT_EQ(script_.events, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(script_.add_group_at_stop, S_OK);
  // A configuration that does not load is reported, and the server serves anyway.
  EXPECT_TRUE(Contains(text, "tolvane35: loading " + (dir_ / "missing.mdb").string() + " failed"))
      << text;
  EXPECT_TRUE(Contains(text, "tolvane35: listening on opc.tcp://127.0.0.1:4840\n")) << text;
  EXPECT_TRUE(Contains(text, "tolvane35: stopping (no client)\n")) << text;
  EXPECT_LT(text.find("listening on"), text.find("stopping"));

  const std::string trace = ReadFile(TraceDirectoryEnvironment::TraceFile());
  EXPECT_TRUE(Contains(trace, " OPC Start\n")) << trace;
  EXPECT_FALSE(Contains(trace, "\\x00"));  // the start buffer's padding is not traced
  EXPECT_TRUE(Contains(trace, " listening on opc.tcp://127.0.0.1:4840\n")) << trace;

  const ua::ServerConfig& config = script_.config;
  EXPECT_EQ(config.identity.application_uri, "urn:calvarin:tolvane35");
  EXPECT_EQ(config.limits.max_chunk_size, ua::ServerLimits{}.max_chunk_size);
}

TEST_F(ServerProcessTest, ServiceKeepsServingWithoutClientsUntilSigterm) {
  RegistryStore store = Store();
  // Stored before the run, so the value must travel through the settings reader into the limits
  // handed to the front end.
  ASSERT_EQ(store.Set(std::string(kOpcUaKey), u"MaxSessions", RegValue::Dword(3)), S_OK);
  script_.clients = [](const ua::ServerConfig& config) {
    // One session comes and goes, which without --service would leave the monitor free to quit
    // after 100 ms. The thread then waits 1 s, ten such time-outs, so a wrong idle quit would show
    // as "no client" instead of SIGTERM.
    config.session_count_changed(+1);
    config.session_count_changed(-1);
    std::this_thread::sleep_for(1s);  // many idle time-outs
    ::kill(::getpid(), SIGTERM);
  };
  StderrCapture err;
  EXPECT_EQ(
      RunServerProcess(Serve({"--service", "--endpoint", "opc.tcp://127.0.0.1:0"}), Options(100ms)),
      kServerExitOk);
  const std::string text = err.Text();
  EXPECT_TRUE(Contains(text, "tolvane35: stopping (SIGTERM)\n")) << text;
  EXPECT_EQ(script_.events, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(script_.config.endpoint_url, "opc.tcp://127.0.0.1:0");
  EXPECT_EQ(script_.config.limits.max_sessions, 3u);
}

TEST_F(ServerProcessTest, FrontEndThatCannotStartEndsTheProcessWithStatus1) {
  // The fake returns this from Start, and both the code and its error text must appear in the
  // message.
  script_.start_result = E_FAIL;
  StderrCapture err;
  EXPECT_EQ(RunServerProcess(Serve(), Options()), kServerExitFailed);
  EXPECT_TRUE(Contains(err.Text(),
                       "tolvane35: the OPC UA server did not start (E_FAIL 0x80004005): "
                       "127.0.0.1:4840: address in use\n"));
}

TEST_F(ServerProcessTest, RegistrationSwitchesWriteAndRemoveTheClasses) {
  const std::string local_server =
      "HKEY_CLASSES_ROOT\\CLSID\\" + std::string(kDaServerClsid) + "\\LocalServer32";
  ServerProcessOptions options = Options();
  options.module_path = "/srv/bin/renamed-server";
  // The switch is found after another argument, with a slash and in lower case.
  EXPECT_EQ(RunServerProcess({"-Embedding", "/regserver"}, options), kServerExitOk);
  RegValue v;
  ASSERT_EQ(Store().Get(local_server, u"", &v), S_OK);
  EXPECT_EQ(StoredText(v), u"/srv/bin/renamed-server");
  EXPECT_TRUE(script_.events.empty());  // registering serves nothing

  // With both switches given, the removal is what takes effect here.
  EXPECT_EQ(RunServerProcess({"-UNREGSERVER", "-RegServer"}, options), kServerExitOk);
  EXPECT_FALSE(Store().KeyExists("HKEY_CLASSES_ROOT\\CLSID\\" + std::string(kDaServerClsid)));
}

TEST_F(ServerProcessTest, FailuresAndUsageSetTheExitStatus) {
  // The broken third line makes the first two runs fail at the store, one while registering and
  // one before any front end is made. The last run fails in the parser, before Register or Serve
  // is reached.
  std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n[A]\nbroken\n";
  {
    StderrCapture err;
    EXPECT_EQ(RunServerProcess({"-RegServer"}, Options()), kServerExitFailed);
    const std::string text = err.Text();
    EXPECT_TRUE(Contains(text, "tolvane35: registration failed (E_FAIL 0x80004005): ")) << text;
    EXPECT_TRUE(Contains(text, "registry.reg:3: ")) << text;
  }
  {
    StderrCapture err;
    EXPECT_EQ(RunServerProcess(Serve(), Options()), kServerExitFailed);
    EXPECT_TRUE(Contains(err.Text(), "tolvane35: the registry store cannot be read: "));
    EXPECT_TRUE(script_.events.empty());
  }
  {
    StderrCapture err;
    EXPECT_EQ(RunServerProcess({"--verbose"}, Options()), kServerExitUsage);
    const std::string text = err.Text();
    EXPECT_TRUE(Contains(text, "tolvane35: unknown option --verbose\nusage: tolvane35 ")) << text;
  }
}

TEST(SignalWatcher, SigtermPostsTheQuit) {
  BlockQuitSignals();  // before the watcher's thread, as the process does
  QuitEvent quit;
  SignalWatcher watcher(QuitSignals(), [&quit](int signal) {
    quit.Post(QuitRequest{QuitRequest::Reason::kSignal, signal});
  });
  ASSERT_EQ(watcher.Start(), S_OK);
  // A second Start reports S_FALSE and leaves the running watcher in place, which the signal below
  // still reaches.
  EXPECT_EQ(watcher.Start(), S_FALSE);
  EXPECT_FALSE(quit.posted().has_value());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  const QuitRequest request = quit.Wait();
  EXPECT_EQ(request.reason, QuitRequest::Reason::kSignal);
  EXPECT_EQ(request.Describe(), "SIGTERM");
  quit.Post(QuitRequest{QuitRequest::Reason::kIdle, 0});  // a later post does not change it
  EXPECT_EQ(quit.Wait().Describe(), "SIGTERM");
  watcher.Stop();
}

// The server program's shell with a front end that only says it listens (server_probe_main.cpp).
class ServerProbe : public ::testing::Test {
 protected:
  fs::path Probe() const { return T35_SERVER_PROBE; }
  // A shell assignment placed before the command, so only the child sees this store. The quotes
  // keep a path with spaces in one piece.
  std::string Env() const {
    return "TOLVANE35_REGISTRY='" + (dir_ / "registry.reg").string() + "' ";
  }
  TempDir dir_;
};

TEST_F(ServerProbe, LocalServerIsTheRealPathWhateverTheProgramIsCalled) {
  // The link's name has spaces and differs from the program's. The probe sets no module path, so
  // registration falls back to the executable's own path, which must come out as the link's
  // target.
  const fs::path link = dir_ / "some other name";
  fs::create_symlink(Probe(), link);
  const test_support::CommandResult r =
      test_support::RunCommand(Env() + "'" + link.string() + "' -RegServer", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  RegValue v;
  const RegistryStore store(dir_ / "registry.reg");
  for (const ServerClass& c : kServerClasses) {
    ASSERT_EQ(
        store.Get("HKEY_CLASSES_ROOT\\CLSID\\" + std::string(c.clsid) + "\\LocalServer32", u"", &v),
        S_OK);
    EXPECT_EQ(Utf16ToUtf8(*StoredText(v)), fs::canonical(Probe()).string());
  }
  // This key keeps its fixed name even though the program was started under another one.
  ASSERT_EQ(store.Get("HKEY_CLASSES_ROOT\\AppID\\Tolvane35.EXE", u"AppID", &v), S_OK);
}

TEST_F(ServerProbe, SigtermEndsTheServerCleanly) {
  const fs::path err = dir_ / "stderr";
  // Spawned directly because the test needs the process id while the server is still running. The
  // file action sends the child's stderr to a file that the parent can poll.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string registry = "TOLVANE35_REGISTRY=" + (dir_ / "registry.reg").string();
  const std::string probe = Probe().string(), config = (dir_ / "none.mdb").string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops an inherited setting of the same variable, so the child finds just the one added
    // below. The comparison includes the equals sign, 19 characters in all, so a variable whose
    // longer name merely begins the same way is kept.
    if (std::string_view(*e).substr(0, registry.find('=') + 1) !=
        registry.substr(0, registry.find('=') + 1)) {
      env.push_back(*e);
    }
  }
  // The array holds pointers into local strings, which must stay alive and unchanged until
  // posix_spawn returns. The null entry after it marks the end.
  env.push_back(const_cast<char*>(registry.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>("--config"),
                  const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Waiting for the message ensures the signal arrives at a server that is already up. The
  // deadline only bounds the wait; the assertion after the loop decides whether the message came.
  while (!Contains(ReadFile(err), "listening on ") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(Contains(ReadFile(err), "listening on opc.tcp://127.0.0.1:4840\n")) << ReadFile(err);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by the signal's default action would fail here, so this tells an orderly exit
  // from a mere death by SIGTERM.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Contains(ReadFile(err), "tolvane35: stopping (SIGTERM)\n")) << ReadFile(err);
}

}  // namespace
}  // namespace t35
