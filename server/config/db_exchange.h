// DBExchange: the address-space component that builds the browsable address space from the
// thirteen address-space tables of the configuration file (template roots, folders and items of
// both templates, ports, devices, folders, data items), and makes the driver's tags through the
// factory it is given, so that the configuration knows nothing of the tag class.
// Rows become the product's nodes (address_nodes.h); look-ups by ID go to the engine tables
// loaded before (engine_tables.h). Every failure and warning goes to the reporter with the file,
// table, line and row ID; the result codes are those of the load as they always were.
// Threads: Initialize and LoadConfiguration run on the engine's loading thread and take no lock
// of their own (the address space locks itself); CreateTag is thread-safe when the factory is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_reader.h"
#include "server/config/address_nodes.h"
#include "server/config/engine_tables.h"
#include "server/config/load_report.h"
#include "server/config/table_rows.h"
#include "toolkit/components.h"

namespace t35 {

// The serial-port property class is registered under the empty name and this ID.
inline constexpr std::int32_t kSerialPortClassId = 0x7FFFFFFE;

using TagFactory = std::function<std::shared_ptr<Tag>()>;

// The messages of a load, exactly; "%s" is the table name.
inline constexpr const char* kMsgOpenFailed = "Failed opening loader for \"%s\" in DBExchange.";
inline constexpr const char* kMsgRowsFailed = "Failed loading rows in DBExchange.";
inline constexpr const char* kMsgCreateFailed = "Failed creating node in DBExchange.";
inline constexpr const char* kMsgNoRecursiveParent =
    "Failed to find recursive parent in DBExchange.";
inline constexpr const char* kMsgNoParentOrRecursive =
    "Failed to find parent or recursive parent in DBExchange.";
inline constexpr const char* kMsgNoParent = "Failed to find parent in DBExchange.";
inline constexpr const char* kMsgAddFailed = "Failed adding node in DBExchange.";

class DBExchange : public AddressSpaceComponent {
 public:
  // `tables` and `files` must outlive the component.
  DBExchange(AddressSpace& space, const EngineTables& tables, TagFactory make_tag,
             LoadReporter report = TraceLoadReporter(),
             FileOpener& files = PosixFileOpener::Instance());

  // Registers the serial-port property class (kPortSettingLeaves) under ("", kSerialPortClassId).
  // S_OK; E_OUTOFMEMORY when the class cannot be made; the address space's code otherwise.
  HResult Initialize() override;

  // A full load (incremental false) empties the root, then reads the tables in their order:
  // Template1FoldersRoot .. Template2DataItems, Ports, Devices, Folders, DataItemsRoot,
  // DataItems, each row becoming a node attached by its table's parent rule.
  //   S_OK          every table loaded (an incremental load changes nothing and returns S_OK)
  //   E_NOTIMPL     mode is not 0 (after a full load's emptying: the tree stays empty)
  //   reader's code a table's section is missing or the file cannot be opened (E_HANDLE,
  //                 E_FAIL), a read fails or a line is too long
  //   E_INVALIDARG  a row's parent is not loaded (folders: column 2, then column 1; devices:
  //                 their port; data items: column 1) — the node is never attached elsewhere
  //   E_OUTOFMEMORY a node cannot be created
  //   engine's code a node cannot be attached (OPC_E_DUPLICATENAME for a sibling of equal name)
  // The load stops at the first failure; what was built before it stays in the tree.
  HResult LoadConfiguration(const std::string& path, std::uint32_t mode, bool incremental) override;

  // The factory's tag; null without a factory or when it makes none.
  std::shared_ptr<Tag> CreateTag() override;

 private:
  // The thirteen address-space tables of kConfigTables, numbered from 0 in load order.
  static constexpr std::size_t kSpaceTables = 13;

  HResult LoadTable(std::size_t table, const std::u16string& path);
  HResult ProcessRow(std::size_t table, const Variant& fields);
  // Creates or finds the row's node, applies the row and attaches a new node by the table's
  // rule; `column1` and `column2` are the row's parent references (0 when it has none).
  template <typename NodeT, typename RowT>
  HResult ProcessTypedRow(std::size_t table, const RowT& row, std::int32_t column1,
                          std::int32_t column2);
  template <typename NodeT>
  HResult NewNode(std::size_t table, std::shared_ptr<NodeT>* node);
  HResult FindParent(std::size_t table, std::int32_t column1, std::int32_t column2,
                     std::shared_ptr<Node>* parent);
  HResult Attach(std::size_t table, std::int32_t id, const std::shared_ptr<Node>& parent,
                 const std::shared_ptr<Node>& node);

  void Apply(std::size_t table, const TemplateRootRow& row, TemplateRootNode& node);
  void Apply(std::size_t table, const TemplateFolderRow& row, TemplateFolderNode& node);
  void Apply(std::size_t table, const PortRow& row, PortNode& node);
  void Apply(std::size_t table, const DeviceRow& row, DeviceNode& node);
  void Apply(std::size_t table, const FolderRow& row, FolderNode& node);
  void Apply(std::size_t table, const DataItemRow& row, DataItemNode& node);
  TemplateBinding Bind(Node& node, bool t1, std::int32_t t1_root, bool t2, std::int32_t t2_root,
                       std::uint16_t base_address);

  // Reports `text` about the current row (or table, before any row) and returns `code`.
  HResult Report(HResult code, std::string text, bool warning = false);

  const EngineTables& tables_;
  TagFactory make_tag_;
  LoadReporter report_;
  FileOpener& files_;

  // State of the load in progress.
  std::shared_ptr<Node> root_;
  std::array<std::unordered_map<std::int32_t, std::shared_ptr<Node>>, kSpaceTables> index_;
  std::string file_;                    // the text file being read
  std::size_t table_ = 0;               // the table being read
  std::size_t line_ = 0;                // the file line of the current row; 0 before the first
  std::optional<std::int32_t> row_id_;  // the current row's ID once read
};

}  // namespace t35
