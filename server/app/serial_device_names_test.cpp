// The server's port names against a registry store of the test's own.
#include "server/app/serial_device_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/testing/test_support.h"
#include "platform/trace.h"
#include "server/app/trace_directory_setting.h"
#include "server/identity/product_identity.h"

namespace t35 {
namespace {

// The registry store every program uses, pointed at a file of this test's own.
class SerialDeviceNames : public testing::Test {
 protected:
  void SetUp() override { ::setenv(RegistryStore::kPathVariable, store_.c_str(), 1); }
  void TearDown() override { ::unsetenv(RegistryStore::kPathVariable); }
  std::string Resolve(std::string_view name) {
    std::string path = "unset";
    EXPECT_EQ(ResolveSerialDeviceName(name, &path), S_OK) << name;
    return path;
  }

  test_support::TempDir dir_;
  const std::filesystem::path store_ = dir_ / "registry.reg";
};

TEST_F(SerialDeviceNames, ComNamesMapThroughTheRegistry) {
  ASSERT_EQ(RegistryStore(store_).Set(kSerialPortsKey, u"COM1", RegValue::Text(u"/dev/ttyUSB0")),
            S_OK);
  EXPECT_EQ(Resolve("COM1:"), "/dev/ttyUSB0");
  EXPECT_EQ(Resolve("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(Resolve("COM3:"), "/dev/ttyS2");
  EXPECT_EQ(Resolve("/dev/pts/4"), "/dev/pts/4");
  EXPECT_EQ(Resolve("/dev/serial/by-id/usb-Cable_COM1"), "/dev/serial/by-id/usb-Cable_COM1");
  EXPECT_EQ(Resolve("COM0:"), "COM0:");
  EXPECT_EQ(Resolve("COMX:"), "COMX:");
}

// A store that may map COM1 elsewhere is never guessed past: the mapping, the line and
// OpenPort fail and say which file and line is broken.
TEST_F(SerialDeviceNames, BrokenStoreFailsWithFileAndLine) {
  std::ofstream(store_) << "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and "
                           "Tolvane35 AE\\SerialPorts]\n"
                           "\"COM1\"=dword:nonsense\n";
  std::string path = "unset";
  RegError error;
  EXPECT_EQ(ResolveSerialDeviceName("COM1:", &path, &error), E_FAIL);
  EXPECT_EQ(path, "unset");
  EXPECT_EQ(error.file, store_.string());
  EXPECT_EQ(error.line, 4);
  EXPECT_EQ(Resolve("/dev/ttyUSB0"), "/dev/ttyUSB0");  // a path needs no store

  SerialPortConfig config;
  config.file_name = "COM1:";
  std::unique_ptr<SerialPort> port;
  PortOpenError open_error;
  EXPECT_EQ(OpenPort(config, 0, &port, MakeServerSerialLine, &open_error), E_FAIL);
  EXPECT_FALSE(port);
  EXPECT_EQ(open_error.os_error, EINVAL);
  EXPECT_NE(open_error.detail.find(store_.string() + ":4:"), std::string::npos)
      << open_error.detail;
}

TEST_F(SerialDeviceNames, ComValueThatIsNoPathFails) {
  ASSERT_EQ(RegistryStore(store_).Set(kSerialPortsKey, u"COM2", RegValue::Dword(1)), S_OK);
  std::string path;
  RegError error;
  EXPECT_EQ(ResolveSerialDeviceName("COM2:", &path, &error), E_FAIL);
  EXPECT_EQ(error.file, store_.string());
  EXPECT_NE(error.message.find("COM2"), std::string::npos) << error.message;
}

// The trace directory setting: read from the store the programs use, installed as the trace's
// resolver; the environment still comes first.
TEST_F(SerialDeviceNames, TraceDirectorySettingIsTheTracesResolver) {
  EXPECT_EQ(TraceDirectoryFromSettings(), "");
  const std::filesystem::path dir = dir_ / "fromstore";
  ASSERT_EQ(RegistryStore(store_).Set(kSettingsKey, kTraceDirectoryValue,
                                      RegValue::Text(dir.u16string())),
            S_OK);
  EXPECT_EQ(TraceDirectoryFromSettings(), dir.string());
  ::unsetenv(kTraceDirVariable);
  UseTraceDirectorySetting();
  EXPECT_EQ(TraceDirectory(), dir);
  ::setenv(kTraceDirVariable, (dir_ / "fromenv").c_str(), 1);
  EXPECT_EQ(TraceDirectory(), dir_ / "fromenv");
  ::unsetenv(kTraceDirVariable);
  SetTraceDirectoryResolver(nullptr);
}

}  // namespace
}  // namespace t35
