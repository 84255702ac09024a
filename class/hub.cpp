// The live class: seats joining and coming back, their inputs and digests,
// the instructor's commands and the grid.
#include "class/hub.h"

#include <algorithm>

#include "class/crypto.h"
#include "exercise/about.h"
#include "exercise/exercise.h"
#include "exercise/text.h"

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

// The brief's lines as the pages show them, in UTF-8.
json briefLines(const std::vector<std::string>& brief)
{
    json lines = json::array();
    for (const std::string& line : brief)
        lines.push_back(utf8FromLatin1(line));
    return lines;
}

json optionalMillis(const std::optional<int64_t>& value)
{
    return value ? json(*value) : json(nullptr);
}

// "a", "b" and "c" of a list of names.
std::string namesList(const json& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + names[i].get<std::string>() + "\"");
    return text;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

namespace {

bool namesSeat(const CommandRecord& command, const std::string& seat)
{
    if (command.seats == "all")
        return true;
    const json seats = json::parse(command.seats, nullptr, false);
    return seats.is_array() && std::any_of(seats.begin(), seats.end(), [&](const json& id) { return id == seat; });
}

}  // namespace

bool takeCommand(ShadowInput* input, const std::vector<CommandRecord>& commands, const std::string& seat,
                 std::string* problem)
{
    if (!input->fields.contains("command"))
        return true;
    const json& id = input->fields["command"];
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const CommandRecord& issued) {
        return id.is_number_integer() && issued.id == id.get<int64_t>();
    });
    if (command == commands.end() || command->kind != inputKindName(input->kind) || !namesSeat(*command, seat)) {
        *problem = inputKindName(input->kind) + std::string(" at ") + std::to_string(input->clock) +
                   " ms: the page applied command " + id.dump() + ", which the instructor did not give it";
        return false;
    }
    // A tell's words, else a trigger's name; a store written otherwise may
    // hold other kinds there.
    const json detail = json::parse(command->detail, nullptr, false);
    for (const char* key : {"text", "name"}) {
        if (detail.is_object() && detail.contains(key) && detail[key].is_string()) {
            input->detail = detail[key].get<std::string>();
            break;
        }
    }
    return true;
}

ShadowInput storedInput(const InputRecord& input)
{
    ShadowInput given;
    inputKindNamed(input.kind, &given.kind);
    given.tick = input.tick;
    given.clock = input.clock;
    given.time = input.time;
    given.fields = json::parse(input.payload, nullptr, false);
    if (!given.fields.is_object())
        given.fields = json::object();
    return given;
}

std::string storedAction(const std::string& kind, const std::string& payload)
{
    InputKind named = InputKind::enter;
    if (!inputKindNamed(kind, &named))
        return "";
    const json fields = json::parse(payload, nullptr, false);
    // A store written otherwise may hold fields no page sent.
    std::string invalid;
    if (!inputFieldsAcceptable(named, fields, &invalid))
        return "";
    return actionText(named, fields);
}

Hub::Hub(StoreWriter& writer, HubSettings settings)
    : writer_(writer), settings_(std::move(settings)), started_(wallMillis())
{
}

Hub::~Hub() = default;

void Hub::addClass(ClassState state)
{
    auto parsed = std::make_shared<Exercise>();
    std::vector<std::string> errors;
    if (parseExercise(state.exercise.text, state.exercise.fileName, parsed.get(), &errors)) {
        state.exerciseTitle = parsed->title;
        state.brief = parsed->brief;
        state.parsed = std::move(parsed);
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
    // This server's address is in the store before it serves, so that a
    // page that comes to another server with one of its codes is told
    // where to go from the first moment.
    store.apply({ServerSeen{settings_.serverName, settings_.serverAddress, started_, wallMillis()}});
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
    for (OpenClassRecord& open : store.openClasses(settings_.serverName)) {
        ClassState state;
        state.record = open.record;
        state.exercise = open.exercise;
        state.commands = open.commands;
        const std::string classId = state.record.id;
        addClass(std::move(state));
        ClassState& added = classes_.at(classId);
        for (const SeatSummary& summary : open.seats) {
            Seat seat;
            seat.record = summary.seat;
            seat.received = summary.lastSeq;
            seat.committed = summary.lastSeq;
            seat.inputs = summary.inputs;
            seat.lastTime = summary.lastTime.value_or(0);
            const std::vector<InputRecord> inputs = store.inputsOf(summary.seat.id);
            // What the page had applied of the instructor's commands, and
            // whether it was left frozen, from its own inputs.
            for (const InputRecord& input : inputs) {
                seat.lastTick = input.tick;
                seat.lastClock = input.clock;
                const json fields = json::parse(input.payload, nullptr, false);
                if (fields.is_object() && fields.contains("command") && fields["command"].is_number_integer())
                    seat.appliedCommand = std::max(seat.appliedCommand, fields["command"].get<int64_t>());
                if (input.kind == "freeze")
                    seat.frozen = true;
                if (input.kind == "thaw")
                    seat.frozen = false;
            }
            seat.lastAction = storedAction(summary.lastKind, summary.lastPayload);
            seat.firstCommand = static_cast<int64_t>(added.commands.size()) + 1;
            for (const CommandRecord& command : added.commands) {
                if (command.issued >= seat.record.joined) {
                    seat.firstCommand = command.id;
                    break;
                }
            }
            added.seats.push_back(seat.record.id);
            Seat& placed = seats_[seat.record.id] = std::move(seat);
            // A running class's runs go on from where the store has them:
            // the inputs and digests again, in the order the page sent them
            // (a digest comes before the inputs of its own clock).
            if (added.record.state == "running") {
                startRun(placed, std::max(added.record.started.value_or(0), placed.record.joined));
                const std::vector<DigestRecord> digests = store.digestsOf(placed.record.id);
                size_t d = 0;
                const auto checkStored = [&](const DigestRecord& stored) {
                    const json tags = json::parse(stored.tags, nullptr, false);
                    if (!tags.is_array() || tags.size() != size_t(tagCount))
                        return;
                    ShadowDigest digest;
                    digest.tick = stored.tick;
                    digest.clock = stored.clock;
                    digest.time = stored.time;
                    for (int n = 0; n < tagCount; ++n)
                        digest.tags[n] = tags[n].is_number() ? tags[n].get<double>() : 0.0;
                    checkDigest(placed, digest);
                    placed.clock = stored.time;
                    placed.lastClock = std::max(placed.lastClock, stored.clock);
                };
                for (const InputRecord& input : inputs) {
                    for (; d < digests.size() && digests[d].clock <= input.clock; ++d)
                        checkStored(digests[d]);
                    giveInput(placed, storedInput(input));
                }
                for (; d < digests.size(); ++d)
                    checkStored(digests[d]);
                // Pages come back, or the pulse ends their runs, from now.
                placed.lastHeard = wallMillis();
            }
        }
    }
    // The server's address is in the store before it serves, so that the
    // other servers on it can send a trainee with one of its codes here at
    // once, not after its first sign of life has been written.
    store.apply({ServerSeen{settings_.serverName, settings_.serverAddress, started_, wallMillis()}});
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
        {},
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
    if (connection.instructor && !connection.looking.empty()) {
        if (Seat* seat = seatOf(connection.looking))
            setLookers(*seat, seat->lookers - 1);
    }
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
    case TraineeMessageType::picture:
        if (!seated) {
            endConnection(connection.peer.get(), "join a class first");
            return;
        }
        if (message.type == TraineeMessageType::input)
            input(connection, message);
        else if (message.type == TraineeMessageType::digest)
            digest(connection, message);
        else
            picture(connection, message);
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
        // Another server's class, on a shared store, is its to run: the
        // trainee is told where it is.
        joinFailures_.take(address, now);
        auto found = std::make_shared<std::optional<ClassRecord>>();
        auto servers = std::make_shared<std::vector<ServerSeen>>();
        const std::string wanted = message.code;
        writer_.ask(
            [found, servers, wanted](Store& store) {
                *found = store.openClassByCode(wanted);
                if (*found)
                    *servers = store.servers();
            },
            [this, peer, found, servers, wanted, address](bool, const std::string&) {
                if (connections_.count(peer) == 0)
                    return;
                std::string reason = "no class has that code";
                if (*found && (*found)->server != settings_.serverName) {
                    reason = "that class is run by the server " + (*found)->server;
                    for (const ServerSeen& server : *servers) {
                        if (server.name == (*found)->server && !server.address.empty())
                            reason += ", at " + server.address + "/";
                    }
                }
                if (*found && (*found)->server != settings_.serverName)
                    settings_.log("join: the code " + wanted + " is of a class of the server " + (*found)->server +
                                  " (from " + address + ")");
                else
                    settings_.log("join: no class has the code " + wanted + " (from " + address + ")");
                peer->send(dumped({{"type", "error"}, {"reason", reason}}));
            });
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
    // A seat that joins a running class starts its run at once.
    if (state.record.state == "running")
        startRun(placed, wallMillis());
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
    return namesSeat(command, seat.record.id);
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
        // How far a page of this seat ran its station: a page that has no
        // station running cannot take the run up again from there.
        {"runClock", seat.lastClock},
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
    if (seat.lookers > 0)
        seat.peer->send(dumped({{"type", "picture"}, {"on", true}}));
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
    if (message.tick < seat.lastTick || message.time < seat.lastTime || message.clock < seat.lastClock ||
        message.time > message.clock) {
        endConnection(connection.peer.get(), "an input goes back in time");
        return;
    }
    if (aheadOfTime(seat, message.clock)) {
        endConnection(connection.peer.get(), "an input from the future");
        return;
    }
    InputRecord record{seat.record.id,         message.seq,  message.tick,
                       message.clock,          message.time, inputKindName(message.kind),
                       dumped(message.fields), wallMillis()};
    const std::string id = seat.record.id;
    const int64_t seq = message.seq;
    if (!write(std::move(record), [this, id, seq] { inputCommitted(id, seq); }))
        return;
    seat.received = message.seq;
    seat.lastTick = message.tick;
    seat.lastTime = message.time;
    seat.lastClock = message.clock;
    seat.lastHeard = wallMillis();
    ++seat.inputs;
    // The last action is the trainee's own: what the page applied of the
    // instructor's commands is not.
    if (message.kind == InputKind::enter || message.kind == InputKind::mode || message.kind == InputKind::rate ||
        message.kind == InputKind::group) {
        seat.lastAction = actionText(message.kind, message.fields);
        seat.lastActionAt = wallMillis();
    }
    if (message.fields.contains("command"))
        seat.appliedCommand = std::max(seat.appliedCommand, message.fields["command"].get<int64_t>());
    if (message.kind == InputKind::freeze)
        seat.frozen = true;
    if (message.kind == InputKind::thaw)
        seat.frozen = false;
    giveInput(seat, ShadowInput{message.kind, message.tick, message.clock, message.time, message.fields, {}});
    markDirty(seat);
}

void Hub::digest(Connection& connection, const TraineeMessage& message)
{
    Seat& seat = seats_.at(connection.seat);
    if (classes_.at(seat.record.classId).record.state == "open") {
        endConnection(connection.peer.get(), "the class has not started");
        return;
    }
    if (message.time > message.clock || message.clock < seat.lastClock) {
        endConnection(connection.peer.get(), "a digest goes back in time");
        return;
    }
    if (aheadOfTime(seat, message.clock)) {
        endConnection(connection.peer.get(), "a digest from the future");
        return;
    }
    // The digest is the page's word, checked against the run the server
    // replays; one the backlog cannot take is not kept, the check is made
    // all the same. The final one, at the run's end, is checked only.
    if (!message.final)
        write(DigestRecord{seat.record.id, message.tick, message.clock, message.time, dumped(json(message.tags)),
                           wallMillis()});
    seat.lastClock = message.clock;
    seat.lastHeard = wallMillis();
    if (!seat.clock || message.time >= *seat.clock)
        seat.clock = message.time;
    ShadowDigest checked;
    checked.tick = message.tick;
    checked.clock = message.clock;
    checked.time = message.time;
    checked.final = message.final;
    std::copy(message.tags.begin(), message.tags.end(), checked.tags.begin());
    // A digest taken after an input the server has not yet taken (sent
    // again after a reconnection, or refused by a full backlog) waits for
    // it; a few wait at most, the oldest given up.
    if (message.lastSeq > seat.received) {
        constexpr size_t mostHeld = 16;
        if (seat.held.size() >= mostHeld)
            seat.held.pop_front();
        seat.held.emplace_back(message.lastSeq, checked);
    } else {
        checkDigest(seat, checked);
    }
    markDirty(seat);
}

void Hub::picture(Connection& connection, const TraineeMessage& message)
{
    Seat& seat = seats_.at(connection.seat);
    // Sent just as the last instructor stopped looking: not wanted.
    if (seat.lookers == 0)
        return;
    json bands = json::array();
    for (const TraineeMessage::Band& band : message.bands)
        bands.push_back({{"y", band.y}, {"h", band.h}, {"png", band.png}});
    const std::string text = dumped({{"type", "picture"},
                                     {"seat", seat.record.id},
                                     {"width", message.width},
                                     {"height", message.height},
                                     {"key", message.key},
                                     {"bands", bands}});
    for (auto& [peer, watcher] : connections_) {
        if (watcher.instructor && watcher.greeted && watcher.looking == seat.record.id)
            watcher.peer->send(text);
    }
}

void Hub::setLookers(Seat& seat, size_t lookers)
{
    const bool wasOn = seat.lookers > 0;
    seat.lookers = lookers;
    if (seat.peer == nullptr)
        return;
    // A new looker needs the whole picture: the page sends it on "on".
    if (lookers > 0)
        seat.peer->send(dumped({{"type", "picture"}, {"on", true}}));
    else if (wasOn)
        seat.peer->send(dumped({{"type", "picture"}, {"on", false}}));
}

void Hub::look(Connection& connection, const std::string& id)
{
    if (!connection.looking.empty()) {
        if (Seat* seat = seatOf(connection.looking))
            setLookers(*seat, seat->lookers - 1);
        connection.looking.clear();
    }
    if (id.empty())
        return;
    Seat* seat = seatOf(id);
    if (seat == nullptr || seat->record.classId != connection.watching) {
        connection.peer->send(dumped({{"type", "error"}, {"reason", "no seat of the class on screen is " + id}}));
        return;
    }
    connection.looking = id;
    setLookers(*seat, seat->lookers + 1);
}

// The runs.

// Who ran a seat's exercise, when and from which file, for its debrief:
// the trainee's name in the station's Latin-1 (none when it has a character
// Latin-1 lacks), the run's start in UTC. The same for the run as it goes
// and for its page made again from the store.
RunAbout classRunAbout(const std::string& trainee, int64_t started, const ExerciseRecord& exercise)
{
    RunAbout about;
    std::string problem;
    if (!readTraineeName(trainee, &about.trainee, &problem))
        about.trainee.clear();
    about.program = "kelvaro-class";
    about.version = KELVARO_VERSION;
    about.exerciseFile = fileNameOnly(exercise.fileName);
    about.exerciseBytes = exercise.text;
    about.started = WallTime{started, 0};
    return about;
}

RunAbout Hub::aboutRun(const Seat& seat) const
{
    return classRunAbout(seat.record.name, seat.runStarted, classes_.at(seat.record.classId).exercise);
}

void Hub::startRun(Seat& seat, int64_t started)
{
    const ClassState& state = classes_.at(seat.record.classId);
    if (!state.parsed || seat.shadow)
        return;
    seat.runStarted = started;
    seat.shadow = std::make_unique<ShadowRun>(state.parsed, aboutRun(seat));
    seat.lastHeard = wallMillis();
}

void Hub::disagree(Seat& seat, const std::string& problem)
{
    if (seat.disagreements++ == 0) {
        seat.disagreement = problem;
        settings_.log("seat " + seat.record.id + " (" + seat.record.name +
                      "): its page and the server's run differ: " + problem);
        logEvent(seat.record.classId, seat.record.id, "server", "disagreed", {{"problem", problem}});
    }
    markDirty(seat);
}

// A page's station follows the wall clock from its start, or lags it; one
// ahead of it by more than the start's way over the network and a margin is
// no station, and its replay would run ahead of the class.
bool Hub::aheadOfTime(const Seat& seat, int64_t clock) const
{
    constexpr int64_t margin = 10000;
    return seat.shadow && clock > wallMillis() - seat.runStarted + margin;
}

void Hub::giveInput(Seat& seat, ShadowInput input)
{
    if (!seat.shadow)
        return;
    // An instructor's command that the page applied: what the server
    // issued with it. One it did not issue to the seat is no command: the
    // run is flagged, and the replay does not carry it out.
    std::string forged;
    if (!takeCommand(&input, classes_.at(seat.record.classId).commands, seat.record.id, &forged)) {
        disagree(seat, forged);
        releaseHeld(seat);
        return;
    }
    // A run has some hundreds of inputs; beyond this many they are not
    // kept for a run made again (the store has them all).
    constexpr size_t mostKept = 20000;
    if (seat.given.size() < mostKept)
        seat.given.push_back(input);
    // A run the server ended for a page that had gone away is made again
    // when the page comes back with inputs it had not seen.
    if (seat.shadow->finished() && seat.howEnded == "server") {
        const ClassState& state = classes_.at(seat.record.classId);
        seat.shadow = std::make_unique<ShadowRun>(state.parsed, aboutRun(seat));
        seat.howEnded.clear();
        seat.runWritten = false;
        std::string ignored;
        for (const ShadowInput& again : seat.given)
            seat.shadow->apply(again, &ignored);
        settings_.log("seat " + seat.record.id + ": late inputs came; its run is made again");
    } else {
        std::string problem;
        if (!seat.shadow->apply(input, &problem))
            disagree(seat, problem);
        // The instructor hears of a command the seat's run refused (a
        // trigger of an event that has run, a freeze while frozen).
        if (!seat.shadow->refusal().empty()) {
            const std::string reason = utf8FromLatin1(seat.shadow->refusal());
            settings_.log("seat " + seat.record.id + " (" + seat.record.name + "): its run refused command " +
                          input.fields["command"].dump() + ": " + reason);
            sendToWatchers(seat.record.classId, dumped({{"type", "refused"},
                                                        {"class", seat.record.classId},
                                                        {"seat", seat.record.id},
                                                        {"name", seat.record.name},
                                                        {"id", input.fields["command"]},
                                                        {"command", inputKindName(input.kind)},
                                                        {"reason", reason}}));
        }
    }
    if (input.kind == InputKind::end && seat.shadow->finished() && seat.howEnded.empty())
        seat.howEnded = "closed";
    releaseHeld(seat);
    runEnded(seat);
}

void Hub::releaseHeld(Seat& seat)
{
    while (!seat.held.empty() && seat.held.front().first <= seat.received) {
        const ShadowDigest digest = seat.held.front().second;
        seat.held.pop_front();
        checkDigest(seat, digest);
    }
}

void Hub::checkDigest(Seat& seat, const ShadowDigest& digest)
{
    if (!seat.shadow || (seat.shadow->finished() && !digest.final))
        return;
    if (seat.shadow->finished() && seat.howEnded == "server")
        return;
    std::string problem;
    ++seat.digestsChecked;
    if (!seat.shadow->check(digest, &problem))
        disagree(seat, problem);
    runEnded(seat);
}

// A page that went away: its station runs on, as far as the server can
// tell, from the clock it last reported by the time since.
void Hub::endRunByServer(Seat& seat, int64_t now)
{
    if (!seat.shadow || seat.shadow->finished())
        return;
    seat.shadow->finish(seat.lastClock + std::max<int64_t>(0, now - seat.lastHeard));
    seat.howEnded = "server";
    runEnded(seat);
}

// Once the replay has finished: the run and its debrief to the store, once.
void Hub::runEnded(Seat& seat)
{
    if (!seat.shadow || !seat.shadow->finished() || seat.runWritten)
        return;
    if (seat.howEnded.empty())
        seat.howEnded = "end";
    seat.runWritten = true;
    const ClassState& state = classes_.at(seat.record.classId);
    ShadowRun& run = *seat.shadow;
    RunRecord record;
    record.seat = seat.record.id;
    record.classId = seat.record.classId;
    record.exercise = state.record.exercise;
    record.trainee = seat.record.name;
    record.started = seat.runStarted;
    record.ended = wallMillis();
    record.howEnded = seat.howEnded;
    record.endClock = run.clock();
    record.ticks = run.ticks();
    record.digestsDisagreeing = seat.disagreements;
    record.objectivesMet = run.objectivesMet();
    record.objectives = static_cast<int64_t>(run.results().size());
    if (const std::optional<int> score = run.score())
        record.score = *score;
    write(record);
    write(DebriefRecord{seat.record.id, run.debrief(), record.ended});
    logEvent(seat.record.classId, seat.record.id, "server", "run ended",
             {{"how", seat.howEnded}, {"met", record.objectivesMet}, {"objectives", record.objectives}});
    markDirty(seat);
}

// Runs whose pages have gone silent end by the server. A page whose
// station runs sends a digest every second; one silent for five seconds is
// gone (closed, offline, or opened again without the run). Its run ends at
// the class's end, or once the exercise's end has passed; a page still
// there at the class's end ends its own run when told, within ten seconds.
void Hub::endAbandonedRuns(int64_t now)
{
    constexpr int64_t silence = 5000;
    constexpr int64_t pageGrace = 10000;
    for (auto& [id, state] : classes_) {
        if (state.record.state == "open" || !state.parsed)
            continue;
        const bool ended = state.record.state == "ended";
        for (const std::string& seatId : state.seats) {
            Seat& seat = seats_.at(seatId);
            if (!seat.shadow || seat.shadow->finished())
                continue;
            const bool gone = now - seat.lastHeard > silence;
            // The grid says when a page falls silent.
            if (gone != seat.silentShown) {
                seat.silentShown = gone;
                markDirty(seat);
            }
            if (ended && (gone || now - state.record.ended.value_or(now) > pageGrace))
                endRunByServer(seat, now);
            else if (!ended && gone && now - seat.runStarted > state.parsed->end + silence)
                endRunByServer(seat, now);
        }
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

json Hub::tileJson(Seat& seat, bool wholeTrend)
{
    json tile = {
        {"seat", seat.record.id},
        {"name", seat.record.name},
        {"connected", seat.peer != nullptr},
        {"lastAction", seat.lastAction},
        {"lastActionAt", seat.lastActionAt == 0 ? json(nullptr) : json(seat.lastActionAt)},
        {"clock", optionalMillis(seat.clock)},
        {"inputs", seat.inputs},
        {"acked", seat.committed},
        {"frozen", seat.frozen},
        {"score", nullptr},
        {"objectives", nullptr},
        {"warnings", json::array()},
        {"digestAgrees",
         seat.digestsChecked == 0 && seat.disagreements == 0 ? json(nullptr) : json(seat.disagreements == 0)},
        {"disagreement", seat.disagreement},
        {"run", nullptr},
        {"trend", json::array()},
    };
    if (!seat.shadow)
        return tile;
    ShadowRun& run = *seat.shadow;
    tile["clock"] = run.time();
    // The replay's own: frozen from the timer message the page's freeze took
    // effect at, and the warnings that hold after its last tick.
    tile["frozen"] = run.frozen();
    json warnings = json::array();
    for (const int warning : run.warningsHolding())
        warnings.push_back(utf8FromLatin1(run.exercise().warnings[static_cast<size_t>(warning)].name));
    tile["warnings"] = warnings;
    if (const std::optional<int> score = run.score())
        tile["score"] = *score;
    json objectives = json::array();
    const std::vector<ObjectiveNow>& now = run.objectivesNow();
    for (size_t i = 0; i < now.size(); ++i) {
        json objective = {{"inBand", now[i].inBand ? json(*now[i].inBand) : json(nullptr)},
                          {"onTrack", now[i].onTrack}};
        if (run.finished())
            objective["met"] = run.results()[i].met;
        objectives.push_back(objective);
    }
    tile["objectives"] = objectives;
    // A page whose station runs is heard every second.
    tile["silent"] = !run.finished() && seat.silentShown;
    tile["run"] = {{"finished", run.finished()},
                   {"how", seat.howEnded.empty() ? json(nullptr) : json(seat.howEnded)},
                   {"stepsPerSecond", run.stepsPerSecond()},
                   {"met", run.finished() ? json(run.objectivesMet()) : json(nullptr)}};
    // The trend's new points, or, for a new watcher, those kept.
    constexpr size_t trendKept = 120;
    for (TrendPoint& point : run.newTrendPoints()) {
        seat.trend.push_back(std::move(point));
        if (seat.trend.size() > trendKept) {
            seat.trend.pop_front();
            seat.trendSent = seat.trendSent > 0 ? seat.trendSent - 1 : 0;
        }
    }
    json trend = json::array();
    for (size_t i = wholeTrend ? 0 : seat.trendSent; i < seat.trend.size(); ++i)
        trend.push_back({{"t", seat.trend[i].time}, {"v", seat.trend[i].values}, {"r", seat.trend[i].references}});
    if (!wholeTrend)
        seat.trendSent = seat.trend.size();
    tile["trend"] = trend;
    return tile;
}

json Hub::objectivesJson(const ClassState& state) const
{
    json list = json::array();
    if (!state.parsed)
        return list;
    for (const Objective& objective : state.parsed->objectives) {
        const TagRecord& tag = tagTable[objective.tag - 1];
        list.push_back({{"name", utf8FromLatin1(objective.name)},
                        {"condition", utf8FromLatin1(objective.condition)},
                        {"tag", tagName(objective.tag)},
                        {"low", tag.lval},
                        {"high", tag.hval},
                        {"band", objective.band},
                        {"reference", objective.reference.tag != 0 ? json(tagName(objective.reference.tag))
                                                                   : json(objective.reference.value)},
                        {"settles", objective.kind == ObjectiveKind::settles},
                        {"from", objective.from},
                        {"to", objective.to}});
    }
    return list;
}

// The exercise's named events, which the instructor may trigger.
json Hub::eventsJson(const ClassState& state) const
{
    json list = json::array();
    if (state.parsed) {
        for (const NamedEvent& event : state.parsed->namedEvents)
            list.push_back(utf8FromLatin1(event.name));
    }
    return list;
}

json Hub::classJson(const ClassState& state, bool withSeats)
{
    json value = {
        {"id", state.record.id},
        {"code", state.record.code},
        {"title", utf8FromLatin1(state.exerciseTitle)},
        {"brief", briefLines(state.brief)},
        {"state", state.record.state},
        {"opened", state.record.opened},
        {"started", optionalMillis(state.record.started)},
        {"ended", optionalMillis(state.record.ended)},
        {"server", state.record.server},
        {"end", state.parsed ? json(state.parsed->end) : json(nullptr)},
        {"objectives", objectivesJson(state)},
        {"events", eventsJson(state)},
    };
    if (withSeats) {
        json tiles = json::array();
        for (const std::string& id : state.seats)
            tiles.push_back(tileJson(seats_.at(id), true));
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
    if (message.type == InstructorMessageType::look) {
        look(connection, message.seat);
        return;
    }
    if (message.type == InstructorMessageType::watch) {
        ClassState* state = classOf(message.classId);
        if (state == nullptr) {
            peer->send(dumped({{"type", "error"}, {"reason", "that class is not one this server runs"}}));
            return;
        }
        if (connection.watching != message.classId)
            look(connection, "");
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
        for (const std::string& id : state->seats) {
            startRun(seats_.at(id), *record.started);
            markDirty(seats_.at(id));
        }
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
    if (message.type == InstructorMessageType::trigger) {
        const json events = eventsJson(*state);
        if (std::find(events.begin(), events.end(), json(message.name)) == events.end()) {
            error("the exercise has no event named \"" + message.name + "\"" +
                  (events.empty() ? std::string(": it has none") : "; its events are " + namesList(events)));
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
            tiles.push_back(tileJson(seats_.at(seat), false));
        state.dirty.clear();
        sendToWatchers(id, dumped({{"type", "seats"}, {"class", id}, {"seats", tiles}}));
    }
    if (pulses_ % 4 == 0)
        endAbandonedRuns(wallMillis());
    // A sign of life on the store, every ten seconds, for the other
    // servers' pages to show.
    if (pulses_ % 40 == 1)
        write(ServerSeen{settings_.serverName, settings_.serverAddress, started_, wallMillis()});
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
