// Alarms and events end to end with a third-party OPC UA client (node-opcua-client): the plant of
// alarms_plant.txt on a simulated PLC over a pseudo-terminal, the real `tolvane35` program, and a
// client that subscribes to events on the Server object. A tank level crosses HI and HI_HI (an
// exclusive limit alarm), the client acknowledges it through the condition's Acknowledge method,
// the level returns; a pump trip raises an off-normal alarm; ConditionRefresh replays what is
// retained; a write raises a tracking event and a System Message event. `tolvane35ctl events
// --endpoint` follows the same server and shows the client's acknowledgement.
// Usage: node alarms_e2e.js SERVER PLCSIM CTL
// Every step prints "ok - <step>", "not ok - <step>: <reason>" or "skip - <step>: <reason>"
// (a step that needs one that did not pass is skipped); the exit status is 1 when a step failed.
"use strict";

const path = require("path");
const {
  AttributeIds, BrowseDirection, DataType, StatusCodes, NodeId, Variant, LiteralOperand,
  ContentFilterElement, FilterOperator, constructEventFilter, makeBrowsePath, resolveNodeId,
} = require("node-opcua-client");
const {
  sleep, check, waitFor, scriptArgs, connect, disconnect, subscribe, stopServer,
  monitorEvents: monitorFields, conditionNodeId, acknowledgeArguments, Run,
} = require("./harness.js");

const [server, plcsim, ctl] = scriptArgs("node alarms_e2e.js SERVER PLCSIM CTL", ["SERVER", "PLCSIM", "CTL"]);

// The plant (alarms_plant.txt): the branches Line1 / PLC1 / Tank and Pump, their items and
// conditions.
const TANK = "Line1.PLC1.Tank";
const PUMP = "Line1.PLC1.Pump";
const LEVEL = `${TANK}.Level`;        // %R1, limit alarm: HI 80 (500), HI_HI 90 (700)
const SETPOINT = `${TANK}.Setpoint`;  // %R2, no alarm; the write step writes it
const TRIP = `${PUMP}.Trip`;          // %M1, digital alarm when 1 (600)
const LEVEL_CONDITION = `${LEVEL}#LIMIT_EXCEEDED`;
const TRIP_CONDITION = `${TRIP}#DIGITAL_EXCEPTION`;
// The engine's event categories, whose ids are the own event types' numeric NodeIds (ns=1).
const LIMIT_TYPE = `ns=1;i=${0xEC000100}`;
const DIGITAL_TYPE = `ns=1;i=${0xEC000101}`;
const ADVANCED_CONTROL_TYPE = `ns=1;i=${0xEC00000A}`;  // tracking events of writes
const SYSTEM_MESSAGE_TYPE = `ns=1;i=${0xEC000007}`;
// Namespace 0.
const SERVER_OBJECT = "ns=0;i=2253";
const CONDITION_TYPE = "ns=0;i=2782";
const REFRESH_START = "ns=0;i=2787";
const REFRESH_END = "ns=0;i=2788";
const AUDIT_UPDATE_EVENT_TYPE = "ns=0;i=2099";
const SYSTEM_EVENT_TYPE = "ns=0;i=2130";
const EXCLUSIVE_LIMIT_ALARM_TYPE = "ns=0;i=9341";
const OFF_NORMAL_ALARM_TYPE = "ns=0;i=10637";
const ACKNOWLEDGE_METHOD = "ns=0;i=9111";
const CONDITION_REFRESH_METHOD = "ns=0;i=3875";
const CONDITION_REFRESH2_METHOD = "ns=0;i=12912";
const HAS_CONDITION = "ns=0;i=9006";
const HAS_SUBTYPE = "ns=0;i=45";
const HAS_NOTIFIER = "ns=0;i=48";
const HAS_EVENT_SOURCE = "ns=0;i=36";
const SUBSCRIBE_TO_EVENTS = 1;  // EventNotifier bit

// What the event item selects, in order; an event is logged as an object keyed by these names.
const SELECT = [
  "EventId", "EventType", "SourceName", "Message", "Severity", "ConditionId", "ActiveState.Id",
  "AckedState.Id", "Retain", "LimitState.CurrentState", "HighLimit", "HighHighLimit", "1:CV",
  "1:LIMIT VALUE EXCEEDED", "ClientUserId", "Comment", "NormalState",
];

// Generous: the alarm groups poll every 100 ms; this only bounds a failure.
const WAIT_MS = 15000;

const run = new Run("t35-alarms-");
const { passed } = run;
const step = (name, needs, body) => run.step(name, needs, body);

async function plcSet(sim, assignment) {
  const answer = await sim.send(`set ${assignment}`);
  check(answer === "ok", `plcsim refused "set ${assignment}": ${answer}`);
}

// The events an event monitored item receives, each as an object keyed by the names it selects
// (null for a field the event does not have).
class EventLog {
  constructor(names) {
    this.names = names;
    this.events = [];
  }
  add(fields) {
    const event = {};
    this.names.forEach((name, i) => {
      const v = fields[i];
      event[name] = v && v.dataType !== DataType.Null ? v.value : null;
    });
    this.events.push(event);
  }
  // The first event at or after `cursor.at` that matches; the cursor moves past it.
  async next(what, cursor, match) {
    return waitFor(what, WAIT_MS, () => {
      for (; cursor.at < this.events.length; cursor.at++) {
        const event = this.events[cursor.at];
        if (match(event)) {
          cursor.at++;
          return event;
        }
      }
      return null;
    });
  }
}

// An event monitored item on `nodeId` whose events go to `log`; resolves with the item once the
// server accepted it, or fails with the item's StatusCode.
const monitorEvents = (subscription, nodeId, filter, log) =>
  monitorFields(subscription, nodeId, filter, (fields) => log.add(fields));

const idText = (nodeId) => (nodeId ? resolveNodeId(nodeId).toString() : "null");
function conditionName(nodeId) {
  if (!nodeId || nodeId.namespace !== 1 || nodeId.identifierType !== NodeId.NodeIdType.BYTESTRING) {
    return null;
  }
  return Buffer.from(nodeId.value).toString("utf8");
}
const text = (localized) => (localized ? localized.text : null);
// An event's fields in a failure message.
function describe(event) {
  const out = {};
  for (const [k, v] of Object.entries(event)) {
    if (v === null) continue;
    if (Buffer.isBuffer(v)) out[k] = v.toString("hex");
    else if (v instanceof NodeId) out[k] = conditionName(v) !== null ? `b:${conditionName(v)}` : v.toString();
    else if (v && typeof v === "object" && "text" in v) out[k] = v.text;
    else out[k] = v;
  }
  return JSON.stringify(out);
}
// Checks `event[name]` against `expected`; NodeIds by their text, LocalizedText by its text.
function expectFields(event, expected) {
  for (const [name, want] of Object.entries(expected)) {
    let got = event[name];
    if (got instanceof NodeId) got = conditionName(got) !== null ? conditionName(got) : got.toString();
    else if (got && typeof got === "object" && "text" in got) got = got.text;
    check(got === want, `${name} is ${JSON.stringify(got)}, expected ${JSON.stringify(want)} in ${describe(event)}`);
  }
}

// The targets of `nodeId`'s references of `referenceTypeId` (and its subtypes), as NodeId text.
async function targets(session, nodeId, referenceTypeId, browseDirection) {
  const result = await session.browse({
    nodeId, browseDirection, referenceTypeId, includeSubtypes: true, nodeClassMask: 0, resultMask: 63,
  });
  check(result.statusCode.isGood(), `browse of ${nodeId}: ${result.statusCode.toString()}`);
  return result.references.map((ref) => ref.nodeId.toString());
}

// The namespace-0 or own type `typeId` derives from, by its inverse HasSubtype reference.
async function supertypeOf(session, typeId) {
  const result = await session.browse({
    nodeId: typeId, browseDirection: BrowseDirection.Inverse, referenceTypeId: HAS_SUBTYPE,
    includeSubtypes: false, nodeClassMask: 0, resultMask: 63,
  });
  check(result.statusCode.isGood(), `browse of ${typeId}: ${result.statusCode.toString()}`);
  check(result.references.length === 1, `${typeId} has ${result.references.length} supertypes`);
  return result.references[0].nodeId.toString();
}

// Calls a condition's method as a client that knows only the condition does: the method's
// NodeId by TranslateBrowsePathsToNodeIds from the condition, then Call.
async function callOnCondition(session, condition, methodName, inputArguments) {
  const found = await session.translateBrowsePath(makeBrowsePath(condition, `/${methodName}`));
  check(found.statusCode.isGood() && found.targets.length === 1,
    `TranslateBrowsePath(${describe({ c: condition })}, "${methodName}") answered ` +
    `${found.statusCode.toString()} with ${(found.targets || []).length} targets`);
  const methodId = found.targets[0].targetId;
  return { methodId, result: await session.call({ objectId: condition, methodId, inputArguments }) };
}

async function main() {
  const line = path.join(run.work, "line");
  const sim = run.startPlcsim(plcsim, ["--plc", "PLC1", "--set", "PLC1@%R1=50", "--set", "PLC1@%R2=0"], line);
  await sim.ready;
  const srv = await run.startServer(server, run.writeAlarmsRegistry(line));
  let conn;
  let session;
  let subscription;
  let mainItem;  // the event item that selects SELECT
  const log = new EventLog(SELECT);
  const audit = new EventLog(["EventType", "SourceName", "Message", "Severity"]);
  const tank = new EventLog(["SourceName", "ConditionId", "ActiveState.Id"]);
  const cursor = { at: 0 };
  let levelHiHi;   // the HI_HI activation event of the level
  let tripActive;  // the pump trip's latest event, whose EventId its acknowledgement names

  await step("connect", [], async () => {
    conn = await connect(srv.url, "tolvane35-alarms-e2e");
    ({ session } = conn);
  });

  await step("browse the plant's items", ["connect"], async () => {
    for (const [branch, items] of [[TANK, [LEVEL, SETPOINT]], [PUMP, [TRIP]]]) {
      const found = await targets(session, `ns=1;s=${branch}`, "HierarchicalReferences", BrowseDirection.Forward);
      for (const item of items) check(found.includes(`ns=1;s=${item}`), `browse of ${branch} found ${found.join(", ")}`);
    }
    const level = await session.read({ nodeId: `ns=1;s=${LEVEL}`, attributeId: AttributeIds.Value, maxAge: 0 });
    check(level.statusCode.isGood() && level.value.value === 50, `Level reads ${level.value.value} ${level.statusCode.toString()}`);
  });

  await step("the notifiers from the Server object down to the alarmed items and their conditions", ["connect"], async () => {
    // HasNotifier from the Server object down the branches, HasEventSource to the alarmed items.
    const hierarchy = [
      [SERVER_OBJECT, HAS_NOTIFIER, ["ns=1;s=Line1"]],
      ["ns=1;s=Line1", HAS_NOTIFIER, ["ns=1;s=Line1.PLC1"]],
      ["ns=1;s=Line1.PLC1", HAS_NOTIFIER, [`ns=1;s=${TANK}`, `ns=1;s=${PUMP}`]],
      [`ns=1;s=${TANK}`, HAS_EVENT_SOURCE, [`ns=1;s=${LEVEL}`]],
      [`ns=1;s=${PUMP}`, HAS_EVENT_SOURCE, [`ns=1;s=${TRIP}`]],
    ];
    for (const [from, reference, want] of hierarchy) {
      const notifier = await session.read({ nodeId: from, attributeId: AttributeIds.EventNotifier });
      check(notifier.statusCode.isGood() && (notifier.value.value & SUBSCRIBE_TO_EVENTS) !== 0,
        `EventNotifier of ${from}: ${notifier.value.value} ${notifier.statusCode.toString()}`);
      const found = await targets(session, from, reference, BrowseDirection.Forward);
      check(JSON.stringify(found.sort()) === JSON.stringify(want.sort()), `${reference} from ${from}: ${found.join(", ")}`);
    }
    for (const [item, condition] of [[LEVEL, LEVEL_CONDITION], [TRIP, TRIP_CONDITION]]) {
      const found = await targets(session, `ns=1;s=${item}`, HAS_CONDITION, BrowseDirection.Forward);
      check(JSON.stringify(found) === JSON.stringify([conditionNodeId(condition).toString()]),
        `HasCondition from ${item}: ${found.join(", ")}`);
    }
    check(await supertypeOf(session, LIMIT_TYPE) === EXCLUSIVE_LIMIT_ALARM_TYPE, "Limit does not derive from ExclusiveLimitAlarmType");
    check(await supertypeOf(session, DIGITAL_TYPE) === OFF_NORMAL_ALARM_TYPE, "Digital does not derive from OffNormalAlarmType");
  });

  const alarms = "an event monitored item on the Server object";
  await step(alarms, ["connect"], async () => {
    subscription = await subscribe(session);
    mainItem = await monitorEvents(subscription, SERVER_OBJECT, constructEventFilter(SELECT), log);
    const result = mainItem.filterResult;
    check(!result || (result.selectClauseResults || []).every((s) => s.isGood()),
      `select clause results: ${result && result.selectClauseResults.map((s) => s.toString()).join(", ")}`);
  });

  await step("an event item on the branch Tank", [alarms], async () => {
    await monitorEvents(subscription, `ns=1;s=${TANK}`, constructEventFilter(tank.names), tank);
  });

  await step("an event item whose where clause keeps only audit events", [alarms], async () => {
    const ofAudit = new ContentFilterElement({
      filterOperator: FilterOperator.OfType,
      filterOperands: [new LiteralOperand({
        value: new Variant({ dataType: DataType.NodeId, value: resolveNodeId(AUDIT_UPDATE_EVENT_TYPE) }),
      })],
    });
    await monitorEvents(subscription, SERVER_OBJECT, constructEventFilter(audit.names, ofAudit), audit);
  });

  let ctlEvents;  // tolvane35ctl events --endpoint
  const CTL_STEP = "tolvane35ctl events --endpoint follows the server";
  await step(CTL_STEP, ["connect"], async () => {
    ctlEvents = run.startCtlEvents(ctl, srv.url, 240);
    await waitFor("tolvane35ctl's watching line", WAIT_MS,
      () => ctlEvents.errors.includes("watching") || ctlEvents.exitCode !== null);
    check(ctlEvents.exitCode === null, `tolvane35ctl ended with ${ctlEvents.exitCode}: ${ctlEvents.errors}`);
  });

  const ACK_STEP = "Acknowledge through the condition's method: AckedState true";
  await step("the level crosses HI: an exclusive limit alarm in state High", [alarms], async () => {
    await plcSet(sim, "PLC1@%R1=85");
    const e = await log.next("the HI activation", cursor,
      (x) => x.SourceName === LEVEL && x["ActiveState.Id"] === true);
    expectFields(e, {
      EventType: LIMIT_TYPE, ConditionId: LEVEL_CONDITION, "LimitState.CurrentState": "High",
      Severity: 500, Message: "Tank 1 high", "AckedState.Id": false, Retain: true, "1:CV": 85,
      "1:LIMIT VALUE EXCEEDED": 80, HighLimit: 80, HighHighLimit: 90,
    });
    check(Buffer.isBuffer(e.EventId) && e.EventId.length === 20, `EventId of ${e.EventId && e.EventId.length} bytes`);
  });

  await step("the level crosses HI_HI: state HighHigh", ["the level crosses HI: an exclusive limit alarm in state High"], async () => {
    await plcSet(sim, "PLC1@%R1=95");
    levelHiHi = await log.next("the HI_HI activation", cursor,
      (x) => x.SourceName === LEVEL && text(x["LimitState.CurrentState"]) === "HighHigh");
    expectFields(levelHiHi, {
      EventType: LIMIT_TYPE, ConditionId: LEVEL_CONDITION, "ActiveState.Id": true, Severity: 700,
      Message: "Tank 1 high high", "AckedState.Id": false, Retain: true, "1:CV": 95,
      "1:LIMIT VALUE EXCEEDED": 90, HighLimit: 80, HighHighLimit: 90,
    });
  });

  const hihi = "the level crosses HI_HI: state HighHigh";
  await step(ACK_STEP, [hihi], async () => {
    const { methodId, result } = await callOnCondition(session, conditionNodeId(LEVEL_CONDITION), "Acknowledge",
      acknowledgeArguments(levelHiHi.EventId, "seen by the alarms test"));
    check(methodId.toString() === ACKNOWLEDGE_METHOD, `Acknowledge is ${methodId.toString()}`);
    check(result.statusCode.isGood(), `Acknowledge answered ${result.statusCode.toString()}`);
    const e = await log.next("the acknowledgement", cursor,
      (x) => x.SourceName === LEVEL && x["AckedState.Id"] === true);
    expectFields(e, { ConditionId: LEVEL_CONDITION, "ActiveState.Id": true, Retain: true, "LimitState.CurrentState": "HighHigh" });
    expectFields(e, { Comment: "seen by the alarms test" });
    // The acknowledger is the session, by its name.
    check(typeof e.ClientUserId === "string" && e.ClientUserId.includes(session.name),
      `ClientUserId of the acknowledgement is ${JSON.stringify(e.ClientUserId)}, the session's name ${session.name}`);
  });

  await step("Acknowledge again, and with a malformed EventId, is refused", [ACK_STEP], async () => {
    const condition = conditionNodeId(LEVEL_CONDITION);
    let r = await session.call({ objectId: condition, methodId: ACKNOWLEDGE_METHOD,
      inputArguments: acknowledgeArguments(levelHiHi.EventId, "again") });
    check(r.statusCode.equals(StatusCodes.BadConditionBranchAlreadyAcked), `a second Acknowledge answered ${r.statusCode.toString()}`);
    r = await session.call({ objectId: condition, methodId: ACKNOWLEDGE_METHOD,
      inputArguments: acknowledgeArguments(Buffer.from("short"), "bad id") });
    check(r.statusCode.equals(StatusCodes.BadEventIdUnknown), `a 5-byte EventId answered ${r.statusCode.toString()}`);
  });

  await step("the level back to normal: inactive, acknowledged, no longer retained", [hihi], async () => {
    await plcSet(sim, "PLC1@%R1=40");
    const e = await log.next("the return to normal", cursor,
      (x) => x.SourceName === LEVEL && x["ActiveState.Id"] === false);
    // Acknowledged while active (when that step passed): nothing is left to acknowledge.
    const acked = passed.has(ACK_STEP);
    expectFields(e, { ConditionId: LEVEL_CONDITION, "AckedState.Id": acked, Retain: !acked, "1:CV": 40 });
  });

  await step("the pump trips: an off-normal alarm", [alarms], async () => {
    await plcSet(sim, "PLC1@%M1=1");
    tripActive = await log.next("the trip", cursor, (x) => x.SourceName === TRIP && x["ActiveState.Id"] === true);
    expectFields(tripActive, {
      EventType: DIGITAL_TYPE, ConditionId: TRIP_CONDITION, Severity: 600, Message: "Pump 1 tripped",
      "AckedState.Id": false, Retain: true, "1:CV": true, "LimitState.CurrentState": null,
      NormalState: `${TRIP_CONDITION}#NormalState`,
    });
    // The NormalState variable the off-normal alarm names holds the value that is normal.
    const normal = await session.read({ nodeId: tripActive.NormalState, attributeId: AttributeIds.Value });
    check(normal.statusCode.isGood() && normal.value.value === false,
      `NormalState reads ${normal.value.value} ${normal.statusCode.toString()}`);
    await plcSet(sim, "PLC1@%M1=0");
    const back = await log.next("the trip's return", cursor, (x) => x.SourceName === TRIP && x["ActiveState.Id"] === false);
    expectFields(back, { ConditionId: TRIP_CONDITION, "AckedState.Id": false, Retain: true });
    tripActive = back;  // the latest notification names the activation still to acknowledge
  });

  await step("the item on the branch Tank saw the level's alarm and not the pump's",
    ["an event item on the branch Tank", "the pump trips: an off-normal alarm", hihi], async () => {
      const sources = new Set(tank.events.map((x) => x.SourceName));
      check(tank.events.some((x) => conditionName(x.ConditionId) === LEVEL_CONDITION && x["ActiveState.Id"] === true),
        `no activation of the level: ${tank.events.map(describe).join(" ")}`);
      check(!sources.has(TRIP), `the pump's trip reached the branch Tank: ${tank.events.map(describe).join(" ")}`);
    });

  await step("ConditionRefresh replays the retained conditions between RefreshStart and RefreshEnd",
    ["the pump trips: an off-normal alarm", "the level back to normal: inactive, acknowledged, no longer retained"], async () => {
      const from = cursor.at;
      const r = await session.call({
        objectId: CONDITION_TYPE, methodId: CONDITION_REFRESH_METHOD,
        inputArguments: [new Variant({ dataType: DataType.UInt32, value: subscription.subscriptionId })],
      });
      check(r.statusCode.isGood(), `ConditionRefresh answered ${r.statusCode.toString()}`);
      await log.next("RefreshStart", cursor, (x) => idText(x.EventType) === REFRESH_START);
      const start = cursor.at;
      await log.next("RefreshEnd", cursor, (x) => idText(x.EventType) === REFRESH_END);
      const replayed = log.events.slice(start, cursor.at - 1);
      check(log.events.slice(from, start - 1).every((x) => idText(x.EventType) !== REFRESH_END), "RefreshEnd before RefreshStart");
      const trips = replayed.filter((x) => conditionName(x.ConditionId) === TRIP_CONDITION);
      check(trips.length === 1, `the refresh replayed the trip ${trips.length} times: ${replayed.map(describe).join(" ")}`);
      expectFields(trips[0], { "ActiveState.Id": false, "AckedState.Id": false, Retain: true, Severity: 600 });
      // The level is inactive; it is retained only when its acknowledgement did not pass.
      const levels = replayed.filter((x) => conditionName(x.ConditionId) === LEVEL_CONDITION).length;
      check(levels === (passed.has(ACK_STEP) ? 0 : 1), `the refresh replayed the level ${levels} times`);
      const bad = await session.call({
        objectId: CONDITION_TYPE, methodId: CONDITION_REFRESH_METHOD,
        inputArguments: [new Variant({ dataType: DataType.UInt32, value: subscription.subscriptionId + 1000 })],
      });
      check(bad.statusCode.equals(StatusCodes.BadSubscriptionIdInvalid), `ConditionRefresh of no subscription answered ${bad.statusCode.toString()}`);
    });

  await step("acknowledging the inactive trip ends its retention", ["the pump trips: an off-normal alarm"], async () => {
    const { result } = await callOnCondition(session, conditionNodeId(TRIP_CONDITION), "Acknowledge",
      acknowledgeArguments(tripActive.EventId, "pump reset"));
    check(result.statusCode.isGood(), `Acknowledge answered ${result.statusCode.toString()}`);
    const e = await log.next("the trip's acknowledgement", cursor, (x) => x.SourceName === TRIP && x["AckedState.Id"] === true);
    expectFields(e, { ConditionId: TRIP_CONDITION, "ActiveState.Id": false, Retain: false });
  });

  await step("ConditionRefresh2 of the item replays nothing once every condition is normal and acknowledged",
    ["acknowledging the inactive trip ends its retention", "the level back to normal: inactive, acknowledged, no longer retained"], async () => {
      const r = await session.call({
        objectId: CONDITION_TYPE, methodId: CONDITION_REFRESH2_METHOD,
        inputArguments: [new Variant({ dataType: DataType.UInt32, value: subscription.subscriptionId }),
          new Variant({ dataType: DataType.UInt32, value: mainItem.monitoredItemId })],
      });
      check(r.statusCode.isGood(), `ConditionRefresh2 answered ${r.statusCode.toString()}`);
      await log.next("RefreshStart", cursor, (x) => idText(x.EventType) === REFRESH_START);
      const start = cursor.at;
      await log.next("RefreshEnd", cursor, (x) => idText(x.EventType) === REFRESH_END);
      const replayed = log.events.slice(start, cursor.at - 1).filter((x) => x.ConditionId !== null);
      check(replayed.length === 0, `the refresh replayed ${replayed.map(describe).join(" ")}`);
    });

  await step("a write raises a tracking event and a System Message event", [alarms], async () => {
    const w = await session.write({ nodeId: `ns=1;s=${SETPOINT}`, attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Int16, value: 42 } } });
    check(w.isGood(), `write: ${w.toString()}`);
    check((await sim.send("get PLC1@%R2")) === "42", "plcsim did not receive the write");
    const tracking = await log.next("the tracking event", cursor,
      (x) => x.SourceName === SETPOINT && idText(x.EventType) === ADVANCED_CONTROL_TYPE);
    expectFields(tracking, { Message: "Write operation succeeded.", Severity: 100, ConditionId: null });
    const system = await log.next("the System Message event", cursor,
      (x) => x.SourceName === SETPOINT && idText(x.EventType) === SYSTEM_MESSAGE_TYPE);
    expectFields(system, { Message: "Write operation succeeded.", Severity: 100, ConditionId: null });
    check(await supertypeOf(session, ADVANCED_CONTROL_TYPE) === AUDIT_UPDATE_EVENT_TYPE, "the tracking event type does not derive from AuditUpdateEventType");
    check(await supertypeOf(session, SYSTEM_MESSAGE_TYPE) === SYSTEM_EVENT_TYPE, "the System Message type does not derive from SystemEventType");
  });

  await step("the where clause OfType AuditUpdateEventType passed only the tracking event",
    ["a write raises a tracking event and a System Message event", "an event item whose where clause keeps only audit events",
      "ConditionRefresh replays the retained conditions between RefreshStart and RefreshEnd"], async () => {
      await sleep(500);  // one more publishing cycle for the second item
      // ConditionRefresh framed every event item of the subscription: RefreshStart and
      // RefreshEnd pass any where clause, the replayed conditions do not pass this one.
      const got = audit.events.map((x) => idText(x.EventType));
      const want = [REFRESH_START, REFRESH_END, ADVANCED_CONTROL_TYPE];
      check(JSON.stringify(got) === JSON.stringify(want), `the audit item received ${audit.events.map(describe).join(" ")}`);
      expectFields(audit.events[2], { SourceName: SETPOINT, Message: "Write operation succeeded.", Severity: 100 });
    });

  await step("tolvane35ctl events shows the acknowledgement by the client", [CTL_STEP, ACK_STEP], async () => {
    const isLevel = (l) => l.kind === "condition" && l.source === LEVEL && l.condition === "LIMIT_EXCEEDED";
    await waitFor("the HI_HI activation in tolvane35ctl's output", WAIT_MS,
      () => ctlEvents.lines.find((l) => isLevel(l) && l.active === true && l.acked === false && l.subCondition === "HI_HI"));
    await waitFor("the acknowledgement in tolvane35ctl's output", WAIT_MS,
      () => ctlEvents.lines.find((l) => isLevel(l) && l.active === true && l.acked === true));
  });

  await step("SIGTERM ends tolvane35ctl events with status 0", [CTL_STEP], async () => {
    ctlEvents.kill("SIGTERM");
    const end = await ctlEvents.exited;
    check(end.code === 0, `tolvane35ctl exited with ${end.code} ${end.signal}: ${ctlEvents.errors}`);
  });

  await step("the session closes and SIGTERM ends the server cleanly", ["connect"], async () => {
    if (subscription) await subscription.terminate();
    await disconnect(conn);
    await stopServer(srv);
  });
}

run.main(main, 300);
