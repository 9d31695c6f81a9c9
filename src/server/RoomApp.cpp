/*
 * Joins connections to rooms and relays messages, statuses and roster notices among the members. A
 * connect request is checked, goes through tryJoin and, on a clustered node, through a claim
 * across nodes, and ends in admit(); leave() undoes that. From then on m_members tells by
 * connection id who a call comes from, and m_rooms who receives its effect. Calls pass the rate
 * bucket first and their own checks after it. Notices go out at once or wait in m_dueNotices under
 * one timer, where each entry matches its member's noticeDue. Play and publish requests go to
 * m_streams.
 */
#include "server/RoomApp.h"

#include "rtmp/AmfEncoder.h"
#include "rtmp/ChunkWriter.h"
#include "rtmp/Overloaded.h"
#include "server/ConnectGate.h"
#include "server/Connection.h"
#include "server/Names.h"

namespace server {

namespace {

using rtmp::AmfValue;

constexpr std::string_view AppName = "zendra";
constexpr std::chrono::minutes RateLogInterval {1};
// A member that does not ask after a notice still hears of later changes, this much later.
constexpr std::chrono::seconds UnansweredNoticeHold {1};

// One command encoded into chunks once, queued to each member that is to get it; a member
// that leaves too much of the room's traffic unread is dropped on the way.
class SharedCommand {
public:
    // The payload is encoded from m_command, as the parameter has been moved from by then. This
    // needs m_command to stay declared before m_payload.
    SharedCommand(rtmp::Command command, size_t memberQueueLimit)
        : m_command(std::move(command))
        , m_payload(rtmp::encodeCommand(m_command))
        , m_limit(memberQueueLimit)
    { }

    void sendTo(Connection& out)
    {
        rtmp::Session& session = out.session();
        // Chunks depend on the receiver's outgoing chunk size, so the encoding is kept from one
        // receiver to the next and redone where the size differs. For sizes 4096, 4096 and 128 it
        // is redone before the third receiver, not before the second.
        if (m_encoded.chunkSize != session.outChunkSize()) {
            m_encoded = rtmp::ChunkWriter::encodeShared(
                {rtmp::MessageType::CommandAmf0, rtmp::ChunkStream::Command, 0, 0}, m_payload,
                session.outChunkSize());
        }
        // When the session does not take the shared chunks, the member gets the same name and
        // arguments through an ordinary call.
        if (!session.sendEncoded(m_encoded))
            session.call(m_command.name, m_command.arguments);
        // Checked after queueing, so the message that takes the backlog over the limit is queued
        // before the member is closed.
        if (out.trafficBacklogBytes() > m_limit) {
            out.metrics().drop("slow_member");
            out.close("member too slow: more than " + std::to_string(m_limit) + " bytes unsent");
        }
    }

private:
    rtmp::Command m_command;
    rtmp::Bytes m_payload;
    size_t m_limit;
    rtmp::EncodedMessage m_encoded;
};

rtmp::Command participantChanged(const Room& room)
{
    return {"participantChanged", 0, AmfValue::null(), {AmfValue::string(room.name())}};
}

// The third connect argument: the clients send the text "2"; a number is taken as its text.
std::string roleText(const AmfValue& value)
{
    if (value.isString())
        return value.asString();
    if (value.isNumber()) {
        const double number = value.asNumber();
        // The range is tested before the casts, because converting a double that does not fit
        // int64_t is undefined; NaN fails the range test too. 2.0 gives "2", while 2.5 and -1 give
        // an empty role.
        if (number >= 0 && number <= 1e9 && number == static_cast<double>(static_cast<int64_t>(number)))
            return std::to_string(static_cast<int64_t>(number));
    }
    return {};
}

// Objects and arrays in `value`, itself included: what AMF0 references count.
size_t complexValues(const AmfValue& value)
{
    // For example, {a: {x: 1}, b: [1]} gives 3: the outer object, the inner one and the array.
    size_t count = 0;
    if (value.hasProperties() || value.isStrictArray())
        ++count;
    for (const rtmp::AmfProperty& property : value.properties())
        count += complexValues(property.value);
    for (const AmfValue& element : value.elements())
        count += complexValues(element);
    return count;
}

// References count the complex values of the whole message; relayed in a message where
// `shift` fewer come before it, a record's references move down by as much. False when
// one points before the record, at something the relayed message does not carry.
bool shiftReferences(AmfValue& value, size_t shift)
{
    // With a shift of 1, reference 1 becomes 0 and reference 0 is turned down. After a false the
    // value may be partly shifted, so the caller must discard it.
    if (value.type() == AmfValue::Type::Reference) {
        if (value.referenceIndex() < shift)
            return false;
        value = AmfValue::reference(static_cast<uint16_t>(value.referenceIndex() - shift));
        return true;
    }
    for (rtmp::AmfProperty& property : value.properties()) {
        if (!shiftReferences(property.value, shift))
            return false;
    }
    for (AmfValue& element : value.elements()) {
        if (!shiftReferences(element, shift))
            return false;
    }
    return true;
}

} // namespace

RoomApp::RoomApp(const ServerConfig& config, asio::io_context& io)
    : m_config(config)
    , m_streams(config)
    , m_noticeTimer(io)
{
    // Without a cluster setting m_cluster stays null, which the rest of the class takes to mean
    // that this node serves its rooms alone. The hooks capture `this`, so start() comes when all
    // other members have been built.
    if (config.cluster) {
        m_cluster = std::make_unique<ClusterRooms>(io, *config.cluster, config.roomLimits, clusterHooks());
        m_cluster->start();
    }
}

void RoomApp::shutdown()
{
    // Set first: armNoticeTimer does nothing while it is true, so a notice scheduled from here on
    // cannot wake the cancelled timer.
    m_stopping = true;
    if (m_cluster)
        m_cluster->stop();
    m_noticeTimer.cancel();
}

RoomApp::Clock::duration RoomApp::noticeSpacing(size_t members)
{
    // A notice costs its member a roster of the room's size: spacing them in proportion keeps
    // the roster bytes a member is sent per second the same in a room of any size.
    using namespace std::chrono_literals;
    // 10 members give 45 ms and 200 give 140 ms; from 920 members on the upper bound of 500 ms
    // holds.
    return std::clamp<Clock::duration>(40ms + 500us * members, 40ms, 500ms);
}

const Room* RoomApp::room(const std::string& name) const
{
    auto it = m_rooms.find(name);
    return it == m_rooms.end() ? nullptr : &it->second;
}

// Null until admit() has run, so also while a join waits for a probe or a claim. The map keeps its
// elements in place when others are added, so the pointer holds until leave() erases the entry.
RoomApp::MemberRef* RoomApp::member(const Connection& connection)
{
    auto it = m_members.find(connection.id());
    return it == m_members.end() ? nullptr : &it->second;
}

std::string RoomApp::streamKey(const std::string& roomName, const std::string& userName) const
{
    // A newline cannot occur in an accepted name, so the key is unambiguous.
    return roomName + '\n' + userName;
}

void RoomApp::onEvent(Connection& connection, rtmp::SessionEvent& event)
{
    // Overload resolution prefers the four exact types to the generic lambda, so the remaining
    // events go to m_streams, as the whole variant.
    std::visit(rtmp::Overloaded {
                   [&](const rtmp::ConnectRequest& request) { onConnect(connection, request); },
                   [&](const rtmp::CallRequest& call) { onCall(connection, call); },
                   [&](const rtmp::PlayRequest& request) { onPlay(connection, request); },
                   [&](const rtmp::PublishRequest& request) { onPublish(connection, request); },
                   [&](const auto&) { m_streams.handle(connection, event); },
               },
        event);
}

void RoomApp::onClosed(Connection& connection)
{
    m_streams.connectionClosed(connection);
    // Does nothing for a connection that did not join or that a takeover has already removed.
    leave(connection);
}

// ---- joining and leaving

void RoomApp::onConnect(Connection& connection, const rtmp::ConnectRequest& request)
{
    // A member keeps one identity for the life of its connection. A second join would overwrite
    // its entry in m_members while the first room still listed it.
    if (member(connection)) {
        connection.close("a second connect call");
        return;
    }
    if (!admitApplication(connection, request, AppName))
        return;
    const auto& limits = m_config.roomLimits;
    const auto& args = request.arguments;
    if (args.size() < 2 || !args[0].isString() || !args[1].isString()) {
        refuseConnect(
            connection, request.transactionId, "connect arguments must be user name, room name and role");
        return;
    }
    JoinRequest join {request.transactionId, args[0].asString(), args[1].asString(),
        args.size() > 2 ? roleText(args[2]) : std::string()};
    // Both names must pass before tryJoin, since streamKey relies on their holding no newline.
    if (!isAcceptableName(join.userName, limits.maxNameLength)) {
        refuseConnect(connection, request.transactionId, "user name is empty, too long or not printable");
        return;
    }
    if (!isAcceptableName(join.roomName, limits.maxNameLength)) {
        refuseConnect(connection, request.transactionId, "room name is empty, too long or not printable");
        return;
    }
    // An empty role is accepted: it results from a third argument that is missing or that roleText
    // cannot turn into text.
    if (!join.role.empty() && !isAcceptableName(join.role, limits.maxRoleLength)) {
        refuseConnect(connection, request.transactionId, "role is too long or not printable");
        return;
    }
    tryJoin(connection, join);
}

// Starts over after a takeover probe, because during the wait the room may have gone, filled up or
// got another holder of the name.
void RoomApp::tryJoin(Connection& connection, const JoinRequest& request)
{
    auto roomIt = m_rooms.find(request.roomName);
    if (roomIt != m_rooms.end()) {
        if (Member* holder = roomIt->second.find(request.userName)) {
            // The name is taken: by a live member, or by a connection that died unnoticed.
            auto previous = holder->connection;
            // The callback may run much later, so it holds both connections by shared pointer and
            // the request by value.
            auto newcomer = connection.shared_from_this();
            previous->probe([this, previous, newcomer, request](Connection::Liveness liveness) {
                // Nothing has been set up for the newcomer yet, so there is nothing to undo.
                if (!newcomer->isOpen())
                    return;
                auto it = m_rooms.find(request.roomName);
                Member* current = it == m_rooms.end() ? nullptr : it->second.find(request.userName);
                // The probe's outcome counts only for the holder it was made on. If the name is
                // free by now or belongs to another connection, tryJoin below decides afresh and
                // probes the new holder in turn.
                if (current && current->connection == previous) {
                    if (liveness == Connection::Liveness::Alive) {
                        refuseConnect(*newcomer, request.transactionId,
                            "user name " + request.userName + " is already in room " + request.roomName);
                        return;
                    }
                    previous->close(
                        "did not answer a ping; user name taken over by #" + std::to_string(newcomer->id()));
                    // Done here and not left to onClosed, so that the name is free when tryJoin
                    // looks it up. When onClosed comes for this connection, leave() finds no
                    // entry.
                    leave(*previous);
                }
                tryJoin(*newcomer, request);
            });
            return;
        }
        // Counts the members on this node. With a bound of 50 a join is let in while 49 are
        // present and refused at 50.
        if (roomIt->second.size() >= m_config.roomLimits.maxMembersPerRoom) {
            refuseConnect(connection, request.transactionId, "room " + request.roomName + " is full");
            return;
        }
    } else if (m_rooms.size() >= m_config.roomLimits.maxRooms) {
        refuseConnect(connection, request.transactionId, "too many rooms");
        return;
    }

    if (m_cluster)
        joinAcrossNodes(connection, request);
    else
        admit(connection, request);
}

void RoomApp::joinAcrossNodes(Connection& connection, const JoinRequest& request)
{
    const std::string taken = "user name " + request.userName + " is already in room " + request.roomName;
    const auto key = std::pair(request.roomName, request.userName);
    // While a claim is under way neither the room nor m_members shows the newcomer, so this set is
    // what stops a second local join under the same name.
    if (!m_joining.insert(key).second) {
        refuseConnect(connection, request.transactionId, taken);
        return;
    }
    auto newcomer = connection.shared_from_this();
    m_cluster->join(request.roomName, request.userName, std::to_string(connection.id()), request.role,
        [this, newcomer, request, key, taken](bool joined) {
            // Erased before the outcome is looked at, so that each path, the closed newcomer's
            // included, frees the name for a later attempt.
            m_joining.erase(key);
            if (!newcomer->isOpen()) {
                // The claim succeeded for a connection that has closed meanwhile. It has no member
                // entry, so leave() would not give the name back; that has to happen here.
                if (joined)
                    m_cluster->leave(request.roomName, request.userName);
                return;
            }
            if (!joined) {
                refuseConnect(*newcomer, request.transactionId, taken);
                return;
            }
            admit(*newcomer, request);
            // Must follow admit(), which creates the room if needed: the rosterChanged hook drops
            // a roster for a room that is not in m_rooms.
            m_cluster->refresh(request.roomName);
        });
}

void RoomApp::admit(Connection& connection, const JoinRequest& request)
{
    // The room is built only if it does not exist yet. References into a std::map survive other
    // insertions, so `room` stays valid to the end of the method.
    Room& room = m_rooms.try_emplace(request.roomName, request.roomName).first->second;
    Member joined;
    joined.userName = request.userName;
    joined.farId = std::to_string(connection.id());
    joined.role = request.role;
    joined.playName = request.userName;
    joined.connection = connection.shared_from_this();
    // The name is still free here: either tryJoin has just looked, or m_joining has kept other
    // local joins off it during the claim.
    room.add(std::move(joined));
    m_members.insert_or_assign(
        connection.id(), MemberRef(request.roomName, request.userName, m_config.roomLimits, Clock::now()));

    rtmp::Session& session = connection.session();
    // Queued before the notice below, which goes to the newcomer as well and must not precede the
    // acceptance of its connect.
    session.acceptConnect(request.transactionId);
    session.call("onBWDone", {});
    connection.log("joined room " + request.roomName + " as " + request.userName + " ("
        + std::to_string(room.size()) + " members)");
    // With a shared roster the notice waits for the rosterChanged hook. Sent now, it would make
    // members fetch a roster that may not list the newcomer yet.
    if (!rosterIsShared())
        notifyChanged(room);
}

void RoomApp::leave(Connection& connection)
{
    auto ref = m_members.find(connection.id());
    if (ref == m_members.end())
        return;
    // Must come before the erase: the entry's noticeDue is needed to find the matching element of
    // m_dueNotices.
    cancelNotice(connection.id(), ref->second);
    // Copied because the names and the refusal count are used after the entry is gone.
    const MemberRef left = ref->second;
    m_members.erase(ref);
    // The first refusal was logged with its reason, so a total adds something only from two on.
    if (left.refusals > 1)
        connection.log(std::to_string(left.refusals) + " calls were refused in all");
    auto roomIt = m_rooms.find(left.roomName);
    // Removal goes by connection and not by name, so another connection that holds the name by now
    // stays in the room. The steps below, giving up the name across nodes among them, run only
    // when a member was really removed.
    if (roomIt == m_rooms.end() || !roomIt->second.remove(&connection))
        return;
    if (m_cluster)
        m_cluster->leave(left.roomName, left.userName);
    connection.log("left room " + left.roomName);
    // Dropping the empty room also frees its place under maxRooms.
    if (roomIt->second.isEmpty())
        m_rooms.erase(roomIt);
    else if (!rosterIsShared())
        notifyChanged(roomIt->second);
}

// ---- calls

void RoomApp::onCall(Connection& connection, const rtmp::CallRequest& call)
{
    MemberRef* ref = member(connection);
    if (!ref) {
        // Possible while a join waits for a takeover probe; nothing is done for a stranger.
        if (call.transactionId != 0) {
            answer(connection, [&](rtmp::Session& session) {
                session.replyError(call.transactionId,
                    {rtmp::makeStatusInfo("error", "NetConnection.Call.Failed", "Not joined.")});
            });
        }
        return;
    }
    // The token is taken before the call's name is looked at, so unknown and malformed calls use
    // up the allowance too.
    if (!ref->calls.take(Clock::now())) {
        refuseOverRate(connection, *ref, call);
        return;
    }
    if (call.name == "sendMessage")
        onSendMessage(connection, *ref, call);
    else if (call.name == "setStatus")
        onSetStatus(connection, *ref, call);
    else if (call.name == "getParticipants")
        onGetParticipants(connection, *ref, call);
    else if (call.transactionId == 0)
        return;
    else if (isStreamHousekeepingCall(call.name))
        answer(connection, [&](rtmp::Session& session) {
            // Nothing is done for such a call; the undefined result just completes the request on
            // the client's side.
            session.replyResult(call.transactionId, {AmfValue::undefined()});
        });
    else
        refuseCall(connection, *ref, call, "no method " + call.name.substr(0, 64));
}

// When this returns false the refusal has been counted and, if a reply was asked for, handed to
// answer(), so callers simply return.
bool RoomApp::checkIdentity(Connection& connection, MemberRef& member, const rtmp::CallRequest& call)
{
    const auto& args = call.arguments;
    if (args.size() < 2 || !args[0].isString() || !args[1].isString()) {
        refuseCall(connection, member, call, "the first arguments must be the room and user name");
        return false;
    }
    if (args[0].asString() != member.roomName) {
        refuseCall(connection, member, call, "it names another room than the member's own");
        return false;
    }
    if (args[1].asString() != member.userName) {
        refuseCall(connection, member, call, "it names another user than the member");
        return false;
    }
    return true;
}

void RoomApp::refuseCall(
    Connection& connection, MemberRef& member, const rtmp::CallRequest& call, const std::string& reason)
{
    connection.metrics().refuse("call");
    // Only the member's first refusal is logged with its reason; the count goes on for the total
    // that leave() logs.
    if (++member.refusals == 1)
        connection.log(call.name.substr(0, 64) + " refused: " + reason + " (later refusals are counted)");
    // In RTMP a transaction id of 0 means that the caller expects no reply.
    if (call.transactionId != 0) {
        answer(connection, [&](rtmp::Session& session) {
            session.replyError(
                call.transactionId, {rtmp::makeStatusInfo("error", "NetConnection.Call.Failed", reason)});
        });
    }
}

void RoomApp::refuseOverRate(Connection& connection, MemberRef& member, const rtmp::CallRequest& call)
{
    const auto now = Clock::now();
    const auto& limits = m_config.roomLimits;
    ++member.overRate;
    connection.metrics().refuse("call_rate");
    // The first refusal logs 1 and resets the count. If 200 more follow within the minute they
    // stay silent, and the next one after it logs 201. These are counted apart from
    // member.refusals.
    if (now - member.rateLogged >= RateLogInterval) {
        connection.log(std::to_string(member.overRate) + " calls refused over the bound of "
            + std::to_string(static_cast<int>(limits.maxCallsPerSecond)) + " a second (one line a minute)");
        member.rateLogged = now;
        member.overRate = 0;
    }
    // Without a later notice, a member whose request is refused here could keep an outdated
    // roster.
    if (call.name == "getParticipants")
        oweRoster(connection, member);
    if (call.transactionId == 0)
        return;
    answer(connection, [&](rtmp::Session& session) {
        session.replyError(call.transactionId,
            {rtmp::makeStatusInfo("error", "NetConnection.Call.Failed",
                "Too many calls: at most " + std::to_string(static_cast<int>(limits.maxCallsPerSecond))
                    + " a second.")});
    });
}

template<class F> bool RoomApp::answer(Connection& connection, F queue)
{
    // Tested before queueing, so one reply may take the unsent amount past the limit; the calls
    // after it get none until enough has been read.
    if (connection.pendingReplyBytes() > m_config.connectionLimits.memberReplyLimit)
        return false;
    // The position before queueing marks where the reply starts in the outgoing bytes. markReply
    // needs it to count that stretch as a reply and not as room traffic, which SharedCommand holds
    // to a limit of its own.
    const uint64_t begin = connection.session().bytesSent();
    queue(connection.session());
    connection.markReply(begin);
    return true;
}

void RoomApp::onSendMessage(Connection& connection, MemberRef& member, const rtmp::CallRequest& call)
{
    if (!checkIdentity(connection, member, call))
        return;
    if (call.arguments.size() < 3 || !call.arguments[2].hasProperties()) {
        refuseCall(connection, member, call, "the third argument must be the message record");
        return;
    }
    // In "onMessage" the record comes right after the sender's name, without the command
    // object that came before it here.
    AmfValue record = call.arguments[2];
    // checkIdentity has shown the first two arguments to be strings, so the command object holds
    // the only complex values ahead of the record. A null command object gives a shift of 0 and
    // leaves the references as they are.
    if (!shiftReferences(record, complexValues(call.commandObject))) {
        refuseCall(connection, member, call, "the record refers to an object outside it");
        return;
    }
    rtmp::Bytes encoded;
    rtmp::encodeAmf0(record, encoded);
    // The bound applies to the encoded record alone, without the rest of the call. The same bytes
    // are what a clustered node publishes.
    if (encoded.size() > m_config.roomLimits.maxRecordBytes) {
        refuseCall(connection, member, call,
            "record of " + std::to_string(encoded.size()) + " bytes is over the bound of "
                + std::to_string(m_config.roomLimits.maxRecordBytes));
        return;
    }
    // Every node, this one too, delivers it from the room's channel, so all members see
    // the records of all senders in one order.
    if (m_cluster && m_cluster->publish(member.roomName, member.userName, encoded))
        return;
    // Reached without a cluster, or when publish() returned false; this node's members then get
    // the record directly.
    auto roomIt = m_rooms.find(member.roomName);
    if (roomIt == m_rooms.end())
        return;
    fanOut(roomIt->second,
        rtmp::Command {"onMessage", 0, AmfValue::null(), {AmfValue::string(member.userName), record}});
    // Counts deliveries, not messages: one message in a room of 5 adds 5, the sender included.
    connection.metrics().roomMessagesRelayed += roomIt->second.size();
}

void RoomApp::onSetStatus(Connection& connection, MemberRef& member, const rtmp::CallRequest& call)
{
    if (!checkIdentity(connection, member, call))
        return;
    const auto& args = call.arguments;
    if (args.size() < 3 || (args[2].asString() != "pub" && args[2].asString() != "free")) {
        refuseCall(connection, member, call, "the status must be \"pub\" or \"free\"");
        return;
    }
    auto roomIt = m_rooms.find(member.roomName);
    // setStatus also returns false for an unchanged status, so repeating one causes no log line,
    // no cluster update and no notice.
    if (roomIt == m_rooms.end() || !roomIt->second.setStatus(member.userName, args[2].asString()))
        return;
    connection.log("status " + args[2].asString());
    // The cluster is told even while it is unavailable; in that case the local notice below goes
    // out as well.
    if (m_cluster)
        m_cluster->setStatus(member.roomName, member.userName, args[2].asString());
    if (!rosterIsShared())
        notifyChanged(roomIt->second);
}

void RoomApp::onGetParticipants(Connection& connection, MemberRef& member, const rtmp::CallRequest& call)
{
    if (call.transactionId == 0)
        return; // nobody to answer
    // The room alone is compared, since the reply does not depend on the user name in the call.
    if (call.arguments.empty() || call.arguments[0].asString() != member.roomName) {
        refuseCall(connection, member, call, "a member may list only its own room");
        return;
    }
    auto roomIt = m_rooms.find(member.roomName);
    if (roomIt == m_rooms.end())
        return;
    const Room& room = roomIt->second;
    const bool answered = answer(connection, [&](rtmp::Session& session) {
        session.replyResultEncoded(call.transactionId, room.encodedRoster());
    });
    // Over the reply bound the request gets no answer at all. The notice owed to the member
    // prompts it to ask again later.
    if (!answered) {
        oweRoster(connection, member);
        return;
    }
    // The member has asked, so its next notice has to respect just the spacing and not the longer
    // hold.
    member.awaitingRequest = false;
    cancelNotice(connection.id(), member); // the answer carries every change so far
}

// ---- member streams

void RoomApp::onPlay(Connection& connection, const rtmp::PlayRequest& request)
{
    MemberRef* ref = member(connection);
    const std::string name = streamName(request.name);
    if (!ref || name.empty()) {
        connection.session().sendStatus(request.streamId,
            rtmp::makeStatusInfo("error", "NetStream.Play.Failed", "Only members play here."));
        return;
    }
    rtmp::PlayRequest named = request;
    named.name = name;
    // The room comes from the member's own entry, so a name played from two rooms leads to two
    // different streams.
    m_streams.play(connection, named, streamKey(ref->roomName, name));
}

void RoomApp::onPublish(Connection& connection, const rtmp::PublishRequest& request)
{
    MemberRef* ref = member(connection);
    const std::string name = streamName(request.name);
    // `ref` is tested first because the comparison reads through it. A connection that has not
    // joined gets the same refusal.
    if (!ref || name != ref->userName) {
        connection.session().sendStatus(request.streamId,
            rtmp::makeStatusInfo(
                "error", "NetStream.Publish.BadName", "A member publishes only under its own user name."));
        connection.metrics().refuse("publish_name");
        connection.log("publish of " + name.substr(0, 64) + " refused: not its own user name");
        return;
    }
    rtmp::PublishRequest named = request;
    named.name = name;
    m_streams.publish(connection, named, streamKey(ref->roomName, name));
}

// ---- fan-out

void RoomApp::fanOut(Room& room, const rtmp::Command& command)
{
    SharedCommand shared(command, m_config.connectionLimits.memberQueueLimit);
    // This walks the room's own vector, so the membership must not change before the loop ends. A
    // closed connection can still be listed until leave() runs for it, hence the check.
    for (const Member& target : room.members()) {
        if (target.connection->isOpen())
            shared.sendTo(*target.connection);
    }
}

// ---- the other room nodes

ClusterRooms::Hooks RoomApp::clusterHooks()
{
    ClusterRooms::Hooks hooks;
    hooks.deliver = [this](const std::string& roomName, const std::string& sender, const AmfValue& record) {
        auto roomIt = m_rooms.find(roomName);
        // The room's last local member may have left before the record arrived; the record is then
        // dropped.
        if (roomIt != m_rooms.end())
            fanOut(roomIt->second,
                rtmp::Command {"onMessage", 0, AmfValue::null(), {AmfValue::string(sender), record}});
    };
    hooks.rosterChanged = [this](const std::string& roomName, std::optional<AmfValue> roster) {
        auto roomIt = m_rooms.find(roomName);
        if (roomIt == m_rooms.end())
            return;
        // Stored before the notices go out, so that the requests they prompt get the new roster.
        // An empty optional brings back the list of this node's own members.
        roomIt->second.setSharedRoster(std::move(roster));
        notifyChanged(roomIt->second);
    };
    hooks.evict = [this](const std::string& roomName, const std::string& userName) {
        auto roomIt = m_rooms.find(roomName);
        // This just closes the connection; taking the member out of the room is left to onClosed.
        if (Member* holder = roomIt == m_rooms.end() ? nullptr : roomIt->second.find(userName))
            holder->connection->close("user name taken on another room node while Redis was unreachable");
    };
    return hooks;
}

// ---- roster notices

void RoomApp::notifyChanged(Room& room)
{
    const auto now = Clock::now();
    const auto spacing = noticeSpacing(room.size());
    std::optional<SharedCommand> notice;
    for (const Member& target : room.members()) {
        Connection& out = *target.connection;
        MemberRef* ref = member(out);
        // A notice holds nothing but the room's name, so one that is already due covers this
        // change too.
        if (!out.isOpen() || !ref || ref->noticeDue)
            continue;
        // In a room of 20 the spacing is 50 ms. A member that has asked since its last notice can
        // get another 50 ms after that one; a member that has not waits a full second.
        const auto earliest = ref->noticed
            + (ref->awaitingRequest ? std::max<Clock::duration>(spacing, UnansweredNoticeHold) : spacing);
        const bool reading = out.pendingReplyBytes() > 0; // still reading its last roster
        if (reading || now < earliest) {
            // A member still reading waits at least one spacing from now, even if its earliest
            // time has passed.
            scheduleNotice(out.id(), *ref, reading ? std::max(earliest, now + spacing) : earliest);
            continue;
        }
        // Encoded when the first member is to get it now; if all of them have to wait, nothing is
        // encoded.
        if (!notice)
            notice.emplace(participantChanged(room), m_config.connectionLimits.memberQueueLimit);
        ref->noticed = now;
        ref->awaitingRequest = true;
        notice->sendTo(out);
    }
}

// Expects the caller to have cleared noticeDue, as onNoticeTimer does; while it is set,
// notifyChanged passes the member over.
void RoomApp::sendNotice(Connection& connection, MemberRef& member, Clock::time_point now)
{
    auto roomIt = m_rooms.find(member.roomName);
    if (roomIt == m_rooms.end() || !connection.isOpen())
        return;
    member.noticed = now;
    member.awaitingRequest = true;
    SharedCommand(participantChanged(roomIt->second), m_config.connectionLimits.memberQueueLimit)
        .sendTo(connection);
}

void RoomApp::scheduleNotice(uint64_t connectionId, MemberRef& member, Clock::time_point due)
{
    // Only an earlier time replaces a pending one: with a notice due at 300 ms, 200 ms moves it
    // forward and 400 ms changes nothing.
    if (member.noticeDue && *member.noticeDue <= due)
        return;
    // The old entry goes first, so that m_dueNotices holds at most one per connection.
    cancelNotice(connectionId, member);
    member.noticeDue = due;
    m_dueNotices.emplace(due, connectionId);
    armNoticeTimer();
}

void RoomApp::cancelNotice(uint64_t connectionId, MemberRef& member)
{
    if (!member.noticeDue)
        return;
    // The set is ordered by time and id, so the erase needs the exact time stored there, which
    // noticeDue repeats.
    m_dueNotices.erase({*member.noticeDue, connectionId});
    member.noticeDue.reset();
}

void RoomApp::oweRoster(Connection& connection, MemberRef& member)
{
    auto roomIt = m_rooms.find(member.roomName);
    if (roomIt == m_rooms.end())
        return;
    // The member did ask, though in vain, so the one-second hold for members that stay silent does
    // not apply.
    member.awaitingRequest = false;
    scheduleNotice(connection.id(), member, Clock::now() + noticeSpacing(roomIt->second.size()));
}

void RoomApp::armNoticeTimer()
{
    if (m_stopping || m_dueNotices.empty())
        return;
    const Clock::time_point next = m_dueNotices.begin()->first;
    // A timer set for this time or earlier will do. If the notice it was set for has been
    // cancelled, it fires with nothing due and is armed again for the next one.
    if (m_timerArmedFor && *m_timerArmedFor <= next)
        return;
    m_timerArmedFor = next;
    // Setting a new expiry cancels the wait in progress. Its handler gets an error and returns
    // without touching m_timerArmedFor, which already holds the new time.
    m_noticeTimer.expires_at(next);
    m_noticeTimer.async_wait([this](const std::error_code& error) {
        if (error)
            return; // re-armed for an earlier notice, or shut down
        // Cleared before onNoticeTimer, or armNoticeTimer would take the spent wait for a running
        // one and leave the remaining notices without a timer.
        m_timerArmedFor.reset();
        onNoticeTimer();
    });
}

void RoomApp::onNoticeTimer()
{
    // The clock is read once for the whole pass. A notice put off in the loop is due at least 40
    // ms after this time, so the same pass does not pick it up again.
    const auto now = Clock::now();
    while (!m_dueNotices.empty() && m_dueNotices.begin()->first <= now) {
        const uint64_t id = m_dueNotices.begin()->second;
        m_dueNotices.erase(m_dueNotices.begin());
        auto ref = m_members.find(id);
        if (ref == m_members.end())
            continue;
        MemberRef& due = ref->second;
        // The entry in m_dueNotices is already erased, so only its copy has to be cleared. This
        // must precede scheduleNotice below, which would otherwise find the old time and return.
        due.noticeDue.reset();
        auto roomIt = m_rooms.find(due.roomName);
        const Member* target = roomIt == m_rooms.end() ? nullptr : roomIt->second.find(due.userName);
        // The name alone is not enough, as another connection may hold it by now; the id ties the
        // notice to the connection it was scheduled for.
        if (!target || target->connection->id() != id)
            continue;
        Connection& out = *target->connection;
        if (out.pendingReplyBytes() > 0) // still reading its last roster
            scheduleNotice(id, due, now + noticeSpacing(roomIt->second.size()));
        else
            sendNotice(out, due, now);
    }
    // Notices that are not due yet remain in the set and need the timer again.
    armNoticeTimer();
}

} // namespace server
