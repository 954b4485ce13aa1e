/*
 * Drives a real Manager through start, configuration load and shutdown, and checks the order in
 * which it calls the product's parts. TestManager supplies factories whose component and scanner
 * write to one shared Log, and its own hooks write there too. A test runs a step, takes the log
 * and compares it with the expected calls. The log and the fake device belong to TestManager and
 * are held by reference in the parts, so the parts must be destroyed before it is.
 */
#include "toolkit/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "toolkit/da_server.h"
#include "toolkit/da_test_support.h"
#include "toolkit/event_server.h"

namespace t35 {
namespace {

using testing::CountingScanner;
using testing::FakeComponent;
using testing::FakeDevice;

// What the product's parts were asked to do, in order.
struct Log {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(std::string call) {
    // Add and Take share this lock, so a call logged on another thread cannot race with a test
    // that empties the list.
    std::scoped_lock lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::scoped_lock lock(mu);
    // Empties the list as it returns it, so each Take shows what happened since the previous one.
    // Tests also call it just to discard the entries of their setup.
    return std::exchange(calls, {});
  }
};

class LoggingComponent : public FakeComponent {
 public:
  LoggingComponent(AddressSpace& space, FakeDevice& device, Log& log)
      : FakeComponent(space, device), log_(log) {}
  HResult Initialize() override {
    log_.Add("space component initialize");
    return S_OK;
  }
  HResult LoadConfiguration(const std::string& path, std::uint32_t mode,
                            bool incremental) override {
    log_.Add("load address space " + path + (incremental ? " incremental" : ""));
    // Names AddressSpaceComponent directly, so the engine's own answer to the mode decides the
    // result. The test tree is built only after a success, which keeps a refused load from adding
    // nodes.
    const HResult hr = AddressSpaceComponent::LoadConfiguration(path, mode, incremental);
    if (Succeeded(hr)) testing::BuildSpace(space());
    return hr;
  }

 private:
  Log& log_;
};

// Returns a fixed result for the engine tables, so a test can make the first half of a load fail.
// The call is logged before the result is returned and therefore shows up on failure too.
class LoggingDaComponent : public DaComponent {
 public:
  LoggingDaComponent(FakeDevice& device, Log& log, HResult engine_result)
      : device_(device), log_(log), engine_result_(engine_result) {}
  HResult LoadEngineConfiguration(const std::string& path, bool incremental) override {
    log_.Add("load engine tables " + path + (incremental ? " incremental" : ""));
    return engine_result_;
  }

 protected:
  std::unique_ptr<AddressSpaceComponent> CreateAddressSpaceComponent(AddressSpace& space) override {
    log_.Add("create space component");
    return std::make_unique<LoggingComponent>(space, device_, log_);
  }

 private:
  FakeDevice& device_;
  Log& log_;
  const HResult engine_result_;
};

class LoggingScanner : public CountingScanner {
 public:
  LoggingScanner(const EngineSettings& settings, Clock& clock, TimerQueue* timers, Log& log)
      : CountingScanner(settings, clock, timers), log_(log) {}

 protected:
  // Logs first, then passes the stop on, so the scanner still stops as CountingScanner does.
  HResult OnStop() override {
    log_.Add("scanner stop");
    return CountingScanner::OnStop();
  }

 private:
  Log& log_;
};

class TestManager : public Manager {
 public:
  // clock_ is not yet constructed when the base class receives it. This works because Manager's
  // constructor only binds the reference and makes no call on it.
  explicit TestManager(HResult engine_result = S_OK, bool make_da = true)
      : Manager(clock_), engine_result_(engine_result), make_da_(make_da) {}
  // Shutdown has to run here: in the base destructor OnShutdown would no longer reach this class,
  // and log and device would already be destroyed while the parts still refer to them.
  ~TestManager() override { Shutdown(); }
  std::u16string CompanyName() const override { return u"Company"; }
  std::u16string ApplicationName() const override { return u"App"; }
  std::u16string ShortName() const override { return u"Short"; }

  Log log;
  FakeDevice device;

 protected:
  std::unique_ptr<DaComponent> CreateDAComponent() override {
    log.Add("create DA component");
    if (!make_da_) return nullptr;
    return std::make_unique<LoggingDaComponent>(device, log, engine_result_);
  }
  std::unique_ptr<Scanner> CreateScanner() override {
    log.Add("create scanner");
    // Initialize stores the settings and creates the timers before it calls this factory, so these
    // getters are already valid.
    return std::make_unique<LoggingScanner>(settings(), clock(), &timers(), log);
  }
  HResult OnInitialize() override {
    log.Add("on initialize");
    return S_OK;
  }
  // The product stops its alarm subscriptions here: the event server must still run.
  void OnShutdown() override {
    log.Add("on shutdown, event subscriptions " +
            std::to_string(event_server().subscription_count()));
  }

 private:
  FakeClock clock_;
  const HResult engine_result_;
  const bool make_da_;
};

TEST(ManagerStart, CreatesItsPartsInOrderWithAtLeastOneThreadPerPool) {
  TestManager manager;
  EngineSettings settings = testing::RigSettings();
  // A count of 0 becomes max(0, 1) = 1 worker, while the 3 below is kept as it is.
  settings.da_component_num_threads = 0;
  settings.ae_component_num_threads = 3;
  settings.names_case_sensitive = 1;
  ASSERT_EQ(manager.Initialize(settings, DaServerSettings{}), S_OK);
  EXPECT_EQ(
      manager.log.Take(),
      (std::vector<std::string>{"create DA component", "create space component",
                                "space component initialize", "create scanner", "on initialize"}));
  EXPECT_EQ(manager.da_pool().thread_count(), 1u);
  EXPECT_EQ(manager.ae_pool().thread_count(), 3u);
  EXPECT_TRUE(NamesCaseSensitive());
  // The flag lives outside the manager and would outlast this test, so it is put back to false.
  SetNamesCaseSensitive(false);
  EXPECT_EQ(manager.da_server().group_count(), 0u);
}

TEST(ManagerStart, MissingDaComponentFailsTheStart) {
  TestManager manager(S_OK, /*make_da=*/false);
  EXPECT_EQ(manager.Initialize(testing::RigSettings(), DaServerSettings{}), E_OUTOFMEMORY);
  // The null component ends the start before the scanner factory. No shutdown entry follows,
  // because started_ is set only once both servers exist.
  EXPECT_EQ(manager.log.Take(), (std::vector<std::string>{"create DA component"}));
}

TEST(ManagerLoad, EngineTablesThenAddressSpaceAfterTheOldTagsAreGone) {
  TestManager manager;
  ASSERT_EQ(manager.Initialize(testing::RigSettings(), DaServerSettings{}), S_OK);
  ASSERT_EQ(manager.LoadConfiguration("plant.txt"), S_OK);
  std::shared_ptr<Group> group;
  ASSERT_EQ(manager.da_server().AddGroup(GroupSpec{u"g", true, testing::kManualRate}, {}, &group,
                                         nullptr),
            S_OK);
  testing::AddItems(*group, {u"Dev.I2"});
  ASSERT_EQ(manager.scanner().tag_count(), 1u);
  manager.log.Take();

  // Manager's own part of a load removes tags, not nodes, so the tree is emptied before BuildSpace
  // fills it again.
  manager.space().RemoveAllChildren();
  ASSERT_EQ(manager.LoadConfiguration("plant.txt"), S_OK);
  EXPECT_EQ(manager.log.Take(),
            (std::vector<std::string>{"scanner stop", "load engine tables plant.txt",
                                      "load address space plant.txt"}));
  EXPECT_EQ(manager.scanner().tag_count(), 0u);
}

TEST(ManagerLoad, FailedEngineTablesStopTheLoad) {
  TestManager manager(OPC_E_INVALIDCONFIGFILE);
  ASSERT_EQ(manager.Initialize(testing::RigSettings(), DaServerSettings{}), S_OK);
  manager.log.Take();
  // The engine tables' failure comes back unchanged and the address space is not loaded. The
  // scanner stop is still logged because it comes before either load.
  EXPECT_EQ(manager.LoadConfiguration("plant.txt"), OPC_E_INVALIDCONFIGFILE);
  EXPECT_EQ(manager.log.Take(),
            (std::vector<std::string>{"scanner stop", "load engine tables plant.txt"}));
}

TEST(ManagerShutdown, GroupsStopBeforeTheScanner) {
  TestManager manager;
  ASSERT_EQ(manager.Initialize(testing::RigSettings(), DaServerSettings{}), S_OK);
  manager.LoadConfiguration("plant.txt");
  std::shared_ptr<Group> group;
  manager.da_server().AddGroup(GroupSpec{u"g", true, 5}, {}, &group, nullptr);
  testing::AddItems(*group, {u"Dev.I2"});
  manager.log.Take();
  manager.Shutdown();
  // The groups go first: the last item's release stops the scanner (no stop delay here).
  const auto calls = manager.log.Take();
  // A lower bound rather than an exact count, since Manager also calls StopNow on the scanner
  // after the groups have stopped.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "on shutdown, event subscriptions 0");
  EXPECT_EQ(calls[1], "scanner stop");
  std::vector<ItemState> states;
  // The test's shared pointer keeps the group alive after the server is gone, and a stopped group
  // refuses even a cache read.
  EXPECT_EQ(group->Read(DataSource::kCache, std::vector<std::uint32_t>{1}, &states), E_FAIL);
}

TEST(ManagerShutdown, ProductHookRunsOnceBeforeTheEventServerStops) {
  TestManager manager;
  EngineSettings settings = testing::RigSettings();
  settings.default_alarm_message_format = u"%s: %s";
  ASSERT_EQ(manager.Initialize(settings, DaServerSettings{}), S_OK);
  EXPECT_EQ(manager.event_server().alarm_message_format(), u"%s: %s");
  std::shared_ptr<EventSubscription> subscription;
  ASSERT_EQ(manager.event_server().CreateSubscription(
                true, 0, 0, [](const EventBatch&) {}, &subscription, nullptr, nullptr),
            S_OK);
  manager.log.Take();
  manager.Shutdown();
  // The first call swaps started_ to false and resets every part, so the second finds nothing to
  // do and the hook is counted once.
  manager.Shutdown();
  const auto calls = manager.log.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "on shutdown, event subscriptions 1");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), calls[0]), 1);
  EXPECT_EQ(subscription->SetActive(false), E_FAIL);
}

TEST(Components, EngineDefaults) {
  AddressSpace space;
  FakeDevice device;
  FakeComponent component(space, device);
  EXPECT_EQ(component.LoadConfiguration("x.txt", 0, false), S_OK);
  EXPECT_EQ(component.LoadConfiguration("x.txt", 1, false), E_NOTIMPL);

  // Overrides just the factory, so the S_OK for the engine tables is DaComponent's default, and a
  // null space component makes Initialize return E_OUTOFMEMORY.
  class NoSpace : public DaComponent {
   protected:
    std::unique_ptr<AddressSpaceComponent> CreateAddressSpaceComponent(AddressSpace&) override {
      return nullptr;
    }
  } da;
  EXPECT_EQ(da.LoadEngineConfiguration("x.txt", false), S_OK);
  EXPECT_EQ(da.Initialize(space), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace t35
