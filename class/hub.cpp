// The live class: seats joining and coming back, their inputs and digests,
// the instructor's commands and the grid.
#include "class/hub.h"

#include <algorithm>

#include "class/crypto.h"
#include "exercise/exercise.h"

using nlohmann::json;

namespace {

// Each connection may send in bursts but not keep up a flood: a page that
// was offline sends what it kept all at once.
constexpr double traineeBurst = 1000;
constexpr double traineeRate = 50;
constexpr double instructorBurst = 200;
constexpr double instructorRate = 20;

SteadyTime steadyNow()
{
    return std::chrono::steady_clock::now();
}

// Text for the wire: a byte that is not UTF-8 (none should reach here) is
// replaced rather than failing the message.
std::string dumped(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json optionalMillis(const std::optional<int64_t>& value)
{
    return value ? json(*value) : json(nullptr);
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

Hub::Hub(StoreWriter& writer, HubSettings settings) : writer_(writer), settings_(std::move(settings))
{
}

Hub::~Hub() = default;

void Hub::addClass(ClassState state)
{
    Exercise parsed;
    std::vector<std::string> errors;
    if (parseExercise(state.exercise.text, state.exercise.fileName, &parsed, &errors)) {
        state.exerciseTitle = parsed.title;
        state.brief = parsed.brief;
    } else {
        state.exerciseTitle = state.record.title;
    }
    if (state.record.state != "ended")
        codes_[state.record.code] = state.record.id;
    const std::string id = state.record.id;
    classes_[id] = std::move(state);
}

void Hub::load(Store& store)
{
    hasInstructor_ = store.hasInstructor();
    if (!hasInstructor_)
        firstPasswordToken_ = randomToken();
    for (const SessionRecord& record : store.sessions(wallMillis())) {
        Session session;
        session.instructor = record.instructor;
        session.instructorName = record.instructorName;
        session.csrf = record.csrf;
        session.created = record.created;
        session.expires = record.expires;
        sessions_[record.tokenHash] = session;
    }
    for (OpenClassRecord& open : store.openClasses()) {
        ClassState state;
        state.record = open.record;
        state.exercise = open.exercise;
        state.commands = open.commands;
        for (const SeatSummary& summary : open.seats) {
            Seat seat;
            seat.record = summary.seat;
            seat.received = summary.lastSeq;
            seat.committed = summary.lastSeq;
            seat.inputs = summary.inputs;
            seat.lastTime = summary.lastTime.value_or(0);
            // What the page had applied of the instructor's commands, and
            // whether it was left frozen, from its own inputs.
            for (const InputRecord& input : store.inputsOf(summary.seat.id)) {
                seat.lastTick = input.tick;
                const json fields = json::parse(input.payload, nullptr, false);
                if (fields.is_object() && fields.contains("command") && fields["command"].is_number_integer())
                    seat.appliedCommand = std::max(seat.appliedCommand, fields["command"].get<int64_t>());
                if (input.kind == "freeze")
                    seat.frozen = true;
                if (input.kind == "thaw")
                    seat.frozen = false;
            }
            if (!summary.lastKind.empty()) {
                const json fields = json::parse(summary.lastPayload, nullptr, false);
                for (const InputKind kind :
                     {InputKind::enter, InputKind::mode, InputKind::rate, InputKind::group, InputKind::freeze,
                      InputKind::thaw, InputKind::trigger, InputKind::tell, InputKind::event}) {
                    if (summary.lastKind == inputKindName(kind))
                        seat.lastAction = actionText(kind, fields.is_object() ? fields : json::object());
                }
            }
            seat.firstCommand = static_cast<int64_t>(state.commands.size()) + 1;
            for (const CommandRecord& command : state.commands) {
                if (command.issued >= seat.record.joined) {
                    seat.firstCommand = command.id;
                    break;
                }
            }
            state.seats.push_back(seat.record.id);
            seats_[seat.record.id] = seat;
        }
        addClass(std::move(state));
    }
}

Hub::ClassState* Hub::classOf(const std::string& id)
{
    const auto found = classes_.find(id);
    return found == classes_.end() ? nullptr : &found->second;
}

Hub::Seat* Hub::seatOf(const std::string& id)
{
    const auto found = seats_.find(id);
    return found == seats_.end() ? nullptr : &found->second;
}

bool Hub::write(StoreWrite write, std::function<void()> committed)
{
    const char* kind = writeKind(write);
    if (writer_.write(std::move(write), std::move(committed)))
        return true;
    // Said once a second at most: a full backlog refuses many.
    const SteadyTime now = steadyNow();
    if (now - lastRefusalLogged_ > std::chrono::seconds(1)) {
        lastRefusalLogged_ = now;
        settings_.log(std::string("the store's backlog is full: one ") + kind + " write was refused");
    }
    return false;
}

void Hub::logEvent(const std::string& classId, const std::string& seat, const std::string& actor,
                   const std::string& kind, json detail)
{
    write(EventRecord{randomId(), wallMillis(), classId, seat, actor, kind, dumped(detail)});
}

void Hub::markDirty(const Seat& seat)
{
    if (ClassState* state = classOf(seat.record.classId))
        state->dirty.insert(seat.record.id);
}

void Hub::endConnection(Peer* peer, const std::string& reason)
{
    const auto found = connections_.find(peer);
    const char* side = found != connections_.end() && found->second.instructor ? "an instructor's" : "a trainee's";
    settings_.log(std::string("closed ") + side + " connection from " + peer->address() + ": " + reason);
    peer->close(reason);
}

void Hub::refused(Peer* peer, const std::string& reason)
{
    endConnection(peer, reason);
}

std::optional<HttpResponse> Hub::checkUpgrade(const HttpRequest& request)
{
    const auto refuse = [&](int status, const std::string& why) {
        settings_.log("refused a WebSocket from " + request.address + ": " + why);
        HttpResponse response;
        response.status = status;
        response.body = dumped({{"error", why}});
        return std::optional<HttpResponse>(response);
    };
    const std::string path = requestPath(request.target);
    if (path != "/ws/trainee" && path != "/ws/instructor")
        return refuse(404, "no WebSocket at " + path);
    // A page of another site could open a socket to us with the user's
    // cookies; only our own pages may.
    const std::string own = ownOrigin(request);
    if (own.empty() || request.origin.empty() || !sameNameIgnoringCase(request.origin, own))
        return refuse(403, "the page is not one of this server's");
    if (path == "/ws/instructor") {
        Session* session = sessionOf(request);
        if (session == nullptr || session->instructor.empty())
            return refuse(401, "log in first");
    }
    return std::nullopt;
}

void Hub::opened(const std::shared_ptr<Peer>& peer, const HttpRequest& request)
{
    const bool instructor = requestPath(request.target) == "/ws/instructor";
    Connection connection{
        peer,
        instructor,
        instructor ? TokenBucket(instructorBurst, instructorRate) : TokenBucket(traineeBurst, traineeRate),
        {},
        {},
        false,
        {}};
    if (instructor)
        sessionOf(request, &connection.tokenHash);
    connections_.emplace(peer.get(), std::move(connection));
}

void Hub::closed(Peer* peer)
{
    const auto found = connections_.find(peer);
    if (found == connections_.end())
        return;
    Connection& connection = found->second;
    if (!connection.instructor && !connection.seat.empty()) {
        Seat* seat = seatOf(connection.seat);
        if (seat != nullptr && seat->peer == peer) {
            seat->peer = nullptr;
            markDirty(*seat);
            logEvent(seat->record.classId, seat->record.id, "seat " + seat->record.id, "left", json::object());
        }
    }
    connections_.erase(found);
}

void Hub::closeAll(const std::string& reason)
{
    for (auto& [peer, connection] : connections_)
        connection.peer->close(reason);
}

void Hub::message(Peer* peer, const std::string& text)
{
    const auto found = connections_.find(peer);
    if (found == connections_.end())
        return;
    Connection& connection = found->second;
    if (!connection.bucket.take(steadyNow())) {
        endConnection(peer, "too many messages");
        return;
    }
    if (connection.instructor)
        instructorMessage(connection, text);
    else
        traineeMessage(connection, text);
}

// The trainee's side.

void Hub::traineeMessage(Connection& connection, const std::string& text)
{
    TraineeMessage message;
    std::string reason;
    if (!parseTraineeMessage(text, &message, &reason)) {
        endConnection(connection.peer.get(), reason);
        return;
    }
    const bool seated = !connection.seat.empty();
    switch (message.type) {
    case TraineeMessageType::join:
    case TraineeMessageType::resume:
        if (seated) {
            endConnection(connection.peer.get(), "this connection has a seat already");
            return;
        }
        if (message.type == TraineeMessageType::join)
            join(connection, message);
        else
            resume(connection, message);
        return;
    case TraineeMessageType::input:
    case TraineeMessageType::digest:
        if (!seated) {
            endConnection(connection.peer.get(), "join a class first");
            return;
        }
        if (message.type == TraineeMessageType::input)
            input(connection, message);
        else
            digest(connection, message);
        return;
    }
}

void Hub::join(Connection& connection, const TraineeMessage& message)
{
    Peer* peer = connection.peer.get();
    const std::string& address = peer->address();
    const SteadyTime now = steadyNow();
    if (!joinFailures_.allows(address, now)) {
        endConnection(peer, "too many wrong codes; wait a minute");
        return;
    }
    const auto error = [&](const std::string& why) { peer->send(dumped({{"type", "error"}, {"reason", why}})); };
    const auto code = codes_.find(message.code);
    if (code == codes_.end()) {
        joinFailures_.take(address, now);
        settings_.log("join: no class has the code " + message.code + " (from " + address + ")");
        error("no class has that code");
        return;
    }
    ClassState& state = classes_.at(code->second);
    if (state.seats.size() >= settings_.mostSeatsInClass) {
        error("the class is full");
        return;
    }
    for (const std::string& id : state.seats) {
        if (sameNameIgnoringCase(seats_.at(id).record.name, message.name)) {
            error("someone in this class has that name already");
            return;
        }
    }
    const std::string secret = randomToken();
    Seat seat;
    seat.record = {randomId(), state.record.id, message.name, secretHash(secret), wallMillis()};
    seat.firstCommand = static_cast<int64_t>(state.commands.size()) + 1;
    if (!write(seat.record)) {
        error("the server cannot seat anyone now; try again in a minute");
        return;
    }
    const std::string id = seat.record.id;
    state.seats.push_back(id);
    Seat& placed = seats_[id] = std::move(seat);
    logEvent(state.record.id, id, "seat " + id, "joined", {{"name", placed.record.name}});
    seatConnected(connection, placed, secret);
}

void Hub::resume(Connection& connection, const TraineeMessage& message)
{
    Peer* peer = connection.peer.get();
    const std::string& address = peer->address();
    const SteadyTime now = steadyNow();
    if (!joinFailures_.allows(address, now)) {
        endConnection(peer, "too many wrong secrets; wait a minute");
        return;
    }
    Seat* seat = seatOf(message.seat);
    if (seat == nullptr || !sameSecret(secretHash(message.secret), seat->record.secretHash)) {
        joinFailures_.take(address, now);
        endConnection(peer, "that seat or its secret is not right");
        return;
    }
    logEvent(seat->record.classId, seat->record.id, "seat " + seat->record.id, "resumed", json::object());
    seatConnected(connection, *seat, "");
}

bool Hub::commandNames(const CommandRecord& command, const Seat& seat) const
{
    if (command.seats == "all")
        return true;
    const json seats = json::parse(command.seats, nullptr, false);
    if (!seats.is_array())
        return false;
    return std::any_of(seats.begin(), seats.end(), [&](const json& id) { return id == seat.record.id; });
}

void Hub::sendCommand(const ClassState& state, const CommandRecord& command, Seat& seat)
{
    (void)state;
    if (seat.peer == nullptr)
        return;
    json message = {{"type", "command"}, {"id", command.id}, {"command", command.kind}};
    const json detail = json::parse(command.detail, nullptr, false);
    if (detail.is_object()) {
        for (const auto& item : detail.items())
            message[item.key()] = item.value();
    }
    seat.peer->send(dumped(message));
}

void Hub::seatConnected(Connection& connection, Seat& seat, const std::string& secret)
{
    if (seat.peer != nullptr && seat.peer != connection.peer.get()) {
        // The documented rule for a second page of one seat: the newer
        // takes over.
        Peer* older = seat.peer;
        seat.peer = nullptr;
        endConnection(older, "this seat was opened in another page");
    }
    seat.peer = connection.peer.get();
    connection.seat = seat.record.id;
    ClassState& state = classes_.at(seat.record.classId);
    json joined = {
        {"type", "joined"},
        {"seat", seat.record.id},
        {"name", seat.record.name},
        {"acked", seat.committed},
        {"received", seat.received},
        {"now", wallMillis()},
        {"class", classJson(state, false)},
        {"exercise",
         {{"sha256", state.exercise.sha256}, {"fileName", state.exercise.fileName}, {"text", state.exercise.text}}},
    };
    if (!secret.empty())
        joined["secret"] = secret;
    seat.peer->send(dumped(joined));
    // The commands issued since the seat joined that its page has not
    // reported applied; the page ignores one it has applied already.
    for (const CommandRecord& command : state.commands) {
        if (command.id >= seat.firstCommand && command.id > seat.appliedCommand && commandNames(command, seat))
            sendCommand(state, command, seat);
    }
    markDirty(seat);
}

void Hub::inputCommitted(const std::string& id, int64_t seq)
{
    Seat* seat = seatOf(id);
    if (seat == nullptr || seq <= seat->committed)
        return;
    seat->committed = seq;
    markDirty(*seat);
    if (seat->peer != nullptr)
        seat->peer->send(dumped({{"type", "ack"}, {"seq", seq}}));
}

void Hub::input(Connection& connection, const TraineeMessage& message)
{
    Seat& seat = seats_.at(connection.seat);
    ClassState& state = classes_.at(seat.record.classId);
    if (state.record.state == "open") {
        endConnection(connection.peer.get(), "the class has not started");
        return;
    }
    if (message.seq <= seat.received) {
        // Sent again: it is written once; the page learns it is stored.
        if (message.seq <= seat.committed)
            connection.peer->send(dumped({{"type", "ack"}, {"seq", seat.committed}}));
        return;
    }
    // One missing before it: the page sends every unacknowledged input
    // again, in order, so this one comes back after it.
    if (message.seq > seat.received + 1)
        return;
    if (message.tick < seat.lastTick || message.time < seat.lastTime) {
        endConnection(connection.peer.get(), "an input goes back in time");
        return;
    }
    InputRecord record{seat.record.id,         message.seq, message.tick, message.time, inputKindName(message.kind),
                       dumped(message.fields), wallMillis()};
    const std::string id = seat.record.id;
    const int64_t seq = message.seq;
    if (!write(std::move(record), [this, id, seq] { inputCommitted(id, seq); }))
        return;
    seat.received = message.seq;
    seat.lastTick = message.tick;
    seat.lastTime = message.time;
    ++seat.inputs;
    seat.lastAction = actionText(message.kind, message.fields);
    seat.lastActionAt = wallMillis();
    if (message.fields.contains("command"))
        seat.appliedCommand = std::max(seat.appliedCommand, message.fields["command"].get<int64_t>());
    if (message.kind == InputKind::freeze)
        seat.frozen = true;
    if (message.kind == InputKind::thaw)
        seat.frozen = false;
    markDirty(seat);
}

void Hub::digest(Connection& connection, const TraineeMessage& message)
{
    Seat& seat = seats_.at(connection.seat);
    if (classes_.at(seat.record.classId).record.state == "open") {
        endConnection(connection.peer.get(), "the class has not started");
        return;
    }
    // The digest is the page's word, checked later against the run the
    // server replays; one the backlog cannot take is not kept.
    write(DigestRecord{seat.record.id, message.tick, message.time, dumped(json(message.tags)), wallMillis()});
    if (!seat.clock || message.time >= *seat.clock) {
        seat.clock = message.time;
        markDirty(seat);
    }
}

// The instructor's side.

json Hub::storeJson() const
{
    const StoreStatus status = writer_.status();
    return {{"type", "store"},           {"behind", status.behind},
            {"pending", status.pending}, {"since", status.behind ? json(status.behindSince) : json(nullptr)},
            {"error", status.lastError}, {"refused", status.refused},
            {"dropped", status.dropped}};
}

json Hub::tileJson(const Seat& seat) const
{
    return {
        {"seat", seat.record.id},
        {"name", seat.record.name},
        {"connected", seat.peer != nullptr},
        {"lastAction", seat.lastAction},
        {"lastActionAt", seat.lastActionAt == 0 ? json(nullptr) : json(seat.lastActionAt)},
        {"clock", optionalMillis(seat.clock)},
        {"inputs", seat.inputs},
        {"acked", seat.committed},
        {"frozen", seat.frozen},
        // Filled in by the server's own replay of the run.
        {"score", nullptr},
        {"objectives", nullptr},
        {"warnings", nullptr},
        {"digestAgrees", nullptr},
    };
}

json Hub::classJson(const ClassState& state, bool withSeats) const
{
    json value = {
        {"id", state.record.id},
        {"code", state.record.code},
        {"title", state.exerciseTitle},
        {"brief", state.brief},
        {"state", state.record.state},
        {"opened", state.record.opened},
        {"started", optionalMillis(state.record.started)},
        {"ended", optionalMillis(state.record.ended)},
    };
    if (withSeats) {
        json tiles = json::array();
        for (const std::string& id : state.seats)
            tiles.push_back(tileJson(seats_.at(id)));
        value["seats"] = tiles;
    }
    return value;
}

void Hub::sendToWatchers(const std::string& classId, const std::string& text)
{
    for (auto& [peer, connection] : connections_) {
        if (connection.instructor && connection.greeted && connection.watching == classId)
            connection.peer->send(text);
    }
}

void Hub::instructorMessage(Connection& connection, const std::string& text)
{
    Peer* peer = connection.peer.get();
    InstructorMessage message;
    std::string reason;
    if (!parseInstructorMessage(text, &message, &reason)) {
        endConnection(peer, reason);
        return;
    }
    const auto session = sessions_.find(connection.tokenHash);
    if (session == sessions_.end() || session->second.instructor.empty() || session->second.expires <= wallMillis()) {
        endConnection(peer, "the session has ended; log in again");
        return;
    }
    if (!connection.greeted) {
        if (message.type != InstructorMessageType::hello || !sameSecret(message.csrf, session->second.csrf)) {
            endConnection(peer, "the first message is hello with the page's token");
            return;
        }
        connection.greeted = true;
        json classes = json::array();
        for (const auto& [id, state] : classes_) {
            if (state.record.state != "ended")
                classes.push_back(classJson(state, false));
        }
        peer->send(dumped({{"type", "hello"}, {"name", session->second.instructorName}, {"classes", classes}}));
        peer->send(dumped(storeJson()));
        return;
    }
    if (message.type == InstructorMessageType::hello) {
        endConnection(peer, "hello once only");
        return;
    }
    if (message.type == InstructorMessageType::watch) {
        ClassState* state = classOf(message.classId);
        if (state == nullptr) {
            peer->send(dumped({{"type", "error"}, {"reason", "that class is not one this server runs"}}));
            return;
        }
        connection.watching = message.classId;
        json reply = classJson(*state, true);
        peer->send(dumped({{"type", "class"}, {"class", reply}}));
        return;
    }
    command(connection, message);
}

void Hub::command(Connection& connection, const InstructorMessage& message)
{
    Peer* peer = connection.peer.get();
    const auto error = [&](const std::string& why) { peer->send(dumped({{"type", "error"}, {"reason", why}})); };
    ClassState* state = classOf(message.classId);
    if (state == nullptr) {
        error("that class is not one this server runs");
        return;
    }
    const std::string actor = "instructor " + sessions_.at(connection.tokenHash).instructorName;
    ClassRecord& record = state->record;
    const auto tellSeats = [&](const std::string& text) {
        for (const std::string& id : state->seats) {
            Seat& seat = seats_.at(id);
            if (seat.peer != nullptr)
                seat.peer->send(text);
        }
    };
    const auto classChanged = [&] {
        sendToWatchers(record.id, dumped({{"type", "class"}, {"class", classJson(*state, false)}}));
    };
    switch (message.type) {
    case InstructorMessageType::start: {
        if (record.state != "open") {
            error("the class has started already");
            return;
        }
        // Every seat's page starts its exercise clock on this message.
        record.state = "running";
        record.started = wallMillis();
        write(ClassStateWrite{record.id, record.state, record.started, std::nullopt});
        logEvent(record.id, "", actor, "started", json::object());
        tellSeats(dumped({{"type", "start"}, {"started", *record.started}}));
        classChanged();
        return;
    }
    case InstructorMessageType::end: {
        if (record.state == "ended") {
            error("the class has ended already");
            return;
        }
        record.state = "ended";
        record.ended = wallMillis();
        codes_.erase(record.code);
        write(ClassStateWrite{record.id, record.state, std::nullopt, record.ended});
        logEvent(record.id, "", actor, "ended", json::object());
        tellSeats(dumped({{"type", "end"}, {"ended", *record.ended}}));
        classChanged();
        return;
    }
    default: break;
    }
    if (record.state != "running") {
        error("the class is not running");
        return;
    }
    for (const std::string& id : message.seats) {
        const Seat* seat = seatOf(id);
        if (seat == nullptr || seat->record.classId != record.id) {
            error("no seat of this class is " + id);
            return;
        }
    }
    CommandRecord command;
    command.classId = record.id;
    command.id = static_cast<int64_t>(state->commands.size()) + 1;
    command.kind = instructorCommandName(message.type);
    command.seats = message.allSeats ? std::string("all") : dumped(json(message.seats));
    json detail = json::object();
    if (message.type == InstructorMessageType::trigger)
        detail["name"] = message.name;
    if (message.type == InstructorMessageType::tell)
        detail["text"] = message.text;
    command.detail = dumped(detail);
    command.issued = wallMillis();
    write(command);
    const json named = message.allSeats ? json("all") : json(message.seats);
    logEvent(record.id, "", actor, command.kind, {{"command", command.id}, {"seats", named}, {"detail", detail}});
    state->commands.push_back(command);
    for (const std::string& id : state->seats) {
        Seat& seat = seats_.at(id);
        if (commandNames(command, seat))
            sendCommand(*state, command, seat);
    }
    sendToWatchers(record.id, dumped({{"type", "commanded"},
                                      {"class", record.id},
                                      {"id", command.id},
                                      {"command", command.kind},
                                      {"seats", named},
                                      {"detail", detail}}));
}

void Hub::pulse()
{
    ++pulses_;
    const StoreStatus status = writer_.status();
    const bool changed = status.behind != lastStatus_.behind || status.refused != lastStatus_.refused ||
                         status.dropped != lastStatus_.dropped || (status.behind && pulses_ % 4 == 0);
    if (changed) {
        lastStatus_ = status;
        const std::string text = dumped(storeJson());
        for (auto& [peer, connection] : connections_) {
            if (connection.instructor && connection.greeted)
                connection.peer->send(text);
        }
    }
    for (auto& [id, state] : classes_) {
        if (state.dirty.empty())
            continue;
        json tiles = json::array();
        for (const std::string& seat : state.dirty)
            tiles.push_back(tileJson(seats_.at(seat)));
        state.dirty.clear();
        sendToWatchers(id, dumped({{"type", "seats"}, {"class", id}, {"seats", tiles}}));
    }
    // Now and then, sessions that have expired go.
    if (pulses_ % 240 == 0) {
        const int64_t now = wallMillis();
        for (auto session = sessions_.begin(); session != sessions_.end();) {
            if (session->second.expires <= now) {
                if (session->second.anonymousKey != 0)
                    anonymousByAge_.erase(session->second.anonymousKey);
                session = sessions_.erase(session);
            } else {
                ++session;
            }
        }
    }
}
