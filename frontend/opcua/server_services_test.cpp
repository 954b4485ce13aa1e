/*
 * Tests the request handler from encoded request to encoded response, without a network.
 * ServicesTest holds a rig with a simulated device, an address space and a clock set by hand, and
 * runs the services on top of it. Its helpers build on each other: Exchange passes bytes to
 * HandleRequest and waits for the sink, Decoded parses the answer, Call adds and checks the
 * request handle, and Create, Activate, Connect and Read wrap the common requests. The later tests
 * attach real subscription and event services, and one works directly on ItemAccess and NodeModel.
 */
#include "frontend/opcua/server_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "frontend/opcua/discovery.h"
#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/ua_status.h"
#include "toolkit/da_test_support.h"
#include "toolkit/event_server.h"

namespace t35::ua {
namespace {

using t35::testing::DaRig;
using t35::testing::Definition;
using t35::testing::ItemLeaf;
using t35::testing::kReadWrite;

// Differs from the endpoint URL in Config, so finding it in an answer proves that the URL of the
// channel was used and not the configured one.
constexpr char kUrl[] = "opc.tcp://plant-host:4840";

// A response body decoded as Response, or the ServiceFault's status.
template <typename Response>
struct Reply {
  // kGood means that `response` was decoded; otherwise only the two fault fields are meaningful.
  StatusCode fault = kGood;
  std::uint32_t fault_handle = 0;
  Response response;
};

struct ServicesTest : ::testing::Test {
  // The body runs after the member initialisers, so the services already exist when the array item
  // is added. Being added last, it is also the last name in the browse test.
  ServicesTest() {
    auto arr = std::make_shared<ItemLeaf>(Definition(VT_ARRAY | VT_I2, kReadWrite));
    arr->set_name(u"Arr");
    rig.space.AddChildLeaf(*DevBranch(), arr);
  }
  // Takes the first top-level node, which is Dev in the rig's space. at() throws when the space is
  // empty, so a broken rig fails the test instead of reading past the end.
  std::shared_ptr<Node> DevBranch() {
    std::vector<AddressSpace::Entry> top;
    rig.space.Browse(u"", &top);
    return top.at(0).node;
  }
  static ServerConfig Config() {
    ServerConfig c;
    c.endpoint_url = "opc.tcp://0.0.0.0:4840";
    c.identity.application_uri = "urn:calvarin:tolvane35";
    c.identity.product_uri = "urn:calvarin:tolvane35";
    c.identity.application_name = "Tolvane35 DA and Tolvane35 AE";
    c.identity.product_name = "Tolvane35";
    c.identity.manufacturer_name = "Calvarin";
    // Small limits keep the refusals within reach: the fourth session and the sixth node of a read
    // are one too many.
    c.limits.max_sessions = 3;
    c.limits.max_nodes_per_read = 5;
    return c;
  }
  static ChannelContext Channel(std::uint32_t id) {
    ChannelContext c;
    c.channel_id = id;
    c.endpoint_url = kUrl;
    return c;
  }

  std::vector<std::uint8_t> Exchange(const ChannelContext& channel,
                                     const std::vector<std::uint8_t>& body) {
    // The sink is copied by the services, and a promise can only be moved, hence the shared
    // pointer. It may be fulfilled on the worker thread. A second answer to the same request would
    // make set_value throw.
    auto promise = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
    auto future = promise->get_future();
    services->HandleRequest(channel, body, [promise](std::vector<std::uint8_t> response) {
      promise->set_value(std::move(response));
    });
    // A bound against a hang only.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  template <typename Response>
  Reply<Response> Decoded(const std::vector<std::uint8_t>& body) {
    // The type id in front of the body decides between the two forms. A fault is returned as data
    // and does not fail the test, since many tests expect one.
    Reply<Response> reply;
    BinaryReader r(body);
    NodeId type;
    r.Read(type);
    if (type == NodeId::Numeric(0, kServiceFaultEncodingId)) {
      ServiceFault fault;
      Decode(r, fault);
      EXPECT_TRUE(r.ok());
      reply.fault = fault.response_header.service_result;
      reply.fault_handle = fault.response_header.request_handle;
      EXPECT_NE(reply.fault, kGood);
      return reply;
    }
    EXPECT_EQ(type, NodeId::Numeric(0, Response::kEncodingId));
    Decode(r, reply.response);
    EXPECT_TRUE(r.ok());
    // Leftover bytes would mean that encoder and decoder disagree about the structure.
    EXPECT_EQ(r.remaining(), 0u);
    return reply;
  }

  template <typename Response, typename Request>
  Reply<Response> Call(const ChannelContext& channel, Request request) {
    // Each call gets a new handle, the first being 101, so an answer that carries the handle of an
    // earlier request is noticed, in faults as well as in normal responses.
    request.request_header.request_handle = ++handle;
    Reply<Response> reply = Decoded<Response>(Exchange(channel, EncodeMessage(request)));
    if (reply.fault != kGood) {
      EXPECT_EQ(reply.fault_handle, handle);
    } else {
      EXPECT_EQ(reply.response.response_header.request_handle, handle);
    }
    return reply;
  }

  // Leaves the session created but not activated, the state in which other services must still
  // refuse it.
  NodeId Create(const ChannelContext& channel) {
    CreateSessionRequest q;
    q.session_name = "test";
    q.requested_session_timeout = 30000;
    const auto reply = Call<CreateSessionResponse>(channel, q);
    EXPECT_EQ(reply.fault, kGood);
    return reply.response.authentication_token;
  }
  // Returns the fault, which is kGood when the session was activated. The default identity is the
  // anonymous token with the policy id the server offers.
  StatusCode Activate(const ChannelContext& channel, const NodeId& token,
                      ExtensionObject identity = ToExtensionObject(AnonymousIdentityToken{
                          std::string(kAnonymousPolicyId)})) {
    ActivateSessionRequest q;
    q.request_header.authentication_token = token;
    q.user_identity_token = std::move(identity);
    return Call<ActivateSessionResponse>(channel, q).fault;
  }
  NodeId Connect(const ChannelContext& channel) {
    const NodeId token = Create(channel);
    EXPECT_EQ(Activate(channel, token), kGood);
    return token;
  }

  // Bound to channel1, so a test that reads over another channel builds its own request. The
  // default max_age of 0 asks for a device read.
  Reply<ReadResponse> Read(const NodeId& token, std::vector<ReadValueId> nodes, double max_age = 0,
                           std::uint32_t timestamps = kTimestampsSource) {
    ReadRequest q;
    q.request_header.authentication_token = token;
    q.max_age = max_age;
    q.timestamps_to_return = timestamps;
    q.nodes_to_read = std::move(nodes);
    return Call<ReadResponse>(channel1, q);
  }
  // Engine items live in namespace 1 under their item id, such as Dev.I2.
  static ReadValueId Value(const std::string& id, std::uint32_t attribute = kAttributeValue) {
    ReadValueId v;
    v.node_id = NodeId::String(1, id);
    v.attribute_id = attribute;
    return v;
  }

  // Declared ahead of the services, as are the counter and the log: the services use all three,
  // and members are destroyed in reverse order, so the worker has stopped before they go.
  DaRig rig;
  std::atomic<int> sessions_counted{0};
  std::vector<std::string> log;
  std::unique_ptr<ServerServices> services = [this] {
    ServerConfig c = Config();
    // The counter is atomic because sessions can also end on the worker, in its sweep. It adds up
    // the changes, so it should equal the number of open sessions.
    c.session_count_changed = [this](int delta) { sessions_counted += delta; };
    c.logger = [this](std::string_view line) { log.emplace_back(line); };
    return std::make_unique<ServerServices>(c, *rig.server, rig.clock);
  }();
  ChannelContext channel1 = Channel(1);
  ChannelContext channel2 = Channel(2);
  std::uint32_t handle = 100;
};

// Neither request carries a token. The single endpoint must offer no message security and only
// anonymous users, and both answers must show the URL of the channel.
TEST_F(ServicesTest, DiscoveryNeedsNoSession) {
  const auto endpoints = Call<GetEndpointsResponse>(channel1, GetEndpointsRequest{});
  ASSERT_EQ(endpoints.fault, kGood);
  ASSERT_EQ(endpoints.response.endpoints.size(), 1u);
  const EndpointDescription& e = endpoints.response.endpoints[0];
  EXPECT_EQ(e.endpoint_url, kUrl);
  EXPECT_EQ(e.security_mode, kMessageSecurityModeNone);
  EXPECT_EQ(e.security_policy_uri, kSecurityPolicyNoneUri);
  EXPECT_EQ(e.transport_profile_uri, kTransportProfileUri);
  EXPECT_EQ(e.security_level, 0);
  ASSERT_EQ(e.user_identity_tokens.size(), 1u);
  EXPECT_EQ(e.user_identity_tokens[0].token_type, kUserTokenTypeAnonymous);
  EXPECT_EQ(e.user_identity_tokens[0].policy_id, kAnonymousPolicyId);
  EXPECT_EQ(e.server.application_uri, "urn:calvarin:tolvane35");

  const auto servers = Call<FindServersResponse>(channel2, FindServersRequest{});
  ASSERT_EQ(servers.response.servers.size(), 1u);
  EXPECT_EQ(servers.response.servers[0].discovery_urls, std::vector<std::string>{kUrl});
}

// Which requests pass which session: none, unknown, created only, another channel's, closed.
TEST_F(ServicesTest, SessionRules) {
  // Creates three sessions, the configured maximum, and closes one of them again, so that one
  // session of each state is at hand.
  const NodeId created = Create(channel1);
  const NodeId active = Connect(channel1);
  const NodeId closed = Connect(channel1);
  CloseSessionRequest close;
  close.request_header.authentication_token = closed;
  EXPECT_EQ(Call<CloseSessionResponse>(channel1, close).fault, kGood);
  // One flipped bit keeps the type and the length of a genuine token, so only a comparison of its
  // content can refuse it.
  NodeId unknown = active;
  unknown.text[0] = static_cast<char>(unknown.text[0] ^ 1);

  const struct {
    const char* what;
    NodeId token;
    const ChannelContext* channel;
    StatusCode status;
  } rows[] = {
      {"no token", NodeId{}, &channel1, kBadSessionIdInvalid},
      {"unknown token", unknown, &channel1, kBadSessionIdInvalid},
      {"not activated", created, &channel1, kBadSessionNotActivated},
      {"another channel", active, &channel2, kBadSessionIdInvalid},
      {"closed", closed, &channel1, kBadSessionIdInvalid},
      {"active", active, &channel1, kGood},
  };
  // Runs four services per row, because the handler checks the session separately in each branch,
  // and for the subscription services in a shared helper.
  for (const auto& row : rows) {
    ReadRequest read;
    read.request_header.authentication_token = row.token;
    // The display name needs no device, so the row tests the session check alone.
    read.nodes_to_read = {Value("Dev.I2", kAttributeDisplayName)};
    EXPECT_EQ(Call<ReadResponse>(*row.channel, read).fault, row.status) << row.what;
    BrowseRequest browse;
    browse.request_header.authentication_token = row.token;
    browse.nodes_to_browse.resize(1);
    browse.nodes_to_browse[0].node_id = NodeId::Numeric(0, 85);
    EXPECT_EQ(Call<BrowseResponse>(*row.channel, browse).fault, row.status) << row.what;
    WriteRequest write;
    write.request_header.authentication_token = row.token;
    write.nodes_to_write.resize(1);
    // The write carries no value and the item is read-only. Such an error belongs in the results
    // per node, so the request as a whole still has no fault.
    write.nodes_to_write[0].node_id = NodeId::String(1, "Dev.RO");
    EXPECT_EQ(Call<WriteResponse>(*row.channel, write).fault, row.status) << row.what;
    CreateSubscriptionRequest subscribe;
    subscribe.request_header.authentication_token = row.token;
    // Without a subscription service attached, an accepted session gets BadServiceUnsupported.
    EXPECT_EQ(Call<CreateSubscriptionResponse>(*row.channel, subscribe).fault,
              row.status == kGood ? kBadServiceUnsupported : row.status)
        << row.what;
  }
  // Three created less one closed. The refused requests must not have changed the count.
  EXPECT_EQ(sessions_counted.load(), 2);
  EXPECT_EQ(services->session_count(), 2u);
}

TEST_F(ServicesTest, ActivationIdentityAndReconnect) {
  const NodeId token = Create(channel1);
  UserNameIdentityToken user;
  user.policy_id = "username";
  user.user_name = "operator";
  // The two refusals differ: a user name token is of a kind the server does not accept, whereas
  // the next one is anonymous but names a policy id the server did not offer.
  EXPECT_EQ(Activate(channel1, token, ToExtensionObject(user)), kBadIdentityTokenRejected);
  EXPECT_EQ(Activate(channel1, token, ToExtensionObject(AnonymousIdentityToken{"other"})),
            kBadIdentityTokenInvalid);
  EXPECT_EQ(Activate(channel1, NodeId::Numeric(0, 7)), kBadSessionIdInvalid);
  // Also shows that the failed attempts above left the session usable.
  EXPECT_EQ(Activate(channel1, token, ExtensionObject{}), kGood);  // null: anonymous

  // The client reconnects on a new channel and activates the same session there.
  services->ChannelClosed(1);
  // The session still exists but is bound to no channel, so the old channel's id is refused until
  // the session is activated again.
  EXPECT_EQ(Read(token, {Value("Dev.I2", kAttributeDisplayName)}).fault, kBadSessionIdInvalid);
  EXPECT_EQ(Activate(channel2, token), kGood);
  // Built by hand, because the Read helper sends over channel1.
  ReadRequest read;
  read.request_header.authentication_token = token;
  read.nodes_to_read = {Value("Dev.I2", kAttributeDisplayName)};
  EXPECT_EQ(Call<ReadResponse>(channel2, read).fault, kGood);
}

TEST_F(ServicesTest, SessionLimitsNoncesAndTimeOut) {
  CreateSessionRequest q;
  q.requested_session_timeout = 1;  // raised to the minimum
  const auto first = Call<CreateSessionResponse>(channel1, q);
  ASSERT_EQ(first.fault, kGood);
  EXPECT_EQ(first.response.revised_session_timeout, SessionManager::kMinSessionTimeoutMs);
  EXPECT_EQ(first.response.server_nonce.size(), 32u);
  EXPECT_TRUE(first.response.server_certificate.empty());
  ASSERT_EQ(first.response.server_endpoints.size(), 1u);
  EXPECT_EQ(first.response.server_endpoints[0].endpoint_url, kUrl);
  q.requested_session_timeout = 1e12;  // lowered to the maximum
  const auto second = Call<CreateSessionResponse>(channel1, q);
  // Compared with the default limits, since Config leaves the maximum timeout alone.
  EXPECT_EQ(second.response.revised_session_timeout, ServerLimits{}.max_session_timeout_ms);
  // Token, session id and nonce must be new for each session; a repeated token would let two
  // sessions be mistaken for each other.
  EXPECT_NE(first.response.authentication_token, second.response.authentication_token);
  EXPECT_NE(first.response.session_id, second.response.session_id);
  EXPECT_NE(first.response.server_nonce, second.response.server_nonce);
  // The third session fills the limit of 3, so the next create must be refused and must not be
  // counted.
  Connect(channel1);
  EXPECT_EQ(Call<CreateSessionResponse>(channel1, q).fault, kBadTooManySessions);
  EXPECT_EQ(sessions_counted.load(), 3);

  // The first session has the shortest timeout; a request keeps the third one alive.
  rig.clock.Advance(static_cast<std::int64_t>(SessionManager::kMinSessionTimeoutMs) - 1);
  // One millisecond short of the minimum timeout, so nothing may expire yet. The worker can sweep
  // at the same time, but it judges by the same test clock and cannot change the outcome.
  services->ExpireSessions();
  EXPECT_EQ(services->session_count(), 3u);
  // Brings the idle time to exactly the timeout, which already counts as expired. Only the first
  // session is that old by its own limit.
  rig.clock.Advance(1);
  services->ExpireSessions();
  EXPECT_EQ(services->session_count(), 2u);
  EXPECT_EQ(sessions_counted.load(), 2);
  EXPECT_EQ(Activate(channel1, first.response.authentication_token), kBadSessionIdInvalid);
}

TEST_F(ServicesTest, UndecodableAndUnknownRequests) {
  const NodeId token = Connect(channel1);
  ReadRequest read;
  read.request_header.authentication_token = token;
  read.request_header.request_handle = 77;
  read.nodes_to_read = {Value("Dev.I2")};
  std::vector<std::uint8_t> body = EncodeMessage(read);
  body.resize(body.size() - 3);  // cut inside the last ReadValueId
  auto reply = Decoded<ReadResponse>(Exchange(channel1, body));
  EXPECT_EQ(reply.fault, kBadDecodingError);
  // The header lies in front of the cut, so the handle can still be recovered although the request
  // as a whole cannot be decoded.
  EXPECT_EQ(reply.fault_handle, 77u);
  // A single byte is too short for a type id, so the failure comes before any header is looked
  // for.
  reply = Decoded<ReadResponse>(Exchange(channel1, {0x01}));
  EXPECT_EQ(reply.fault, kBadDecodingError);

  // A known structure this handler does not serve, and an id of no request at all.
  CloseSecureChannelRequest close;
  close.request_header.request_handle = 78;
  reply = Decoded<ReadResponse>(Exchange(channel1, EncodeMessage(close)));
  EXPECT_EQ(reply.fault, kBadServiceUnsupported);
  EXPECT_EQ(reply.fault_handle, 78u);
  BinaryWriter w;
  // The id maps to no request, yet a normal request header follows it. The fault must carry that
  // header's handle, 77.
  w.Write(NodeId::Numeric(0, 12345));
  Encode(w, read.request_header);
  reply = Decoded<ReadResponse>(Exchange(channel1, w.buffer()));
  EXPECT_EQ(reply.fault, kBadServiceUnsupported);
  EXPECT_EQ(reply.fault_handle, 77u);
}

TEST_F(ServicesTest, BrowseFiltersAndContinues) {
  const NodeId token = Connect(channel1);
  BrowseRequest q;
  q.request_header.authentication_token = token;
  // Dev has nine children, so pages of three force the browse to continue.
  q.requested_max_references_per_node = 3;
  BrowseDescription d;
  d.node_id = NodeId::String(1, "Dev");
  d.browse_direction = kBrowseDirectionForward;
  d.reference_type_id = NodeId::Numeric(0, Ns0Id::kHierarchicalReferences);
  // HierarchicalReferences is an abstract type; actual references are of its subtypes and would
  // not match without this flag.
  d.include_subtypes = true;
  d.result_mask = kBrowseResultAll;
  q.nodes_to_browse = {d};
  auto reply = Call<BrowseResponse>(channel1, q);
  ASSERT_EQ(reply.fault, kGood);
  ASSERT_EQ(reply.response.results.size(), 1u);
  BrowseResult result = reply.response.results[0];
  ASSERT_EQ(result.references.size(), 3u);
  EXPECT_EQ(result.references[0].browse_name, (QualifiedName{1, "I2"}));
  EXPECT_EQ(result.references[0].node_class, static_cast<std::uint32_t>(NodeClass::kVariable));
  EXPECT_EQ(result.references[0].type_definition.node_id, NodeId::Numeric(0, 63));
  ASSERT_FALSE(result.continuation_point.empty());

  std::vector<std::string> names;
  BrowseNextRequest next;
  next.request_header.authentication_token = token;
  // Each round stores the current page before fetching the next. The last page has no continuation
  // point, ends the loop and is added after it.
  while (!result.continuation_point.empty()) {
    for (const auto& r : result.references) names.push_back(r.browse_name.name);
    next.continuation_points = {result.continuation_point};
    const auto more = Call<BrowseNextResponse>(channel1, next);
    ASSERT_EQ(more.fault, kGood);
    result = more.response.results.at(0);
    ASSERT_EQ(result.status_code, kGood);
  }
  for (const auto& r : result.references) names.push_back(r.browse_name.name);
  EXPECT_EQ(names, (std::vector<std::string>{"I2", "R8", "R8NoRange", "RO", "Text", "Local",
                                             "Plain", "BindFails", "Arr"}));
  // A used point is gone; a released one too.
  EXPECT_EQ(Call<BrowseNextResponse>(channel1, next).response.results.at(0).status_code,
            kBadContinuationPointInvalid);
  const auto again = Call<BrowseResponse>(channel1, q).response.results.at(0);
  // The release asks for no data, it only gives up the point. The same point is then used for an
  // ordinary fetch, which must fail as it does for a used one.
  next.release_continuation_points = true;
  next.continuation_points = {again.continuation_point};
  EXPECT_EQ(Call<BrowseNextResponse>(channel1, next).response.results.at(0).status_code, kGood);
  next.release_continuation_points = false;
  EXPECT_EQ(Call<BrowseNextResponse>(channel1, next).response.results.at(0).status_code,
            kBadContinuationPointInvalid);

  // Filters: inverse only; a non-hierarchical type; a class mask; a bare result mask.
  q.requested_max_references_per_node = 0;
  // The reference limit is now 0, meaning none, so each browse answers in one piece. Only the
  // parent refers to Dev hierarchically, and it is seen here from the far side, hence is_forward
  // is false.
  q.nodes_to_browse[0].browse_direction = kBrowseDirectionInverse;
  auto refs = Call<BrowseResponse>(channel1, q).response.results.at(0).references;
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].node_id.node_id, NodeId::Numeric(0, 85));
  EXPECT_FALSE(refs[0].is_forward);
  q.nodes_to_browse[0].browse_direction = kBrowseDirectionBoth;
  q.nodes_to_browse[0].reference_type_id = NodeId::Numeric(0, 32);  // NonHierarchicalReferences
  refs = Call<BrowseResponse>(channel1, q).response.results.at(0).references;
  ASSERT_EQ(refs.size(), 1u);
  // Among the non-hierarchical references of Dev, in both directions, only the one to its type
  // definition remains.
  EXPECT_EQ(refs[0].reference_type_id, NodeId::Numeric(0, Ns0Id::kHasTypeDefinition));
  // A null reference type matches all types, so the class mask alone drops the variables and the
  // type. With result mask 0 the node id is still returned, but the names and types stay empty.
  q.nodes_to_browse[0].reference_type_id = NodeId{};
  q.nodes_to_browse[0].node_class_mask = static_cast<std::uint32_t>(NodeClass::kObject);
  q.nodes_to_browse[0].result_mask = 0;
  refs = Call<BrowseResponse>(channel1, q).response.results.at(0).references;
  ASSERT_EQ(refs.size(), 1u);  // Objects, the parent
  EXPECT_TRUE(refs[0].browse_name.name.empty());
  EXPECT_TRUE(refs[0].reference_type_id.IsNull());

  // Per-node errors.
  const struct {
    // Each row breaks one field and keeps the others valid: direction 3 lies beyond the three
    // defined values, node 85 exists but is not a reference type, and the last node does not
    // exist.
    std::uint32_t direction;
    NodeId type;
    NodeId node;
    StatusCode status;
  } bad[] = {
      {3, NodeId{}, NodeId::String(1, "Dev"), kBadBrowseDirectionInvalid},
      {0, NodeId::Numeric(0, 85), NodeId::String(1, "Dev"), kBadReferenceTypeIdInvalid},
      {0, NodeId{}, NodeId::String(1, "Nope"), kBadNodeIdUnknown},
  };
  for (const auto& row : bad) {
    // These errors appear in the result of the node while the request itself succeeds.
    q.nodes_to_browse[0].browse_direction = row.direction;
    q.nodes_to_browse[0].reference_type_id = row.type;
    q.nodes_to_browse[0].node_id = row.node;
    EXPECT_EQ(Call<BrowseResponse>(channel1, q).response.results.at(0).status_code, row.status);
  }
  // With no node there is no result to put an error in, so the whole request is refused.
  q.nodes_to_browse.clear();
  EXPECT_EQ(Call<BrowseResponse>(channel1, q).fault, kBadNothingToDo);
}

TEST_F(ServicesTest, TranslatesPathsInBothNamespaces) {
  const NodeId token = Connect(channel1);
  // Sets only the target names. The reference type of each element stays null and so does not
  // restrict the step.
  const auto path = [](NodeId start, std::vector<QualifiedName> names) {
    BrowsePath p;
    p.starting_node = std::move(start);
    for (auto& n : names) {
      RelativePathElement e;
      e.target_name = std::move(n);
      p.relative_path.elements.push_back(std::move(e));
    }
    return p;
  };
  TranslateBrowsePathsToNodeIdsRequest q;
  q.request_header.authentication_token = token;
  // In order: a path within namespace 0, one to an engine item, the right name in the wrong
  // namespace, an empty target name, an unknown starting node, and a path without elements. Each
  // failure must stay in its own result.
  q.browse_paths = {
      path(NodeId::Numeric(0, 84), {{0, "Objects"}, {0, "Server"}, {0, "ServerStatus"}}),
      path(NodeId::Numeric(0, 85), {{1, "Dev"}, {1, "Text"}}),
      path(NodeId::Numeric(0, 85), {{1, "Dev"}, {0, "Text"}}),
      path(NodeId::Numeric(0, 85), {{1, "Dev"}, {1, ""}}),
      path(NodeId::String(1, "Nope"), {{1, "Dev"}}),
      path(NodeId::Numeric(0, 85), {}),
  };
  const auto reply = Call<TranslateBrowsePathsToNodeIdsResponse>(channel1, q);
  ASSERT_EQ(reply.fault, kGood);
  const auto& results = reply.response.results;
  ASSERT_EQ(results.size(), 6u);
  ASSERT_EQ(results[0].targets.size(), 1u);
  EXPECT_EQ(results[0].targets[0].target_id.node_id, NodeId::Numeric(0, 2256));
  // The largest UInt32 says that the path was resolved to its end, with no element left for
  // another server.
  EXPECT_EQ(results[0].targets[0].remaining_path_index, 0xFFFFFFFFu);
  ASSERT_EQ(results[1].targets.size(), 1u);
  EXPECT_EQ(results[1].targets[0].target_id.node_id, NodeId::String(1, "Dev.Text"));
  EXPECT_EQ(results[2].status_code, kBadNoMatch);
  EXPECT_EQ(results[3].status_code, kBadBrowseNameInvalid);
  EXPECT_EQ(results[4].status_code, kBadNodeIdUnknown);
  EXPECT_EQ(results[5].status_code, kBadNothingToDo);

  RegisterNodesRequest reg;
  reg.request_header.authentication_token = token;
  // Registration gives no shortcuts: the ids come back unchanged and in the same order, for engine
  // items and server nodes alike.
  reg.nodes_to_register = {NodeId::String(1, "Dev.I2"), NodeId::Numeric(0, 2258)};
  EXPECT_EQ(Call<RegisterNodesResponse>(channel1, reg).response.registered_node_ids,
            reg.nodes_to_register);
}

TEST_F(ServicesTest, ReadsDeviceCacheAndAttributes) {
  const NodeId token = Connect(channel1);
  const FileTime t0 = rig.clock.Now();
  rig.device.Set(u"Dev.I2", t35::DataValue{t35::Variant::I2(42), kQualityGood, t0});
  // The item is readable but its quality is bad, so the status has to come from the quality and
  // not from a failed read.
  rig.device.Set(u"Dev.Text", t35::DataValue{t35::Variant::Str(u"ok"), 0x18, t0});

  auto reply = Read(token, {Value("Dev.I2"), Value("Dev.Text"), Value("Dev.Plain"),
                            Value("Dev.Nope"), Value("Dev.I2", kAttributeDisplayName)});
  ASSERT_EQ(reply.fault, kGood);
  auto& r = reply.response.results;
  // Results keep the order of the request, and the bad ones must not affect their neighbours.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].value.elements.at(0), VariantElement(std::int64_t{42}));
  EXPECT_EQ(r[0].value.type, BuiltinType::kInt16);
  EXPECT_EQ(r[0].status, kGood);
  EXPECT_EQ(r[0].source_timestamp, static_cast<DateTime>(t0));
  // The helper asks for source timestamps by default, so no server timestamp may be sent.
  EXPECT_FALSE(r[0].has_server_timestamp);
  EXPECT_EQ(r[1].status, kBadNoCommunication);
  EXPECT_EQ(r[2].status, kBadNotReadable);
  EXPECT_EQ(r[3].status, kBadNodeIdUnknown);
  EXPECT_EQ(r[4].value.elements.at(0), VariantElement(LocalizedText{"", "I2"}));
  // The baseline for the cache checks below. With max_age 0 the value came from the device, once.
  EXPECT_EQ(rig.device.reads(u"Dev.I2"), 1);

  // MaxAge > 0: the cache while it is young enough, the device after.
  rig.clock.Advance(500);
  // The value is 500 ms old and up to 1000 ms is accepted, so it comes from the cache and the
  // device count stays at 1.
  reply = Read(token, {Value("Dev.I2")}, 1000, kTimestampsBoth);
  EXPECT_EQ(reply.response.results.at(0).value.elements.at(0), VariantElement(std::int64_t{42}));
  EXPECT_TRUE(reply.response.results.at(0).has_server_timestamp);
  EXPECT_EQ(rig.device.reads(u"Dev.I2"), 1);
  // The age is now 500 + 600 = 1100 ms, beyond the accepted 1000. The device is read again, which
  // both the new value 43 and the count of 2 show.
  rig.clock.Advance(600);
  rig.device.Set(u"Dev.I2", t35::DataValue{t35::Variant::I2(43), kQualityGood, rig.clock.Now()});
  reply = Read(token, {Value("Dev.I2")}, 1000, kTimestampsNeither);
  EXPECT_EQ(reply.response.results.at(0).value.elements.at(0), VariantElement(std::int64_t{43}));
  EXPECT_FALSE(reply.response.results.at(0).has_source_timestamp);
  EXPECT_EQ(rig.device.reads(u"Dev.I2"), 2);

  // Index ranges on an array item and on a namespace-0 array.
  SafeArray a;
  a.element_type = VT_I2;
  // The elements are 10 to 14. Range "1:2" therefore gives 11 and 12, "9" lies beyond the five
  // elements, and "2:1" is malformed because its start is above its end.
  for (std::int16_t i = 10; i < 15; ++i) a.elements.push_back(t35::Variant::I2(i));
  rig.device.Set(u"Dev.Arr", t35::DataValue{t35::Variant::Array(a), kQualityGood, t0});
  ReadValueId slice = Value("Dev.Arr");
  slice.index_range = "1:2";
  ReadValueId past = Value("Dev.Arr");
  past.index_range = "9";
  ReadValueId invalid = Value("Dev.Arr");
  invalid.index_range = "2:1";
  ReadValueId ns = Value("", kAttributeValue);
  ns.node_id = NodeId::Numeric(0, 2255);
  ns.index_range = "1";
  reply = Read(token, {slice, past, invalid, ns});
  EXPECT_EQ(reply.response.results.at(0).value.elements,
            (std::vector<VariantElement>{std::int64_t{11}, std::int64_t{12}}));
  EXPECT_EQ(reply.response.results.at(1).status, kBadIndexRangeNoData);
  EXPECT_EQ(reply.response.results.at(2).status, kBadIndexRangeInvalid);
  EXPECT_EQ(reply.response.results.at(3).value.elements,
            std::vector<VariantElement>{std::string("urn:calvarin:tolvane35")});

  // Request-level refusals.
  EXPECT_EQ(Read(token, {Value("Dev.I2")}, -1).fault, kBadMaxAgeInvalid);
  // Like its neighbours, this breaks one rule for the whole request: a negative age, an undefined
  // timestamps value, an empty list, and six nodes where five are allowed. No results per node are
  // expected.
  EXPECT_EQ(Read(token, {Value("Dev.I2")}, 0, 4).fault, kBadTimestampsToReturnInvalid);
  EXPECT_EQ(Read(token, {}).fault, kBadNothingToDo);
  EXPECT_EQ(Read(token, std::vector<ReadValueId>(6, Value("Dev.I2"))).fault, kBadTooManyOperations);
}

TEST_F(ServicesTest, WritesThroughTheEngine) {
  const NodeId token = Connect(channel1);
  const auto write = [](const std::string& id, Variant v,
                        std::uint32_t attribute = kAttributeValue) {
    WriteValue w;
    w.node_id = NodeId::String(1, id);
    w.attribute_id = attribute;
    w.value.value = std::move(v);
    // The flag must go with the value, since it tells the encoder that a value is present.
    w.value.has_value = true;
    return w;
  };
  // Integers of every width are held as std::int64_t in the element, so only `type` tells an Int16
  // from an Int32.
  const auto scalar = [](BuiltinType type, VariantElement e) {
    Variant v;
    v.type = type;
    v.elements.push_back(std::move(e));
    return v;
  };
  WriteRequest q;
  q.request_header.authentication_token = token;
  // The second write differs from the first only in its type, Int32 for an Int16 item, and must be
  // refused rather than converted. Attribute 99 does not exist, and the display name exists but
  // cannot be written.
  q.nodes_to_write = {
      write("Dev.I2", scalar(BuiltinType::kInt16, std::int64_t{7})),
      write("Dev.I2", scalar(BuiltinType::kInt32, std::int64_t{7})),
      write("Dev.RO", scalar(BuiltinType::kInt16, std::int64_t{7})),
      write("Dev.I2", scalar(BuiltinType::kLocalizedText, LocalizedText{"", "x"}),
            kAttributeDisplayName),
      write("Dev.I2", scalar(BuiltinType::kInt16, std::int64_t{7}), 99),
      write("Dev.Nope", scalar(BuiltinType::kInt16, std::int64_t{7})),
      write("Dev.Text", scalar(BuiltinType::kString, std::string("hi"))),
  };
  auto reply = Call<WriteResponse>(channel1, q);
  ASSERT_EQ(reply.fault, kGood);
  EXPECT_EQ(reply.response.results,
            (std::vector<StatusCode>{kGood, kBadTypeMismatch, kBadNotWritable, kBadNotWritable,
                                     kBadAttributeIdInvalid, kBadNodeIdUnknown, kGood}));
  // Only the two accepted writes may reach the device, in the order of the request.
  const auto writes = rig.device.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, u"Dev.I2");
  EXPECT_EQ(writes[0].second, t35::Variant::I2(7));
  EXPECT_EQ(writes[1].second, t35::Variant::Str(u"hi"));

  // The engine's refusals, and one without a UA counterpart (logged with the item).
  const struct {
    HResult hr;
    StatusCode status;
  } engine[] = {{OPC_E_BADRIGHTS, kBadNotWritable},
                {DISP_E_OVERFLOW, kBadOutOfRange},
                {E_FAIL, kBadInternalError}};
  q.nodes_to_write = {write("Dev.I2", scalar(BuiltinType::kInt16, std::int64_t{8}))};
  // The same valid write is repeated and only the device's answer changes. E_FAIL comes last, so
  // the last log line checked below belongs to it; 0x80004005 is its value.
  for (const auto& row : engine) {
    rig.device.set_write_result(row.hr);
    EXPECT_EQ(Call<WriteResponse>(channel1, q).response.results.at(0), row.status)
        << HResultName(row.hr);
  }
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Dev.I2"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("0x80004005"), std::string::npos) << log.back();
}

// The item map holds at most its bound, and an item whose node the model replaced gets a new
// client item (the old one leaves the group).
TEST(ItemAccess, BoundedAndFollowsReloadedNodes) {
  DaRig rig;
  NodeModel model(*rig.server, ServerIdentity{}, ServerLimits{}, rig.clock);
  // A bound of 2 is smaller than the three different items used below, so the map has to drop one.
  ItemAccess access(*rig.server, 2);
  const auto node = [&](const char* id) {
    NodeHandle h;
    EXPECT_EQ(model.Resolve(NodeId::String(1, id), &h), kGood);
    return h.item;
  };
  std::vector<std::uint32_t> handles;
  std::vector<HResult> results;
  // The third item forces one out, and Dev.I2 is then asked for again. The handle is read at once
  // in each round, which shows that making room never drops the item just requested.
  for (const char* id : {"Dev.I2", "Dev.R8", "Dev.Text", "Dev.I2"}) {
    const std::vector<std::shared_ptr<const ItemNode>> nodes = {node(id)};
    access.Handles(nodes, &handles, &results);
    ASSERT_EQ(results.at(0), S_OK) << id;
    std::vector<ItemState> states;
    EXPECT_EQ(access.Read(DataSource::kCache, handles, &states), S_OK) << id;
    EXPECT_LE(access.mapped_count(), 2u);
    // Counts the server's items as well, because an entry removed only from the map would leave
    // its client item behind in the group.
    EXPECT_LE(rig.server->item_count(), 2u);
  }
  // Keeps the old node alive across the reload, so the new node cannot get the same address and
  // the comparison of the pointers below is sound.
  const std::vector<std::shared_ptr<const ItemNode>> before = {node("Dev.I2")};
  access.Handles(before, &handles, &results);
  const std::uint32_t old_handle = handles.at(0);

  rig.space.RemoveAllChildren();
  t35::testing::BuildSpace(rig.space);
  // The model checks for a changed address space at this interval, so without the advance it could
  // still hand out the old node.
  rig.clock.Advance(NodeModel::kRecheckMs);
  const std::vector<std::shared_ptr<const ItemNode>> after = {node("Dev.I2")};
  ASSERT_NE(after[0], before[0]);
  access.Handles(after, &handles, &results);
  EXPECT_NE(handles.at(0), old_handle);
  std::vector<ItemState> states;
  // The call succeeds in part: S_FALSE for the whole and an invalid handle for the one item, which
  // shows that the old client item has left the group.
  EXPECT_EQ(access.Read(DataSource::kCache, std::vector<std::uint32_t>{old_handle}, &states),
            S_FALSE);
  EXPECT_EQ(states.at(0).result, OPC_E_INVALIDHANDLE);
}

TEST_F(ServicesTest, SubscriptionRequestsReachTheSubscriptionService) {
  // With manual timing the test itself decides when due work runs, through RunDue. The sampler
  // belongs to the services, so the service must not sample after they are gone.
  SubscriptionService subscriptions(*rig.server, ServerLimits{}, rig.clock, nullptr,
                                    services->Sampler(), SubscriptionService::Timing::kManual);
  services->AttachSubscriptions(&subscriptions);
  const NodeId token = Connect(channel1);
  CreateSubscriptionRequest create;
  create.request_header.authentication_token = token;
  create.requested_publishing_interval = 100;
  create.publishing_enabled = true;
  const auto created = Call<CreateSubscriptionResponse>(channel1, create);
  ASSERT_EQ(created.fault, kGood);
  EXPECT_NE(created.response.subscription_id, 0u);
  EXPECT_EQ(subscriptions.subscription_count(), 1u);
  // Another session cannot reach it.
  const NodeId other = Connect(channel1);
  // Both sessions use the same channel, so the refusal shows that a subscription belongs to its
  // session and not to the channel. It is reported per id, without a fault.
  DeleteSubscriptionsRequest remove;
  remove.request_header.authentication_token = other;
  remove.subscription_ids = {created.response.subscription_id};
  const auto refused = Call<DeleteSubscriptionsResponse>(channel1, remove);
  ASSERT_EQ(refused.fault, kGood);
  EXPECT_EQ(refused.response.results, std::vector<StatusCode>{kBadSubscriptionIdInvalid});

  CloseSessionRequest close;
  close.request_header.authentication_token = token;
  close.delete_subscriptions = true;
  EXPECT_EQ(Call<CloseSessionResponse>(channel1, close).fault, kGood);
  // Lets work that the close left pending take place before the subscriptions are counted.
  subscriptions.RunDue();
  EXPECT_EQ(subscriptions.subscription_count(), 0u);
  // `subscriptions` is destroyed before the fixture's services. Shutting these down now stops the
  // worker and ends the other session while the pointer they hold is still valid.
  services->Shutdown();
}

TEST_F(ServicesTest, CallAcknowledgesAsTheSessionAndRefreshesItsSubscriptions) {
  constexpr std::uint32_t kCategory = 0xEC000100;
  const EventCategory category{kCategory, u"Limit", kConditionEvent, {}};
  EventServer events(rig.pool, rig.timers, rig.clock, u"%s %s");
  ASSERT_EQ(events.RegisterCategory(category), S_OK);
  ASSERT_EQ(events.RegisterConditionName(u"LIMIT_EXCEEDED", {u"HI"}, kCategory), S_OK);
  std::shared_ptr<EventCondition> condition;
  ASSERT_EQ(events.FindOrCreateCondition(u"Dev.I2", u"LIMIT_EXCEEDED", &condition), S_OK);
  ASSERT_EQ(condition->SetCategory(category), S_OK);
  ASSERT_EQ(condition->DefineSubCondition(u"HI", 500), S_OK);
  ASSERT_EQ(condition->SetAckRequired(true), S_OK);
  ASSERT_EQ(condition->Activate(1000), S_OK);
  ConditionState state;
  // The active time and the cookie read here identify this activation; the acknowledgement below
  // has to name it with an event id made from them.
  ASSERT_EQ(events.QueryCondition(u"Dev.I2", u"LIMIT_EXCEEDED", &state), S_OK);

  // Must come before the subscription service is given event_source(), which is null until the
  // events are attached.
  services->AttachEvents(events);
  SubscriptionService subscriptions(*rig.server, ServerLimits{}, rig.clock, nullptr,
                                    services->Sampler(), SubscriptionService::Timing::kManual);
  subscriptions.AttachEvents(services->event_source());
  services->AttachSubscriptions(&subscriptions);

  CallRequest call;
  const auto scalar = [](BuiltinType type, VariantElement element) {
    Variant v;
    v.type = type;
    v.elements.push_back(std::move(element));
    return v;
  };
  // The first call acknowledges the active condition. The second asks to refresh subscription 999,
  // which does not exist, so its error can only come from the subscription service and shows that
  // the call got there.
  call.methods_to_call = {
      CallMethodRequest{ConditionNodeId(u"Dev.I2", u"LIMIT_EXCEEDED"),
                        NodeId::Numeric(0, EventNs0::kAcknowledgeMethod),
                        {scalar(BuiltinType::kByteString,
                                MakeEventId(state.active_time, state.cookie, 1)),
                         scalar(BuiltinType::kLocalizedText, LocalizedText{"", "seen"})}},
      CallMethodRequest{NodeId::Numeric(0, EventNs0::kServer),
                        NodeId::Numeric(0, EventNs0::kConditionRefreshMethod),
                        {scalar(BuiltinType::kUInt32, std::uint64_t{999})}}};
  // Sent without a token. The whole call is refused before any method runs, so the condition still
  // waits for its acknowledgement.
  EXPECT_EQ(Call<CallResponse>(channel1, call).fault, kBadSessionIdInvalid);

  call.request_header.authentication_token = Connect(channel1);
  const auto called = Call<CallResponse>(channel1, call);
  ASSERT_EQ(called.fault, kGood);
  ASSERT_EQ(called.response.results.size(), 2u);
  EXPECT_EQ(called.response.results[0].status_code, kGood);
  EXPECT_EQ(called.response.results[1].status_code, kBadSubscriptionIdInvalid);
  // Asks the engine itself, to show that the acknowledgement took effect there and was not merely
  // reported as good.
  ASSERT_EQ(events.QueryCondition(u"Dev.I2", u"LIMIT_EXCEEDED", &state), S_OK);
  // The last word is the session name given in Create, so the acknowledgement is recorded under
  // the calling session.
  EXPECT_EQ(state.acknowledger, u"OPC UA session test");
  EXPECT_FALSE(state.ack_required);
  // The services go first, because closing their sessions calls into the subscription service,
  // which has to be running still.
  services->Shutdown();
  subscriptions.Shutdown();
}

}  // namespace
}  // namespace t35::ua
