// tolvane35ctl events --endpoint end to end: the plant of tests/opcua/alarms_plant.txt on a
// simulated PLC, the real `tolvane35` server, `tolvane35ctl events --endpoint` following it, and
// a node-opcua client that acknowledges the alarm. The activation and the client's
// acknowledgement must both show in tolvane35ctl's output; SIGTERM ends it with status 0, and an
// endpoint nobody listens on, or a server that goes away, ends it with status 1 and a message
// naming the endpoint.
// Usage: node ctl_events_endpoint_e2e.js SERVER PLCSIM CTL
// Prints "ok - <step>" or "not ok - <step>: <reason>"; the exit status is 1 when a step failed.
"use strict";

const path = require("path");
const {
  opcua, check, waitFor: waitForMs, scriptArgs, connect, disconnect, subscribe, monitorEvents,
  conditionNodeId, acknowledgeArguments, Run,
} = require("../opcua/harness.js");

const { constructEventFilter } = opcua;

const [server, plcsim, ctl] = scriptArgs("node ctl_events_endpoint_e2e.js SERVER PLCSIM CTL",
  ["SERVER", "PLCSIM", "CTL"]);

const LEVEL = "Line1.PLC1.Tank.Level";  // %R1: HI 80 (500), HI_HI 90 (700), both acknowledged
const LEVEL_CONDITION = `${LEVEL}#LIMIT_EXCEEDED`;
const ACKNOWLEDGE_METHOD = "ns=0;i=9111";
const SERVER_OBJECT = "ns=0;i=2253";
const WAIT_MS = 15000;

const run = new Run("t35-ctl-events-");
const waitFor = (what, probe) => waitForMs(what, WAIT_MS, probe);
const step = (name, body) => run.step(name, [], body);
const startCtl = (url, seconds) => run.startCtlEvents(ctl, url, seconds);

async function main() {
  await step("an endpoint nobody listens on: exit status 1 naming the endpoint", async () => {
    const url = "opc.tcp://127.0.0.1:1";
    const c = startCtl(url, 1);
    const end = await c.exited;
    check(end.code === 1, `exit status ${end.code} ${end.signal}`);
    check(c.errors.includes(url), `stderr does not name ${url}: ${c.errors}`);
  });

  const line = path.join(run.work, "line");
  const sim = run.startPlcsim(plcsim, ["--plc", "PLC1", "--set", "PLC1@%R1=50"], line);
  await sim.ready;
  const srv = await run.startServer(server, run.writeAlarmsRegistry(line));

  const ctlRun = startCtl(srv.url, 60);
  const follows = await step("tolvane35ctl events follows the server", async () => {
    await waitFor("tolvane35ctl's watching line", () => ctlRun.errors.includes("watching") || ctlRun.exitCode !== null);
    check(ctlRun.exitCode === null, `tolvane35ctl ended: ${ctlRun.errors}`);
  });

  // The acknowledging client, subscribed before the activation so that it holds its EventId.
  const conn = await connect(srv.url, "tolvane35-ctl-events-e2e");
  const { session } = conn;
  const subscription = await subscribe(session);
  const seen = [];
  await monitorEvents(subscription, SERVER_OBJECT,
    constructEventFilter(["EventId", "SourceName", "ActiveState.Id", "LimitState.CurrentState"]),
    (f) => seen.push({ eventId: f[0].value, source: f[1].value, active: f[2].value,
      state: f[3].value && f[3].value.text }));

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
    const result = await session.call({ objectId: conditionNodeId(LEVEL_CONDITION), methodId: ACKNOWLEDGE_METHOD,
      inputArguments: acknowledgeArguments(event.eventId, "seen from node") });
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
  await disconnect(conn);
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

run.main(main, 60);
