/*
 * Runs a server in a process of its own and exchanges data with it through files in one folder:
 * the routes go in, the request record, the log and a ready file come out. start() spawns the
 * server as a child and waits for it; shellCommand() instead gives text for another process to
 * run, after which waitUntilReady() takes the process id from the ready file. m_pid is 0 while no
 * server is known, and m_isChild tells whether it can be waited for.
 */
#include "StandInHost.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

std::string lowered(std::string text) {
    for (auto& character : text) {
        // tolower is undefined for negative values, so the character passes through unsigned char.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return text;
}

// Single quotes make the shell take everything literally except the quote itself, which has to
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char character : word) {
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    return quoted + "'";
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<std::string> StandInHost::Request::header(const std::string& name) const {
    // When a header is repeated, the first one recorded wins.
    for (const auto& [key, value] : headers) {
        if (lowered(key) == lowered(name)) {
            return value;
        }
    }
    return std::nullopt;
}

StandInHost::StandInHost(std::string address, std::filesystem::path folder)
    : m_address(std::move(address)), m_folder(std::move(folder)) {
    // Writes an empty list at once, so that the file named by --routes exists even if no routes
    // are set later.
    setRoutes(nlohmann::json::array());
}

StandInHost::~StandInHost() {
    stop();
}

const std::string& StandInHost::address() const {
    return m_address;
}

void StandInHost::setRoutes(const nlohmann::json& routes) {
    // The temporary stream is closed at the end of the statement, so the file is written out
    // before this returns.
    std::ofstream(m_folder / "routes.json") << nlohmann::json{{"routes", routes}}.dump();
}

std::vector<std::string> StandInHost::arguments(const std::vector<int>& ports,
                                                double startDelay) const {
    // Both ways of starting share this list, so they use the same files. to_string writes the
    // delay with six decimals, 0.5 as 0.500000.
    std::vector<std::string> words{CLIENT_TEST_PYTHON, CLIENT_TEST_STAND_IN,
                                   "--address",        m_address,
                                   "--routes",         (m_folder / "routes.json").string(),
                                   "--record",         (m_folder / "record.jsonl").string(),
                                   "--ready",          (m_folder / "ready").string(),
                                   "--start-delay",    std::to_string(startDelay)};
    for (const int port : ports) {
        words.push_back("--port");
        words.push_back(std::to_string(port));
    }
    return words;
}

bool StandInHost::start(const std::vector<int>& ports) {
    // A ready file left by an earlier server would be taken for this one's.
    std::filesystem::remove(m_folder / "ready");
    std::vector<std::string> words = arguments(ports, 0);
    std::vector<char*> argv;
    for (auto& word : words) {
        // argv points into words, which must not change before the spawn.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::string log = (m_folder / "stand-in.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier starts in the same log, as the >> of shellCommand()
    // does.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the log here.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn does not search PATH, so the first word has to be a path to the interpreter.
    const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // A failed spawn leaves the process id unspecified; 0 keeps stop() from signalling some
        // other process.
        m_pid = 0;
        return false;
    }
    m_isChild = true;
    return waitUntilReady(15);
}

std::string StandInHost::shellCommand(const std::vector<int>& ports, double startDelay) const {
    std::string command;
    for (const auto& word : arguments(ports, startDelay)) {
        command += shellQuoted(word) + " ";
    }
    // All three streams are redirected so that the background server does not hold the pipes of
    // whoever runs the command open.
    return command + "</dev/null >>" + shellQuoted((m_folder / "stand-in.log").string()) +
           " 2>&1 &";
}

bool StandInHost::waitUntilReady(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto ready = m_folder / "ready";
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(ready)) {
            // The ready file holds the server's process id, the one way to learn it when a shell
            // started the server.
            m_pid = static_cast<pid_t>(std::stol(fileText(ready)));
            return true;
        }
        // A child that ends before it is ready is reaped here, which cuts the wait short. WNOHANG
        // makes waitpid return 0 while it still runs.
        if (m_isChild && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = 0;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<StandInHost::Request> StandInHost::requests() const {
    std::vector<Request> result;
    std::ifstream stream(m_folder / "record.jsonl");
    std::string line;
    // Each line is one JSON object. parse() and at() throw on a malformed line or an absent key; a
    // record file that does not exist gives an empty list.
    while (std::getline(stream, line)) {
        const auto entry = nlohmann::json::parse(line);
        Request request;
        request.method = entry.at("method");
        request.path = entry.at("path");
        request.port = entry.at("port");
        for (const auto& header : entry.at("headers")) {
            request.headers.emplace_back(header.at(0), header.at(1));
        }
        request.body = entry.at("body");
        request.time = entry.at("time");
        result.push_back(std::move(request));
    }
    return result;
}

std::string StandInHost::serverLog() const {
    return fileText(m_folder / "stand-in.log");
}

void StandInHost::stop() {
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    // Only a child can be waited for. A server started through a shell is just signalled and may
    // still be running when this returns.
    if (m_isChild) {
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = 0;
}
