// What the end-to-end scripts share: the real `tolvane35` server, plcsim lines with --control,
// `tolvane35ctl events --endpoint`, a node-opcua client and subscription, steps that print
// "ok - <step>", the global time limit, and the cleanup of the children and the work directory.
// One Run per script; its children are killed and its work directory removed when the script ends,
// and kept (with a line naming it) when a step failed or the script threw or ran out of time.
// Scripts outside tests/opcua reach node-opcua-client through `opcua`.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const opcua = require("node-opcua-client");

const { OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, TimestampsToReturn,
  ClientSubscription, ClientMonitoredItem, NodeId, Variant } = opcua;

// Resolves after `ms` milliseconds.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Throws an Error with `message` when `condition` is falsy; returns nothing otherwise.
function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Polls `probe` (sync or async) every 100 ms; resolves with its first truthy value, or throws
// "timed out waiting for <what>" once `ms` have passed.
async function waitFor(what, ms, probe) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Calls `onLine` with each complete line `stream` delivers, without its newline.
function onLines(stream, onLine) {
  let buffered = "";
  stream.on("data", (data) => {
    buffered += data.toString();
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      onLine(line);
    }
  });
}

// The script's arguments after the script name: `names.length` of them, or prints
// "usage: <usage>" and exits with status 2 when one is missing.
function scriptArgs(usage, names) {
  const args = process.argv.slice(2, 2 + names.length);
  if (args.length < names.length || args.some((a) => !a)) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return args;
}

// Connects a client without security to `url` and opens a session; resolves with
// { client, session } or rejects with the connection's or the session's error.
async function connect(url, applicationName) {
  const client = OPCUAClient.create({
    applicationName,
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    requestedSessionTimeout: 60000,
  });
  await client.connect(url);
  const session = await client.createSession();
  return { client, session };
}

// Closes the session, then the connection, of what `connect` resolved with.
async function disconnect({ client, session }) {
  await session.close();
  await client.disconnect();
}

// A subscription publishing every 100 ms on `session`; resolves once the server created it.
async function subscribe(session) {
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 1000, publishingEnabled: true, priority: 1,
  });
  await new Promise((resolve) => subscription.on("started", resolve));
  return subscription;
}

// Creates an event monitored item on `nodeId` that hands each event's field Variants to
// `onEvent`; resolves with the item once the server accepted it, or rejects with its StatusCode.
function monitorEvents(subscription, nodeId, filter, onEvent) {
  const item = ClientMonitoredItem.create(subscription,
    { nodeId, attributeId: AttributeIds.EventNotifier },
    { samplingInterval: 0, queueSize: 100, discardOldest: true, filter },
    TimestampsToReturn.Neither);
  item.on("changed", onEvent);
  return new Promise((resolve, reject) => {
    item.once("initialized", () => resolve(item));
    item.once("err", (message) => reject(new Error(`CreateMonitoredItems answered ${message}`)));
  });
}

// Sends the server SIGTERM; resolves once it exited with status 0, throws when it did not.
async function stopServer(srv) {
  srv.kill("SIGTERM");
  const end = await srv.exited;
  check(end.code === 0, `server exited with ${end.code} ${end.signal} on SIGTERM`);
}

// A condition's NodeId: ns=1 with the ByteString "<source>#<condition>".
const conditionNodeId = (name) => new NodeId(NodeId.NodeIdType.BYTESTRING, Buffer.from(name, "utf8"), 1);

// The input arguments of a condition's Acknowledge method: the EventId and the comment.
const acknowledgeArguments = (eventId, comment) => [
  new Variant({ dataType: DataType.ByteString, value: eventId }),
  new Variant({ dataType: DataType.LocalizedText, value: { text: comment } }),
];

class Run {
  // Creates the work directory <tmp>/<prefix>XXXXXX; children and steps start empty.
  constructor(prefix) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.children = [];
    this.passed = new Set();
    this.failures = 0;
  }

  // Spawns `program`; the child is killed at cleanup and `exited` resolves with { code, signal }.
  spawn(program, args, options) {
    const child = spawn(program, args, options);
    this.children.push(child);
    child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    return child;
  }

  // The environment the server runs in: `registry` as its store, traces in the work directory.
  serverEnv(registry) {
    return { ...process.env, TOLVANE35_REGISTRY: registry, TOLVANE35_TRACE_DIR: this.work };
  }

  // A plcsim with --control on the pseudo-terminal link `link`: `ready` resolves with its first
  // line (the slave path), `send` writes one command and resolves with its answer line.
  startPlcsim(plcsim, args, link) {
    const child = this.spawn(plcsim, [...args, "--link", link, "--control"],
      { stdio: ["pipe", "pipe", "inherit"] });
    const answers = [];
    onLines(child.stdout, (line) => {
      const waiter = answers.shift();
      if (waiter) waiter(line);
    });
    child.ready = new Promise((resolve) => answers.push(resolve));
    child.send = (command) => new Promise((resolve) => {
      answers.push(resolve);
      child.stdin.write(command + "\n");
    });
    return child;
  }

  // Starts the server on an ephemeral port (then `extraArgs`) with its stderr echoed; resolves
  // with the child, its `url` set, once it logs "listening on <url>", or rejects when it exits first.
  startServer(server, registry, extraArgs = []) {
    const child = this.spawn(server, ["--endpoint", "opc.tcp://127.0.0.1:0", ...extraArgs], {
      stdio: ["ignore", "inherit", "pipe"], env: this.serverEnv(registry),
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

  // Writes the registry of the plant in tests/opcua/alarms_plant.txt on the line `line` into
  // the work directory; returns its path.
  writeAlarmsRegistry(line) {
    const registry = path.join(this.work, "registry.reg");
    const template = fs.readFileSync(path.join(__dirname, "alarms_registry.reg.in"), "utf8");
    fs.writeFileSync(registry, template.replaceAll("@PLANT_DIR@", __dirname).replaceAll("@LINE@", line));
    return registry;
  }

  // tolvane35ctl events --endpoint URL --seconds N --json: its stdout lines parsed in `lines`
  // ({ unparsed } for a line that is no JSON), its stderr in `errors`.
  startCtlEvents(ctl, url, seconds) {
    const child = this.spawn(ctl, ["events", "--endpoint", url, "--seconds", String(seconds), "--json"],
      { stdio: ["ignore", "pipe", "pipe"] });
    child.lines = [];
    child.errors = "";
    onLines(child.stdout, (line) => {
      try {
        child.lines.push(JSON.parse(line));
      } catch (error) {
        child.lines.push({ unparsed: line });
      }
    });
    child.stderr.on("data", (data) => { child.errors += data.toString(); });
    return child;
  }

  // Runs `body` unless a step in `needs` did not pass: prints "skip - <name>: needs ..." and
  // resolves false when one did not, "ok - <name>" and true when `body` resolved,
  // "not ok - <name>: <reason>" and false (counted in `failures`) when it threw.
  async step(name, needs, body) {
    const missing = needs.filter((n) => !this.passed.has(n));
    if (missing.length) {
      console.log(`skip - ${name}: needs "${missing.join("\", \"")}"`);
      return false;
    }
    try {
      await body();
      this.passed.add(name);
      console.log(`ok - ${name}`);
      return true;
    } catch (error) {
      this.failures++;
      console.log(`not ok - ${name}: ${error.message}`);
      return false;
    }
  }

  // Kills the children still running; keeps the work directory (and says so on stderr) when
  // `keep`, removes it otherwise.
  cleanup(keep) {
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    if (keep) console.error(`(work files kept in ${this.work})`);
    else fs.rmSync(this.work, { recursive: true, force: true });
  }

  // Runs `main` under a limit of `seconds` and exits: 0 when it resolved with no failed step,
  // 1 when a step failed, it threw ("not ok - <reason>") or ran past the limit.
  main(main, seconds) {
    const timer = setTimeout(() => {
      console.error(`not ok - the test ran past ${seconds} s`);
      this.cleanup(true);
      process.exit(1);
    }, seconds * 1000);
    main().then(() => {
      clearTimeout(timer);
      this.cleanup(this.failures > 0);
      process.exit(this.failures > 0 ? 1 : 0);
    }, (error) => {
      clearTimeout(timer);
      console.error(`not ok - ${error.message}`);
      this.cleanup(true);
      process.exit(1);
    });
  }
}

module.exports = {
  opcua, sleep, check, waitFor, onLines, scriptArgs, connect, disconnect, subscribe, stopServer,
  monitorEvents, conditionNodeId, acknowledgeArguments, Run,
};
