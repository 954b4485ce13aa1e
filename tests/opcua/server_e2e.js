// The server end to end with a third-party OPC UA client (node-opcua-client): the demo
// configuration, two simulated PLC lines on pseudo-terminals and the real `tolvane35` program.
// Usage: node server_e2e.js SERVER PLCSIM SOURCE_DIR
// Every step prints "ok - <step>"; the first failure prints its reason and exits 1.
"use strict";

const { spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");
const {
  AttributeIds, BrowseDirection, DataType, DataChangeFilter, DataChangeTrigger, DeadbandType,
  StatusCodes, TimestampsToReturn, ClientMonitoredItem, NodeClass, makeBrowsePath,
} = require("node-opcua-client");
const {
  sleep, check, waitFor, scriptArgs, connect: connectAs, disconnect, subscribe, stopServer, Run,
} = require("./harness.js");

const [server, plcsim, sourceDir] = scriptArgs("node server_e2e.js SERVER PLCSIM SOURCE_DIR",
  ["SERVER", "PLCSIM", "SOURCE_DIR"]);

const run = new Run("t35-opcua-");
const { work } = run;
const registry = path.join(work, "registry.reg");

function writeRegistry() {
  const template = fs.readFileSync(path.join(sourceDir, "examples", "registry.reg.in"), "utf8");
  fs.writeFileSync(registry, template.replaceAll("@EXAMPLES@", path.join(sourceDir, "examples"))
    .replaceAll("@DEMO@", work));
}

const startPlcsim = (args, link) => run.startPlcsim(plcsim, args, path.join(work, link));
const startServer = (extraArgs) => run.startServer(server, registry, extraArgs);
const connect = (url) => connectAs(url, "tolvane35-e2e");

// Every node under Objects reached through hierarchical references, by NodeId text.
async function browseTree(session) {
  const nodes = new Map();
  const queue = ["ns=0;i=85"];
  while (queue.length) {
    const nodeId = queue.shift();
    const result = await session.browse({
      nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "HierarchicalReferences",
      includeSubtypes: true, nodeClassMask: 0, resultMask: 63,
    });
    check(result.statusCode.isGood(), `browse ${nodeId}: ${result.statusCode.toString()}`);
    for (const ref of result.references) {
      const id = ref.nodeId.toString();
      if (ref.nodeId.namespace !== 1 || nodes.has(id)) continue;
      nodes.set(id, ref);
      if (ref.nodeClass === NodeClass.Object) queue.push(id);
    }
  }
  return nodes;
}

const step = (name) => console.log(`ok - ${name}`);

async function main() {
  writeRegistry();
  const boiler = startPlcsim(["--plc", "BOILER1", "--plc", "PACK01", "--set", "PACK01@%R10=350"],
    "boiler-line");
  const tanks = startPlcsim(["--plc", "TANKS:snpx", "--set", "TANKS@%AI1=12800",
    "--set", "TANKS@%R100=215,220,218,224"], "tank-line");
  await Promise.all([boiler.ready, tanks.ready]);

  // RegServer and UnregServer write and remove the class registration in the store.
  const env = run.serverEnv(registry);
  const reg = spawnSync(server, ["-RegServer"], { env });
  check(reg.status === 0, `-RegServer exited with ${reg.status}: ${reg.stderr}`);
  let text = fs.readFileSync(registry, "utf8");
  check(text.includes("[HKEY_CLASSES_ROOT\\Calvarin.Tolvane30DA.3]"), "RegServer wrote no DA ProgID");
  check(text.includes("[HKEY_CLASSES_ROOT\\AppID\\Tolvane35.EXE]"), "RegServer wrote no AppID of the EXE");
  check(text.includes(`"${fs.realpathSync(server)}"`), "LocalServer32 does not name the real path of the program");
  const unreg = spawnSync(server, ["/unregserver"], { env });
  check(unreg.status === 0, `/unregserver exited with ${unreg.status}: ${unreg.stderr}`);
  text = fs.readFileSync(registry, "utf8");
  check(!text.includes("Calvarin.Tolvane30DA"), "UnregServer left the DA ProgID");
  step("RegServer and UnregServer round trip");

  let srv = await startServer([]);
  let conn = await connect(srv.url);
  const { session } = conn;
  step(`connected to ${srv.url}`);

  const status = await session.read({ nodeId: "ns=0;i=2256", attributeId: AttributeIds.Value });
  check(status.value.value.buildInfo.productName.includes("Tolvane35"), "ProductName lacks Tolvane35");
  check(status.value.value.buildInfo.manufacturerName === "Calvarin", "ManufacturerName is not Calvarin");
  const ns = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
  check(ns.value.value[1] === "urn:calvarin:tolvane35", `NamespaceArray[1] is ${ns.value.value[1]}`);
  step("ServerStatus and NamespaceArray");

  const tree = await browseTree(session);
  for (const id of ["ns=1;s=BoilerLine", "ns=1;s=BoilerLine.Boiler.Burner.Flame",
    "ns=1;s=BoilerLine.BaudRate", "ns=1;s=TankLine.TankFarm.Tank1.Level",
    "ns=1;s=TankLine.TankFarm.Pump2.Motor.State"]) {
    check(tree.has(id), `browse did not reach ${id}`);
  }
  const level = tree.get("ns=1;s=TankLine.TankFarm.Tank1.Level");
  check(level.browseName.toString() === "1:Level", `BrowseName ${level.browseName.toString()}`);
  check(level.displayName.text === "Level", `DisplayName ${level.displayName.text}`);
  step(`browsed ${tree.size} nodes of the address space`);

  // Every canonical type: its DataType, ValueRank and a good value.
  const types = [
    ["BoilerLine.Boiler.Burner.FuelValve", DataType.Boolean, -1],
    ["BoilerLine.Packer.Drives.Conveyor.Speed", DataType.Int16, -1],
    ["TankLine.TankFarm.Pump1.Motor.State", DataType.UInt16, -1],
    ["BoilerLine.Boiler.Burner.Flame.FlameSignal", DataType.Int32, -1],
    ["BoilerLine.Packer.BatchCount", DataType.UInt32, -1],
    ["BoilerLine.Boiler.Burner.SteamPressure", DataType.Float, -1],
    ["TankLine.TankFarm.Tank1.Level", DataType.Double, -1],
    ["TankLine.TankFarm.Name", DataType.String, -1],
    ["TankLine.TankFarm.Tank1.Temperatures", DataType.Int16, 1],
    ["TankLine.TankFarm.Tank1.LevelSwitches", DataType.Boolean, 1],
  ];
  for (const [item, dataType, valueRank] of types) {
    const nodeId = `ns=1;s=${item}`;
    const [dt, rank, value] = await session.read([
      { nodeId, attributeId: AttributeIds.DataType },
      { nodeId, attributeId: AttributeIds.ValueRank },
      { nodeId, attributeId: AttributeIds.Value, maxAge: 0 },
    ]);
    check(dt.value.value.value === dataType, `${item}: DataType ${dt.value.value.toString()}`);
    check(rank.value.value === valueRank, `${item}: ValueRank ${rank.value.value}`);
    check(value.statusCode.isGood(), `${item}: ${value.statusCode.toString()}`);
    check(value.value.dataType === dataType, `${item}: value of type ${DataType[value.value.dataType]}`);
  }
  const speed = await session.read({ nodeId: "ns=1;s=BoilerLine.Packer.Drives.Conveyor.Speed", attributeId: AttributeIds.Value });
  check(speed.value.value === 350, `Speed reads ${speed.value.value}, plcsim holds 350`);
  step("read every data type from the PLCs");

  // A converted item is an AnalogItemType with its engineering range.
  const levelId = "ns=1;s=TankLine.TankFarm.Tank1.Level";
  const typeDef = await session.browse({ nodeId: levelId, browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HasTypeDefinition", includeSubtypes: false, nodeClassMask: 0, resultMask: 63 });
  check(typeDef.references.length === 1 && typeDef.references[0].nodeId.toString() === "ns=0;i=2368",
    "Level is not an AnalogItemType");
  const euPath = await session.translateBrowsePath(makeBrowsePath(levelId, ".EURange"));
  check(euPath.statusCode.isGood() && euPath.targets.length === 1, `EURange: ${euPath.statusCode.toString()}`);
  const range = await session.read({ nodeId: euPath.targets[0].targetId, attributeId: AttributeIds.Value });
  check(range.value.value.low === 0 && range.value.value.high === 100,
    `EURange reads ${JSON.stringify(range.value.value)}`);
  step("a converted item is an AnalogItemType with its EURange");

  const setpoint = "ns=1;s=BoilerLine.Packer.Drives.Conveyor.SpeedSetpoint";
  let w = await session.write({ nodeId: setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int16, value: 1200 } } });
  check(w.isGood(), `write: ${w.toString()}`);
  check((await boiler.send("get PACK01@%R11")) === "1200", "plcsim did not receive the write");
  w = await session.write({ nodeId: "ns=1;s=BoilerLine.Boiler.CpuRunning", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Boolean, value: true } } });
  check(w.equals(StatusCodes.BadNotWritable), `write of a read-only item: ${w.toString()}`);
  step("write through the engine reaches the PLC; a read-only item refuses");

  const subscription = await subscribe(session);
  const watch = (item, filter) => {
    const seen = [];
    const monitored = ClientMonitoredItem.create(subscription,
      { nodeId: `ns=1;s=${item}`, attributeId: AttributeIds.Value },
      { samplingInterval: 100, queueSize: 10, discardOldest: true, filter },
      TimestampsToReturn.Both);
    monitored.on("changed", (dv) => seen.push(dv));
    return seen;
  };
  const speedSeen = watch("BoilerLine.Packer.Drives.Conveyor.Speed");
  // Level is converted with an engineering range: a 10 % deadband hides small moves.
  const levelSeen = watch("TankLine.TankFarm.Tank1.Level", new DataChangeFilter({
    trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Percent, deadbandValue: 10,
  }));
  await waitFor("the first values", 10000, () => speedSeen.length >= 1 && levelSeen.length >= 1);
  check((await boiler.send("set PACK01@%R10=420")) === "ok", "plcsim refused the set");
  await waitFor("Speed 420 notified", 10000, () => speedSeen.some((dv) => dv.value.value === 420));
  step("monitored item notified of a value changed in plcsim");

  const levelBefore = levelSeen.length;
  check((await tanks.send("set TANKS@%AI1=12810")) === "ok", "plcsim refused the set");
  await sleep(1500);
  check(levelSeen.length === levelBefore, "a change inside the deadband was notified");
  check((await tanks.send("set TANKS@%AI1=30000")) === "ok", "plcsim refused the set");
  await waitFor("a change past the deadband", 10000, () => levelSeen.length > levelBefore);
  step("percent deadband holds back small changes and lets a large one through");

  check((await boiler.send("fault PACK01@silence")) === "ok", "plcsim refused the fault");
  await waitFor("BadNoCommunication", 30000, () => speedSeen.some((dv) => dv.statusCode.equals(StatusCodes.BadNoCommunication)));
  check((await boiler.send("clear")) === "ok", "plcsim refused clear");
  const bad = speedSeen.length;
  await waitFor("the quality back to Good", 30000, () => speedSeen.slice(bad).some((dv) => dv.statusCode.isGood()));
  step("quality drops when the PLC stops answering and comes back");

  await subscription.terminate();
  await disconnect(conn);
  await stopServer(srv);
  step("SIGTERM ends the server cleanly");

  // The same port again: a client reconnects to the restarted server.
  const port = new URL(srv.url.replace("opc.tcp", "http")).port;
  srv = await startServer(["--endpoint", `opc.tcp://127.0.0.1:${port}`]);
  conn = await connect(srv.url);
  const again = await conn.session.read({ nodeId: setpoint, attributeId: AttributeIds.Value });
  check(again.value.value === 1200, `after the restart SpeedSetpoint reads ${again.value.value}`);
  step("reconnect after a server restart");

  // Without --service the server quits about 5 s after its last client has gone.
  await disconnect(conn);
  const t0 = Date.now();
  const idle = await Promise.race([srv.exited, sleep(30000).then(() => null)]);
  check(idle !== null, "the server did not quit after its last client left");
  check(idle.code === 0, `idle shutdown exited with ${idle.code}`);
  check(Date.now() - t0 >= 3000, "the server quit before the idle time-out");
  step("idle shutdown after the last client");
}

run.main(main, 300);
