// tolvane35ctl events --endpoint end to end: the plant of tests/opcua/alarms_plant.txt on a
// simulated PLC, the real `tolvane35` server, `tolvane35ctl events --endpoint` following it, and
// a node-opcua client that acknowledges the alarm. The activation and the client's
// acknowledgement must both show in tolvane35ctl's output; SIGTERM ends it with status 0, and an
// endpoint nobody listens on, or a server that goes away, ends it with status 1 and a message
// naming the endpoint.
// Usage: node ctl_events_endpoint_e2e.js SERVER PLCSIM CTL
// Prints "ok - <step>" or "not ok - <step>: <reason>"; the exit status is 1 when a step failed.
"use strict";

const { spawn } = require("child_process");
const { createRequire } = require("module");
const fs = require("fs");
const os = require("os");
const path = require("path");

const opcuaDir = path.join(__dirname, "..", "opcua");
const {
  OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, TimestampsToReturn,
  ClientSubscription, ClientMonitoredItem, NodeId, Variant, constructEventFilter,
} = createRequire(path.join(opcuaDir, "package.json"))("node-opcua-client");

const [server, plcsim, ctl] = process.argv.slice(2);
if (!server || !plcsim || !ctl) {
  console.error("usage: node ctl_events_endpoint_e2e.js SERVER PLCSIM CTL");
  process.exit(2);
}

const LEVEL = "Line1.PLC1.Tank.Level";  // %R1: HI 80 (500), HI_HI 90 (700), both acknowledged
const LEVEL_CONDITION = `${LEVEL}#LIMIT_EXCEEDED`;
const ACKNOWLEDGE_METHOD = "ns=0;i=9111";
const SERVER_OBJECT = "ns=0;i=2253";
const WAIT_MS = 15000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "t35-ctl-events-"));
const children = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function check(condition, message) {
  if (!condition) throw new Error(message);
}
async function waitFor(what, probe) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let failures = 0;
async function step(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
    return true;
  } catch (error) {
    failures++;
    console.log(`not ok - ${name}: ${error.message}`);
    return false;
  }
}

function spawnChild(program, args, options) {
  const child = spawn(program, args, options);
  children.push(child);
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

// plcsim with --control: `send` writes a command and resolves with its answer line.
function startPlcsim(link) {
  const child = spawnChild(plcsim, ["--plc", "PLC1", "--set", "PLC1@%R1=50", "--link", link, "--control"],
    { stdio: ["pipe", "pipe", "inherit"] });
  const answers = [];
  let buffered = "";
  child.stdout.on("data", (data) => {
    buffered += data.toString();
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const waiter = answers.shift();
      if (waiter) waiter(line);
    }
  });
  child.ready = new Promise((resolve) => answers.push(resolve));  // the slave path
  child.send = (command) => new Promise((resolve) => {
    answers.push(resolve);
    child.stdin.write(command + "\n");
  });
  return child;
}

function startServer(registry) {
  const child = spawnChild(server, ["--endpoint", "opc.tcp://127.0.0.1:0"], {
    stdio: ["ignore", "inherit", "pipe"],
    env: { ...process.env, TOLVANE35_REGISTRY: registry, TOLVANE35_TRACE_DIR: work },
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stderr.on("data", (data) => {
      process.stderr.write(data);
      text += data.toString();
      const m = text.match(/listening on (opc\.tcp:\/\/[^\s]+)/);
      if (m && !child.url) {
        child.url = m[1];
        resolve(child);
      }
    });
    child.exited.then(({ code }) => reject(new Error(`server exited with ${code} before listening`)));
  });
}

// tolvane35ctl events --endpoint URL --json: its JSON lines in `lines`, stderr in `errors`.
function startCtl(url, seconds) {
  const child = spawnChild(ctl, ["events", "--endpoint", url, "--seconds", String(seconds), "--json"],
    { stdio: ["ignore", "pipe", "pipe"] });
  child.lines = [];
  child.errors = "";
  let buffered = "";
  child.stdout.on("data", (data) => {
    buffered += data.toString();
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      try {
        child.lines.push(JSON.parse(line));
      } catch (error) {
        child.lines.push({ unparsed: line });
      }
    }
  });
  child.stderr.on("data", (data) => { child.errors += data.toString(); });
  return child;
}

async function main() {
  await step("an endpoint nobody listens on: exit status 1 naming the endpoint", async () => {
    const url = "opc.tcp://127.0.0.1:1";
    const c = startCtl(url, 1);
    const end = await c.exited;
    check(end.code === 1, `exit status ${end.code} ${end.signal}`);
    check(c.errors.includes(url), `stderr does not name ${url}: ${c.errors}`);
  });

  const line = path.join(work, "line");
  const sim = startPlcsim(line);
  await sim.ready;
  const registry = path.join(work, "registry.reg");
  const template = fs.readFileSync(path.join(opcuaDir, "alarms_registry.reg.in"), "utf8");
  fs.writeFileSync(registry, template.replaceAll("@PLANT_DIR@", opcuaDir).replaceAll("@LINE@", line));
  const srv = await startServer(registry);

  const ctlRun = startCtl(srv.url, 60);
  const follows = await step("tolvane35ctl events follows the server", async () => {
    await waitFor("tolvane35ctl's watching line", () => ctlRun.errors.includes("watching") || ctlRun.exitCode !== null);
    check(ctlRun.exitCode === null, `tolvane35ctl ended: ${ctlRun.errors}`);
  });

  // The acknowledging client, subscribed before the activation so that it holds its EventId.
  const client = OPCUAClient.create({
    applicationName: "tolvane35-ctl-events-e2e", endpointMustExist: false,
    securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
  });
  await client.connect(srv.url);
  const session = await client.createSession();
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 1000, publishingEnabled: true, priority: 1,
  });
  await new Promise((resolve) => subscription.on("started", resolve));
  const seen = [];
  const item = ClientMonitoredItem.create(subscription,
    { nodeId: SERVER_OBJECT, attributeId: AttributeIds.EventNotifier },
    { samplingInterval: 0, queueSize: 100, discardOldest: true,
      filter: constructEventFilter(["EventId", "SourceName", "ActiveState.Id", "LimitState.CurrentState"]) },
    TimestampsToReturn.Neither);
  item.on("changed", (f) => seen.push({ eventId: f[0].value, source: f[1].value, active: f[2].value,
    state: f[3].value && f[3].value.text }));
  await new Promise((resolve) => item.once("initialized", resolve));

  const isLevel = (x) => x.source === LEVEL && x.condition === "LIMIT_EXCEEDED";
  const activated = follows && await step("the HI_HI activation shows in tolvane35ctl's output", async () => {
    check((await sim.send("set PLC1@%R1=95")) === "ok", "plcsim refused the level");
    const x = await waitFor("the activation line", () =>
      ctlRun.lines.find((l) => isLevel(l) && l.active === true && l.subCondition === "HI_HI"));
    check(x.kind === "condition" && x.acked === false && x.ackRequired === true, JSON.stringify(x));
    check(x.category === "0xEC000100" && x.severity === 700 && x.message === "Tank 1 high high", JSON.stringify(x));
    check(/^0x[0-9A-F]{8}$/.test(x.quality), `quality ${x.quality}`);
    check(x.attributes && x.attributes.CV === 95, `attributes ${JSON.stringify(x.attributes)}`);
  });

  activated && await step("an acknowledgement by another OPC UA client shows as acked", async () => {
    const event = await waitFor("the client's HI_HI event", () =>
      seen.find((e) => e.source === LEVEL && e.active === true && e.state === "HighHigh"));
    const condition = new NodeId(NodeId.NodeIdType.BYTESTRING, Buffer.from(LEVEL_CONDITION, "utf8"), 1);
    const result = await session.call({ objectId: condition, methodId: ACKNOWLEDGE_METHOD, inputArguments: [
      new Variant({ dataType: DataType.ByteString, value: event.eventId }),
      new Variant({ dataType: DataType.LocalizedText, value: { text: "seen from node" } }),
    ] });
    check(result.statusCode.isGood(), `Acknowledge answered ${result.statusCode.toString()}`);
    // After the activation: the condition's first state (inactive, acknowledged) may show too.
    const x = await waitFor("the acknowledgement line", () =>
      ctlRun.lines.find((l) => isLevel(l) && l.acked === true && l.active === true));
    check(x.subCondition === "HI_HI" && x.ackRequired === false, JSON.stringify(x));
  });

  await step("SIGTERM ends tolvane35ctl events with status 0", async () => {
    ctlRun.kill("SIGTERM");
    const end = await ctlRun.exited;
    check(end.code === 0, `exit status ${end.code} ${end.signal}: ${ctlRun.errors}`);
  });

  await subscription.terminate();
  await session.close();
  await client.disconnect();
  const second = startCtl(srv.url, 60);
  await step("a server that goes away ends tolvane35ctl events with status 1", async () => {
    await waitFor("the second run's watching line", () => second.errors.includes("watching") || second.exitCode !== null);
    srv.kill("SIGTERM");
    const end = await second.exited;
    check(end.code === 1, `exit status ${end.code} ${end.signal}: ${second.errors}`);
    check(second.errors.includes(srv.url), `stderr does not name ${srv.url}: ${second.errors}`);
  });
  srv.kill("SIGTERM");
  await srv.exited;
}

const timer = setTimeout(() => {
  console.error("not ok - the test ran past 60 s");
  cleanup(true);
  process.exit(1);
}, 60000);

function cleanup(keep) {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
  if (keep) console.error(`(work files kept in ${work})`);
  else fs.rmSync(work, { recursive: true, force: true });
}

main().then(() => {
  clearTimeout(timer);
  cleanup(failures > 0);
  process.exit(failures > 0 ? 1 : 0);
}, (error) => {
  clearTimeout(timer);
  console.error(`not ok - ${error.message}`);
  cleanup(true);
  process.exit(1);
});
