// Browses a server's Objects folder with node-opcua-client and reads every variable of
// namespace 1: a quick look at what a client sees.
// Usage: node tests/opcua/browse.js [opc.tcp://127.0.0.1:4840]
"use strict";

const {
  OPCUAClient, AttributeIds, BrowseDirection, MessageSecurityMode, NodeClass, SecurityPolicy,
} = require("node-opcua-client");

const url = process.argv[2] || "opc.tcp://127.0.0.1:4840";

async function walk(session, nodeId, depth) {
  const result = await session.browse({
    nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true, nodeClassMask: NodeClass.Object | NodeClass.Variable, resultMask: 63,
  });
  for (const ref of result.references) {
    if (ref.nodeId.namespace !== 1) continue;
    const indent = "  ".repeat(depth);
    if (ref.nodeClass === NodeClass.Variable) {
      const dv = await session.read({ nodeId: ref.nodeId, attributeId: AttributeIds.Value });
      const value = dv.value.value;
      const shown = value && value.length !== undefined && typeof value !== "string"
        ? `[${Array.from(value).join(", ")}]` : String(value);
      console.log(`${indent}${ref.displayName.text} = ${shown} (${dv.statusCode.name}) ${ref.nodeId.toString()}`);
    } else {
      console.log(`${indent}${ref.displayName.text}/`);
      await walk(session, ref.nodeId, depth + 1);
    }
  }
}

(async () => {
  const client = OPCUAClient.create({
    endpointMustExist: false, securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None, connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(url);
  const session = await client.createSession();
  await walk(session, "ns=0;i=85", 0);
  await session.close();
  await client.disconnect();
})().catch((error) => {
  console.error(`browse: ${error.message}`);
  process.exit(1);
});
