// OPC UA load on the real server process: the `tolvane35` program started on a configuration of
// simulated items written for the run, driven by the product's own OPC UA client (UaClient) over
// TCP on 127.0.0.1.
// Figures, from the server process's own CPU time (utime + stime of /proc/<pid>/stat, deltas
// around each phase) and resident memory (VmRSS of /proc/<pid>/status):
//   reads          Read of --read-items nodes per request from the cache (MaxAge 60 s after one
//                  warm-up read), back to back: values/s and server CPU per value; then
//                  single-node Reads back to back: requests/s and server CPU per request,
//                  beside the floor of a request on this machine (request_floor.h);
//   subscriptions  --monitor-items items whose values change at every sample (a random signal),
//                  one subscription at 100 ms, created in --batches CreateMonitoredItems calls
//                  (each call's time), then --publish-seconds of publishing with several Publish
//                  requests outstanding: notifications/s and server CPU per notification;
//   memory         VmRSS of a server with --memory-items items (constant memory signals)
//                  against one with a single item, per configured item, and the growth when one
//                  client monitors all of them, per monitored item; and the server's CPU while
//                  those items are sampled at 100 ms without ever changing.
// Usage: bench_ua_load [--server PATH] [--read-items N] [--read-seconds S] [--monitor-items N]
//                      [--batches N] [--publish-seconds S] [--memory-items N]
//                      [--settle-seconds S] [--smoke] [--verbose]
// --settle-seconds is how long the server is left alone before each VmRSS is taken (and over
// which the CPU of the unchanging items is measured).
// --smoke runs every phase with tiny sizes (a check that the benchmark still works, not a
// figure). Exit 0 when every phase ran, 1 on the first failure (its reason on stderr), 2 for a
// bad command line.
// Threads: the main thread drives everything; one thread per server drains its stderr.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/request_floor.h"
#include "frontend/opcua/ua_client.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_structures.h"
#include "server/snp/memory_model.h"

extern char** environ;

namespace t35::load {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Options ----

struct Options {
  std::string server = T35_TOLVANE35_PATH;
  int read_items = 1000;
  double read_seconds = 3;
  int monitor_items = 10000;
  int batches = 10;
  double publish_seconds = 10;
  int memory_items = 100000;
  int publish_requests = 5;      // Publish requests kept outstanding
  double settle_seconds = 1;     // before a VmRSS is taken
  double warm_up_seconds = 1.5;  // of publishing before the notifications are counted
  bool verbose = false;
};

constexpr const char* kUsage =
    "usage: bench_ua_load [--server PATH] [--read-items N] [--read-seconds S]\n"
    "                     [--monitor-items N] [--batches N] [--publish-seconds S]\n"
    "                     [--memory-items N] [--settle-seconds S] [--smoke] [--verbose]\n";

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      o->read_items = 50;
      o->read_seconds = 0.5;
      o->monitor_items = 200;
      o->batches = 2;
      o->publish_seconds = 1;
      o->memory_items = 1000;
      o->settle_seconds = 0.2;
      o->warm_up_seconds = 0.3;
      continue;
    }
    if (arg == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    const bool numeric = end != value && *end == '\0' && number > 0;
    if (arg == "--server") {
      o->server = value;
    } else if (!numeric) {
      return false;
    } else if (arg == "--read-items") {
      o->read_items = static_cast<int>(number);
    } else if (arg == "--read-seconds") {
      o->read_seconds = number;
    } else if (arg == "--monitor-items") {
      o->monitor_items = static_cast<int>(number);
    } else if (arg == "--batches") {
      o->batches = static_cast<int>(number);
    } else if (arg == "--publish-seconds") {
      o->publish_seconds = number;
    } else if (arg == "--memory-items") {
      o->memory_items = static_cast<int>(number);
    } else if (arg == "--settle-seconds") {
      o->settle_seconds = number;
    } else {
      return false;
    }
  }
  return o->read_items >= 1 && o->monitor_items >= o->batches && o->batches >= 1 &&
         o->memory_items >= 1;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- The plant: simulated items on simulated ports, written for the run ----

// What the items read.
enum class ItemSignal {
  kRandom,  // a new random value at every read: every sample is a change
  kMemory,  // the memory signal: constant until written
};

// Row 1 of the SimulationSignals table: random values 0 .. 1000.
constexpr int kRandomSignalId = 1;
constexpr int kRandomSignalKind = 2;
// Plant shape: items per folder, folders per device, devices per port.
constexpr int kItemsPerFolder = 100;
constexpr int kFoldersPerDevice = 10;
constexpr int kDevicesPerPort = 10;
constexpr int kItemsPerDevice = kItemsPerFolder * kFoldersPerDevice;
// The PLC model of every device (its memory holds the REAL registers given below).
constexpr int kModelCode = 1;

std::string Numbered(const char* prefix, int width, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*d", prefix, width, n);
  return text;
}

std::string PortName(int port) { return Numbered("Line", 2, port); }
std::string DeviceName(int device) { return Numbered("PLC", 3, device); }
std::string FolderName(int folder) { return Numbered("Folder", 4, folder); }
std::string ItemName(int item) { return Numbered("Item", 6, item); }

int Ceil(int n, int d) { return (n + d - 1) / d; }

// The item ID (NodeId text in namespace 1) of item `i`, 0-based, in the plant's layout.
std::string ItemId(int i) {
  const int folder = i / kItemsPerFolder + 1;
  const int device = (folder - 1) / kFoldersPerDevice + 1;
  const int port = (device - 1) / kDevicesPerPort + 1;
  std::string id = PortName(port);
  id += '.';
  id += DeviceName(device);
  id += '.';
  id += FolderName(folder);
  id += '.';
  id += ItemName(i + 1);
  return id;
}

// Writes a plant of `items` simulated REAL items on %R, every port, device and folder marked
// simulated, so that no serial line is opened. Streamed: no copy of the text stays in memory.
bool WritePlant(const fs::path& file, int items, ItemSignal signal) {
  std::ofstream out(file);
  const int folders = Ceil(items, kItemsPerFolder);
  const int devices = Ceil(folders, kFoldersPerDevice);
  const int ports = Ceil(devices, kDevicesPerPort);
  out << "#CONVERSIONS\nh\n#SIMULATIONSIGNALS\nh\n"
      << kRandomSignalId << ",0,\"Random\",0," << kRandomSignalKind << ",0,1000,1,0,0.5,3\n";
  for (const char* s : {"DIGITALALARMDEFINITIONS", "LIMITALARMDEFINITIONS", "DEVICEPARAMETERS",
                        "TEMPLATE1FOLDERSROOT", "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT",
                        "TEMPLATE1DATAITEMS", "TEMPLATE2FOLDERSROOT", "TEMPLATE2FOLDERS",
                        "TEMPLATE2DATAITEMSROOT", "TEMPLATE2DATAITEMS"}) {
    out << '#' << s << "\nh\n";
  }
  out << "#PORTS\nh\n";
  for (int p = 1; p <= ports; ++p) {
    out << p << ",0,\"" << PortName(p) << "\",0,1,0,\"COM" << p << "\",19200,8,0,0,0,1,0,0\n";
  }
  out << "#DEVICES\nh\n";
  for (int d = 1; d <= devices; ++d) {
    out << d << ',' << (d - 1) / kDevicesPerPort + 1 << ",\"" << DeviceName(d) << "\",0,1,0,"
        << kModelCode << ",0,1000,1000,3,10000,16,8,0,0,0,0,0,\"" << Numbered("P", 3, d) << "\"\n";
  }
  out << "#FOLDERS\nh\n";
  for (int f = 1; f <= folders; ++f) {
    out << f << ',' << (f - 1) / kFoldersPerDevice + 1 << ",0,\"" << FolderName(f)
        << "\",0,1,0,0,0,0,0\n";
  }
  out << "#DATAITEMSROOT\nh\n#DATAITEMS\nh\n";
  const int signal_id = signal == ItemSignal::kRandom ? kRandomSignalId : 0;
  for (int i = 0; i < items; ++i) {
    // A REAL takes two registers: %R1, %R3, ... within its device.
    const int address = 2 * (i % kItemsPerDevice) + 1;
    out << i + 1 << ',' << i / kItemsPerFolder + 1 << ",\"" << ItemName(i + 1) << "\",0,0,1,"
        << signal_id << ",0,0,0,0,\"\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\","
        << kMemR << ',' << address << ",0,0,0," << kTypeReal << ",0,0,\"\",0,0,0\n";
  }
  out.close();
  return static_cast<bool>(out);
}

// ---- The server process ----

struct ProcessSample {
  double cpu_seconds = 0;  // utime + stime
  std::size_t rss_bytes = 0;
};

// The process's CPU time and VmRSS now; nullopt when its /proc entries cannot be read.
std::optional<ProcessSample> SampleProcess(pid_t pid) {
  ProcessSample sample;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(stat_file, stat);
  // The command name may hold blanks and parentheses: fields are counted after its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
  constexpr int kUtimeIndex = 14 - 3;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 0; index <= kUtimeIndex + 1 && fields >> field; ++index) {
    if (index == kUtimeIndex) utime = std::stoull(field);
    if (index == kUtimeIndex + 1) stime = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  sample.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      sample.rss_bytes = kib * 1024;
      return sample;
    }
    status.ignore(1 << 16, '\n');
  }
  return std::nullopt;
}

// One `tolvane35 --service` on a configuration, with a registry store and a trace directory of
// its own, listening on a port the system picks. Its stderr is drained by a thread of its own,
// which keeps the last lines for a failure's report.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(); }

  // Starts the server and waits until it listens (the configuration is loaded by then).
  // False with `error` set when it cannot be started, or ends or stays silent before listening.
  bool Start(const std::string& binary, const fs::path& dir, const fs::path& config, bool verbose,
             std::string* error) {
    const fs::path registry = dir / "registry.reg";
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\n";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("TOLVANE35_REGISTRY=") || entry.starts_with("TOLVANE35_TRACE_DIR=")) {
        continue;
      }
      env_text.emplace_back(entry);
    }
    env_text.push_back("TOLVANE35_REGISTRY=" + registry.string());
    env_text.push_back("TOLVANE35_TRACE_DIR=" + dir.string());
    std::vector<std::string> arg_text = {
        binary, "--config", config.string(), "--endpoint", "opc.tcp://127.0.0.1:0", "--service"};
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      *error = "pipe: " + std::string(std::strerror(errno));
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
      close(pipe_fds[0]);
      pid_ = -1;
      *error = "cannot start " + binary + ": " + std::strerror(spawned);
      return false;
    }
    drain_ = std::thread([this, fd = pipe_fds[0], verbose] { Drain(fd, verbose); });

    // Loading 100,000 items takes seconds; a sanitizer build takes much longer.
    constexpr auto kListenTimeout = std::chrono::seconds(120);
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kListenTimeout, [this] { return !url_.empty() || ended_; }) ||
        url_.empty()) {
      *error = "the server did not listen; its last lines:\n" + TailLocked();
      return false;
    }
    return true;
  }

  // SIGTERM, then SIGKILL if it has not ended within 20 s. Idempotent.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
  }

  pid_t pid() const { return pid_; }
  std::string url() const {
    std::scoped_lock lock(mu_);
    return url_;
  }
  std::string Tail() const {
    std::scoped_lock lock(mu_);
    return TailLocked();
  }

 private:
  void Drain(int fd, bool verbose) {
    static constexpr std::string_view kListening = "listening on ";
    constexpr std::size_t kTailLines = 20;
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        if (verbose) std::fprintf(stderr, "%s\n", line.c_str());
        std::scoped_lock lock(mu_);
        const std::size_t at = line.find(kListening);
        if (url_.empty() && at != std::string::npos) {
          url_ = line.substr(at + kListening.size());
          cv_.notify_all();
        }
        tail_.push_back(std::move(line));
        if (tail_.size() > kTailLines) tail_.pop_front();
      }
    }
    close(fd);
    std::scoped_lock lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  std::string TailLocked() const {
    std::string text;
    for (const std::string& line : tail_) {
      text += "  ";
      text += line;
      text += '\n';
    }
    return text;
  }

  pid_t pid_ = -1;
  std::thread drain_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string url_;               // guarded by mu_
  std::deque<std::string> tail_;  // guarded by mu_
  bool ended_ = false;            // guarded by mu_
};

// ---- The client: the product's own UaClient, one secure channel (None) and one session ----

// How long the client waits for the server: a connection step, an answer, a Publish response.
constexpr std::chrono::seconds kClientTimeout{60};

std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// What a failed client call reports: its status, and what the client says failed when it does.
std::string Failure(const ua::UaClient& client, ua::StatusCode status) {
  std::string text = "status ";
  text += Hex(status);
  if (!client.error().empty()) {
    text += " (";
    text += client.error();
    text += ')';
  }
  return text;
}

// Connects to `url` and activates a session. False with `error` set when that fails.
bool Open(ua::UaClient& client, const std::string& url, std::string* error) {
  const ua::StatusCode s = client.Connect(url, kClientTimeout, "bench_ua_load");
  if (s != ua::kGood) *error = Failure(client, s);
  return s == ua::kGood;
}

// Sends `request` and waits for its response; answers to other requests (Publish responses)
// stay with the client for a later Receive. False with `error` set on a ServiceFault, a bad
// service result or a broken connection.
template <typename Request, typename Response>
bool Call(ua::UaClient& client, const Request& request, Response* response, std::string* error) {
  const ua::StatusCode s = client.Call(request, response);
  if (s != ua::kGood) *error = Failure(client, s);
  return s == ua::kGood;
}

// ---- Subscriptions ----

struct PublishCounts {
  std::uint64_t notifications = 0;  // MonitoredItemNotifications received
  std::uint64_t messages = 0;       // NotificationMessages with data
  std::uint64_t keep_alives = 0;
};

// Keeps `outstanding` Publish requests at the server, acknowledging every message received.
class Publisher {
 public:
  Publisher(ua::UaClient& client, int outstanding) : client_(client), outstanding_(outstanding) {}

  // Sends Publish requests until `outstanding` are at the server.
  bool Fill(std::string* error) {
    while (in_flight_ < outstanding_) {
      ua::PublishRequest request;
      request.subscription_acknowledgements = std::move(acks_);
      acks_.clear();
      std::uint32_t handle = 0;
      const ua::StatusCode s = client_.Send(request, &handle);
      if (s != ua::kGood) {
        *error = Failure(client_, s);
        return false;
      }
      ++in_flight_;
    }
    return true;
  }

  // Takes responses for `seconds`, or until `enough` notifications are counted when it is not
  // 0, counting what they carry and sending a new Publish request for each. False with `error`
  // set on a failed Publish or a broken connection.
  bool Run(double seconds, PublishCounts* counts, std::string* error, std::uint64_t enough = 0) {
    const auto start = Clock::now();
    while (Seconds(start) < seconds && (enough == 0 || counts->notifications < enough)) {
      if (!Fill(error)) return false;
      ua::ClientResponse answer;
      ua::StatusCode s = client_.Receive(kClientTimeout, &answer);
      if (s != ua::kGood) {
        *error = "no Publish response: ";
        *error += Failure(client_, s);
        return false;
      }
      ua::PublishResponse response;
      s = ua::UaClient::Decode(answer, &response);
      if (s != ua::kGood) {
        *error = "Publish failed: ";
        *error += Hex(s);
        return false;
      }
      --in_flight_;
      const ua::NotificationMessage& message = response.notification_message;
      if (message.notification_data.empty()) {
        ++counts->keep_alives;
        continue;
      }
      ++counts->messages;
      acks_.push_back({response.subscription_id, message.sequence_number});
      for (const ua::ExtensionObject& data : message.notification_data) {
        ua::DataChangeNotification change;
        if (ua::FromExtensionObject(data, &change) == ua::kGood) {
          counts->notifications += change.monitored_items.size();
        }
      }
    }
    return true;
  }

 private:
  ua::UaClient& client_;
  int outstanding_;
  int in_flight_ = 0;
  std::vector<ua::SubscriptionAcknowledgement> acks_;
};

constexpr double kIntervalMs = 100;
// Items per CreateMonitoredItems call in the memory phase.
constexpr int kMemoryBatch = 10000;

bool CreateSubscription(ua::UaClient& client, std::uint32_t* id, std::string* error) {
  ua::CreateSubscriptionRequest request;
  request.requested_publishing_interval = kIntervalMs;
  // Items are created before publishing starts: a lifetime of minutes keeps the subscription.
  request.requested_max_keep_alive_count = 50;
  request.requested_lifetime_count = 3000;
  request.publishing_enabled = true;
  ua::CreateSubscriptionResponse response;
  if (!Call(client, request, &response, error)) return false;
  *id = response.subscription_id;
  return true;
}

// Monitors items [first, first + count) of the plant, sampling every kIntervalMs, client handle
// the item's index. False with `error` set when the call or any item fails.
bool Monitor(ua::UaClient& client, std::uint32_t subscription, int first, int count,
             std::string* error) {
  ua::CreateMonitoredItemsRequest request;
  request.subscription_id = subscription;
  request.timestamps_to_return = ua::kTimestampsSource;
  request.items_to_create.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    ua::MonitoredItemCreateRequest item;
    item.item_to_monitor.node_id = ua::NodeId::String(1, ItemId(i));
    item.requested_parameters.client_handle = static_cast<std::uint32_t>(i);
    item.requested_parameters.sampling_interval = kIntervalMs;
    // Room for two samples: a sample that lands just before a publishing cycle is not lost
    // to the next one.
    item.requested_parameters.queue_size = 2;
    request.items_to_create.push_back(std::move(item));
  }
  ua::CreateMonitoredItemsResponse response;
  if (!Call(client, request, &response, error)) return false;
  if (response.results.size() != static_cast<std::size_t>(count)) {
    *error = "CreateMonitoredItems answered " + std::to_string(response.results.size()) +
             " results for " + std::to_string(count) + " items";
    return false;
  }
  for (std::size_t i = 0; i < response.results.size(); ++i) {
    if (response.results[i].status_code != ua::kGood) {
      *error = ItemId(first + static_cast<int>(i)) +
               " was not monitored: " + Hex(response.results[i].status_code);
      return false;
    }
  }
  return true;
}

// ---- Phases ----

struct Figures {
  // Reads.
  int read_items = 0;
  double read_values_per_s = 0;
  double read_cpu_us_per_value = 0;
  double single_reads_per_s = 0;
  double single_read_cpu_us = 0;
  double floor_cpu_us = 0;  // an echo server's CPU per request: the machine's floor
  // Subscriptions.
  int monitor_items = 0;
  std::vector<double> batch_ms;
  double notifications_per_s = 0;
  double cpu_us_per_notification = 0;
  double client_cpu_share = 0;  // of one core, while publishing
  double server_cpu_share = 0;  // of one core, while publishing
  // Memory.
  int memory_items = 0;
  double rss_empty_mib = 0;
  double rss_configured_mib = 0;
  double rss_monitored_mib = 0;
  double bytes_per_configured_item = 0;
  double bytes_per_monitored_item = 0;
  std::vector<double> memory_batch_s;  // each CreateMonitoredItems call of the memory phase
  double idle_cpu_share = 0;  // of one core, while the memory phase's items do not change
  // The machine's 1-minute load average at the start and the end: other work skews the rates.
  double load_start = 0;
  double load_end = 0;
};

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Fails the run with a reason.
bool Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "bench_ua_load: %s: %s\n", what.c_str(), why.c_str());
  return false;
}

ua::ReadRequest ReadOf(int first, int count) {
  ua::ReadRequest request;
  // Within the age of a value read a moment ago: every Read is answered from the cache.
  constexpr double kCacheMaxAgeMs = 60000;
  request.max_age = kCacheMaxAgeMs;
  request.timestamps_to_return = ua::kTimestampsSource;
  for (int i = first; i < first + count; ++i) {
    ua::ReadValueId v;
    v.node_id = ua::NodeId::String(1, ItemId(i));
    request.nodes_to_read.push_back(std::move(v));
  }
  return request;
}

bool IsGood(const ua::DataValue& v) {
  constexpr std::uint32_t kSeverityMask = 0xC0000000;
  return (v.status & kSeverityMask) == 0 && v.has_value;
}

// Reads `request` back to back for `seconds`: the number of requests answered and the server's
// CPU seconds over them.
bool ReadLoop(ua::UaClient& client, pid_t server, const ua::ReadRequest& request, double seconds,
              double* requests, double* cpu, double* wall, std::string* error) {
  ua::ReadResponse response;
  // The warm-up read brings every value into the cache.
  if (!Call(client, request, &response, error)) return false;
  for (std::size_t i = 0; i < response.results.size(); ++i) {
    if (!IsGood(response.results[i])) {
      *error = "warm-up read of " + request.nodes_to_read[i].node_id.text + " gave " +
               Hex(response.results[i].status);
      return false;
    }
  }
  const std::optional<ProcessSample> before = SampleProcess(server);
  const auto start = Clock::now();
  std::uint64_t answered = 0;
  while (Seconds(start) < seconds) {
    if (!Call(client, request, &response, error)) return false;
    if (response.results.size() != request.nodes_to_read.size()) {
      *error = "a Read answered " + std::to_string(response.results.size()) + " values";
      return false;
    }
    ++answered;
  }
  *wall = Seconds(start);
  const std::optional<ProcessSample> after = SampleProcess(server);
  if (!before || !after) {
    *error = "the server's /proc entries cannot be read";
    return false;
  }
  *requests = static_cast<double>(answered);
  *cpu = after->cpu_seconds - before->cpu_seconds;
  return true;
}

// About the size of a single-node Read request and of its response.
constexpr std::size_t kFloorMessageBytes = 128;

bool ReadPhase(ua::UaClient& client, pid_t server, const Options& o, Figures* f) {
  std::string error;
  double requests = 0;
  double cpu = 0;
  double wall = 0;
  ua::ReadRequest many = ReadOf(0, o.read_items);
  if (!ReadLoop(client, server, many, o.read_seconds, &requests, &cpu, &wall, &error)) {
    return Fail("Read of many nodes", error);
  }
  const double values = requests * o.read_items;
  f->read_items = o.read_items;
  f->read_values_per_s = values / wall;
  f->read_cpu_us_per_value = cpu * 1e6 / values;

  ua::ReadRequest one = ReadOf(0, 1);
  if (!ReadLoop(client, server, one, o.read_seconds, &requests, &cpu, &wall, &error)) {
    return Fail("Read of one node", error);
  }
  f->single_reads_per_s = requests / wall;
  f->single_read_cpu_us = cpu * 1e6 / requests;

  bench::RequestFloor floor;
  if (!bench::MeasureRequestFloor(o.read_seconds, kFloorMessageBytes, &floor, &error)) {
    return Fail("request floor", error);
  }
  f->floor_cpu_us = floor.server_cpu_us_per_request;
  return true;
}

bool SubscriptionPhase(ua::UaClient& client, pid_t server, const Options& o, Figures* f) {
  std::string error;
  std::uint32_t subscription = 0;
  if (!CreateSubscription(client, &subscription, &error)) return Fail("CreateSubscription", error);
  f->monitor_items = o.monitor_items;
  const int per_batch = o.monitor_items / o.batches;
  for (int b = 0; b < o.batches; ++b) {
    const int first = b * per_batch;
    const int count = b + 1 == o.batches ? o.monitor_items - first : per_batch;
    const auto start = Clock::now();
    if (!Monitor(client, subscription, first, count, &error)) {
      return Fail("CreateMonitoredItems", error);
    }
    f->batch_ms.push_back(Seconds(start) * 1e3);
  }

  Publisher publisher(client, o.publish_requests);
  PublishCounts warm_up;
  // The first messages carry every item's initial value and the backlog of the creation.
  if (!publisher.Run(o.warm_up_seconds, &warm_up, &error)) return Fail("Publish", error);

  PublishCounts counts;
  const std::optional<ProcessSample> before = SampleProcess(server);
  const double client_before = bench::CpuSeconds();
  const auto start = Clock::now();
  if (!publisher.Run(o.publish_seconds, &counts, &error)) return Fail("Publish", error);
  const double wall = Seconds(start);
  const double client_cpu = bench::CpuSeconds() - client_before;
  const std::optional<ProcessSample> after = SampleProcess(server);
  if (!before || !after) return Fail("Publish", "the server's /proc entries cannot be read");
  if (counts.notifications == 0) return Fail("Publish", "no notification arrived");
  const double cpu = after->cpu_seconds - before->cpu_seconds;
  f->notifications_per_s = static_cast<double>(counts.notifications) / wall;
  f->cpu_us_per_notification = cpu * 1e6 / static_cast<double>(counts.notifications);
  f->server_cpu_share = cpu / wall;
  f->client_cpu_share = client_cpu / wall;
  return true;
}

// The server's VmRSS once it has been left alone for `settle_seconds`.
std::optional<std::size_t> SettledRss(pid_t server, double settle_seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(settle_seconds));
  const std::optional<ProcessSample> sample = SampleProcess(server);
  if (!sample) return std::nullopt;
  return sample->rss_bytes;
}

double Mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

bool MemoryPhase(const fs::path& dir, const Options& o, Figures* f) {
  std::string error;
  const fs::path small = dir / "small.txt";
  const fs::path large = dir / "large.txt";
  if (!WritePlant(small, 1, ItemSignal::kMemory) ||
      !WritePlant(large, o.memory_items, ItemSignal::kMemory)) {
    return Fail("memory", "cannot write the plants in " + dir.string());
  }
  std::size_t empty_rss = 0;
  {
    ServerProcess server;
    if (!server.Start(o.server, dir, dir / "small.mdb", o.verbose, &error)) {
      return Fail("server with one item", error);
    }
    const std::optional<std::size_t> rss = SettledRss(server.pid(), o.settle_seconds);
    if (!rss) return Fail("server with one item", "its VmRSS cannot be read");
    empty_rss = *rss;
  }
  ServerProcess server;
  if (!server.Start(o.server, dir, dir / "large.mdb", o.verbose, &error)) {
    return Fail("server with " + std::to_string(o.memory_items) + " items", error);
  }
  const std::optional<std::size_t> configured = SettledRss(server.pid(), o.settle_seconds);
  if (!configured) return Fail("memory", "the server's VmRSS cannot be read");

  ua::UaClient client;
  std::uint32_t subscription = 0;
  if (!Open(client, server.url(), &error) || !CreateSubscription(client, &subscription, &error)) {
    return Fail("memory: session", error);
  }
  Publisher publisher(client, o.publish_requests);
  for (int first = 0; first < o.memory_items; first += kMemoryBatch) {
    const auto start = Clock::now();
    if (!Monitor(client, subscription, first, std::min(kMemoryBatch, o.memory_items - first),
                 &error)) {
      return Fail("memory: CreateMonitoredItems", error);
    }
    f->memory_batch_s.push_back(Seconds(start));
  }
  // The initial values go out; what stays is the items' own state.
  PublishCounts counts;
  constexpr double kDrainTimeoutSeconds = 60;
  const auto items_count = static_cast<std::uint64_t>(o.memory_items);
  if (!publisher.Run(kDrainTimeoutSeconds, &counts, &error, items_count)) {
    return Fail("memory: Publish", error);
  }
  if (counts.notifications < items_count) {
    return Fail("memory: Publish", "only " + std::to_string(counts.notifications) + " of " +
                                       std::to_string(o.memory_items) + " initial values came");
  }
  // While it settles, the server samples items that never change: the cost of the polling
  // itself, with no notification to send.
  const std::optional<ProcessSample> idle_before = SampleProcess(server.pid());
  const auto idle_start = Clock::now();
  const std::optional<std::size_t> monitored = SettledRss(server.pid(), o.settle_seconds);
  if (!monitored || !idle_before) return Fail("memory", "the server's VmRSS cannot be read");
  const std::optional<ProcessSample> idle_after = SampleProcess(server.pid());
  if (!idle_after) return Fail("memory", "the server's /proc entries cannot be read");
  f->idle_cpu_share = (idle_after->cpu_seconds - idle_before->cpu_seconds) / Seconds(idle_start);

  const double items = o.memory_items;
  f->memory_items = o.memory_items;
  f->rss_empty_mib = Mib(empty_rss);
  f->rss_configured_mib = Mib(*configured);
  f->rss_monitored_mib = Mib(*monitored);
  f->bytes_per_configured_item =
      (static_cast<double>(*configured) - static_cast<double>(empty_rss)) / (items - 1);
  f->bytes_per_monitored_item =
      (static_cast<double>(*monitored) - static_cast<double>(*configured)) / items;
  return true;
}

void Print(const Figures& f) {
  std::printf("\nOPC UA load on the tolvane35 process (%u cores), server CPU = utime + stime\n",
              std::thread::hardware_concurrency());
  std::printf("load average (1 min) %.2f at the start, %.2f at the end\n", f.load_start,
              f.load_end);
  std::printf("%-56s %14s  %s\n", "figure", "value", "unit");
  auto row = [](const std::string& what, double value, const char* unit) {
    std::printf("%-56s %14.2f  %s\n", what.c_str(), value, unit);
  };
  const std::string reads = "Read " + std::to_string(f.read_items) + " nodes/request (cache)";
  row(reads, f.read_values_per_s, "values/s");
  row(reads, f.read_cpu_us_per_value, "us server CPU/value");
  row("Read 1 node/request", f.single_reads_per_s, "requests/s");
  row("Read 1 node/request", f.single_read_cpu_us, "us server CPU/request");
  row("  request/response that does no work (floor)", f.floor_cpu_us, "us server CPU/request");
  for (std::size_t b = 0; b < f.batch_ms.size(); ++b) {
    row("CreateMonitoredItems batch " + std::to_string(b + 1) + " of " +
            std::to_string(f.batch_ms.size()),
        f.batch_ms[b], "ms");
  }
  const std::string monitored = std::to_string(f.monitor_items) + " items at 100 ms";
  row("notifications, " + monitored, f.notifications_per_s, "notifications/s");
  row("notifications, " + monitored, f.cpu_us_per_notification, "us server CPU/notification");
  row("server CPU while publishing", 100 * f.server_cpu_share, "% of a core");
  row("client CPU while publishing", 100 * f.client_cpu_share, "% of a core");
  row("VmRSS, 1 item configured", f.rss_empty_mib, "MiB");
  row("VmRSS, " + std::to_string(f.memory_items) + " items configured", f.rss_configured_mib,
      "MiB");
  row("VmRSS, " + std::to_string(f.memory_items) + " items monitored", f.rss_monitored_mib, "MiB");
  row("per configured item", f.bytes_per_configured_item, "bytes");
  row("per monitored item", f.bytes_per_monitored_item, "bytes");
  double total = 0;
  for (double s : f.memory_batch_s) total += s;
  const std::string calls =
      std::to_string(f.memory_batch_s.size()) + " calls of up to " + std::to_string(kMemoryBatch);
  row("monitor " + std::to_string(f.memory_items) + " constant items, " + calls, total, "s");
  row("  first call", 1e3 * f.memory_batch_s.front(), "ms");
  row("  last call", 1e3 * f.memory_batch_s.back(), "ms");
  row("server CPU, " + std::to_string(f.memory_items) + " unchanging items monitored at 100 ms",
      100 * f.idle_cpu_share, "% of a core");
}

int Run(const Options& o) {
  char dir_template[] = "/tmp/t35-ua-load-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    Fail("temporary directory", std::strerror(errno));
    return 1;
  }
  const fs::path dir = dir_template;
  Figures f;
  f.load_start = LoadAverage();
  bool ok = false;
  {
    std::string error;
    ServerProcess server;
    const int items = std::max(o.read_items, o.monitor_items);
    if (!WritePlant(dir / "plant.txt", items, ItemSignal::kRandom)) {
      Fail("plant", "cannot write " + (dir / "plant.txt").string());
    } else if (!server.Start(o.server, dir, dir / "plant.mdb", o.verbose, &error)) {
      Fail("server", error);
    } else {
      ua::UaClient client;
      if (!Open(client, server.url(), &error)) {
        Fail("session", error);
      } else {
        ok = ReadPhase(client, server.pid(), o, &f) &&
             SubscriptionPhase(client, server.pid(), o, &f);
      }
    }
    if (!ok && !server.Tail().empty()) std::fprintf(stderr, "server:\n%s", server.Tail().c_str());
  }
  ok = ok && MemoryPhase(dir, o, &f);
  f.load_end = LoadAverage();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!ok) return 1;
  Print(f);
  return 0;
}

}  // namespace
}  // namespace t35::load

int main(int argc, char** argv) {
  t35::load::Options options;
  if (!t35::load::ParseOptions(argc, argv, &options)) {
    std::fputs(t35::load::kUsage, stderr);
    return 2;
  }
  return t35::load::Run(options);
}
