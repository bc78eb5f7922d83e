/*
 * Plays the server's end of an RFC 2217 connection on the loopback, so a test can script what a
 * client meets and look at what it sent. One thread runs the loop: it polls the client or the
 * listener together with a wake pipe, passes received bytes through a telnet parser, and writes
 * the parser's replies ahead of the pieces the test queued. Test threads and this thread meet in
 * members guarded by m_mutex. A call that hands over work changes its member first and writes to
 * the pipe afterwards, so the woken loop finds it.
 */
#include "ScriptedRfc2217Server.h"

#include "Rfc2217.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Rfc2217;

ScriptedRfc2217Server::ScriptedRfc2217Server() : ScriptedRfc2217Server(Behaviour{}) {}

ScriptedRfc2217Server::ScriptedRfc2217Server(Behaviour behaviour)
    : m_behaviour(std::move(behaviour)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind; getsockname
    // reads it back for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size);
    m_port = ntohs(address.sin_port);
    ::listen(m_listen, 4);
    ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
    // Started last, because Run uses the listener and the pipe from its first round.
    m_thread = std::thread([this] { Run(); });
}

ScriptedRfc2217Server::~ScriptedRfc2217Server() {
    // The flag goes up before the wake byte, so the woken loop sees it. The descriptors are closed
    // after the join, since the loop polls them until it ends.
    m_stop = true;
    const char one = 1;
    (void)::write(m_wake[1], &one, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString ScriptedRfc2217Server::url() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
}

void ScriptedRfc2217Server::setBehaviour(const Behaviour &behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour = behaviour;
}

// Pieces queued while no client is connected stay in m_outgoing and go out once one has been
// accepted.
void ScriptedRfc2217Server::send(const std::vector<std::string> &pieces) {
    {
        std::lock_guard lock(m_mutex);
        for (const std::string &piece : pieces) {
            m_outgoing.push_back(piece);
        }
    }
    const char one = 1;
    (void)::write(m_wake[1], &one, 1);
}

std::string ScriptedRfc2217Server::Notice(std::uint8_t command, std::uint8_t value) {
    return ByteCommand(command, value);
}

bool ScriptedRfc2217Server::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

std::string ScriptedRfc2217Server::data() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

std::vector<std::pair<std::uint8_t, std::string>> ScriptedRfc2217Server::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::size_t> ScriptedRfc2217Server::dataBeforeCommands() const {
    std::lock_guard lock(m_mutex);
    return m_dataBeforeCommands;
}

void ScriptedRfc2217Server::dropClient() {
    {
        std::lock_guard lock(m_mutex);
        // The round that takes this flag also takes the queued pieces and writes them before it
        // closes the connection.
        m_drop = true;
    }
    const char one = 1;
    (void)::write(m_wake[1], &one, 1);
}

// Decodes one read byte by byte. The state lives in members, so a command split between two reads
// carries on where it stopped. Replies are collected for Run to send, which keeps socket writes
// out of the lock.
void ScriptedRfc2217Server::Take(const char *bytes, std::size_t n, std::string &replies) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (byte == IAC) {
                m_state = State::Iac;
            } else {
                m_data.push_back(static_cast<char>(byte));
            }
            break;
        case State::Iac:
            // A doubled IAC is one data byte of 0xFF: 61 FF FF 62 adds three bytes to m_data.
            if (byte == IAC) {
                m_data.push_back(static_cast<char>(byte));
                m_state = State::Data;
            } else if (byte == SB) {
                m_state = State::SubOption;
            } else if (byte >= WILL) {
                m_verb = byte;
                m_state = State::Verb;
            } else {
                m_state = State::Data;
            }
            break;
        case State::Verb:
            // WONT and DONT match neither branch: they get no reply and leave the flags set, so a
            // later WILL or DO for that option stays unanswered.
            if (m_behaviour.Negotiate) {
                // Agrees to everything, once per option and direction.
                if (m_verb == WILL && !m_do[byte]) {
                    m_do[byte] = true;
                    replies += std::string{static_cast<char>(IAC), static_cast<char>(DO),
                                           static_cast<char>(byte)};
                } else if (m_verb == DO && !m_will[byte]) {
                    m_will[byte] = true;
                    replies += std::string{static_cast<char>(IAC), static_cast<char>(WILL),
                                           static_cast<char>(byte)};
                }
            }
            m_state = State::Data;
            break;
        case State::SubOption:
            m_subOption = byte;
            m_sub.clear();
            m_state = State::Sub;
            break;
        case State::Sub:
            if (byte == IAC) {
                m_state = State::SubIac;
            } else {
                m_sub.push_back(static_cast<char>(byte));
            }
            break;
        case State::SubIac:
            if (byte == IAC) {
                m_sub.push_back(static_cast<char>(byte));
                m_state = State::Sub;
                break;
            }
            // Whichever byte other than IAC follows, SE being the regular one, ends the
            // subnegotiation.
            m_state = State::Data;
            if (m_subOption != OptionComPort || m_sub.empty()) {
                break;
            }
            {
                const auto command = static_cast<std::uint8_t>(m_sub[0]);
                const std::string value = m_sub.substr(1);
                m_commands.emplace_back(command, value);
                // Pushed together with the command, so both lists share an index. After the data
                // "hi", the next command gets 2 here.
                m_dataBeforeCommands.push_back(m_data.size());
                // The command is already recorded at this point, so one that gets no answer still
                // shows in commands().
                if (!m_behaviour.AnswerSettings || command < SetBaudRate || command > SetControl) {
                    break;
                }
                const auto kept = m_behaviour.Keep.find(command);
                if (command == SetBaudRate) {
                    std::uint32_t baud = 0;
                    // The rate comes with its high byte first: 00 00 25 80 gives 0x2580, which is
                    // 9600.
                    for (const char c : value) {
                        baud = baud << 8 | static_cast<std::uint8_t>(c);
                    }
                    if (kept != m_behaviour.Keep.end()) {
                        baud = kept->second;
                    }
                    std::string answer = SetBaudRateCommand(baud);
                    // Index 3 holds the command, after IAC, SB and the option; adding ServerOffset
                    // turns the client's command into the server's answer.
                    answer[3] = static_cast<char>(SetBaudRate + ServerOffset);
                    // The other settings carry one value byte, echoed unless Keep names another.
                    // Without a value byte there is no answer.
                    replies += answer;
                } else if (!value.empty()) {
                    const auto answered = static_cast<std::uint8_t>(
                        kept != m_behaviour.Keep.end() ? kept->second
                                                       : static_cast<std::uint8_t>(value[0]));
                    replies +=
                        ByteCommand(static_cast<std::uint8_t>(command + ServerOffset), answered);
                }
            }
            break;
        }
    }
}

void ScriptedRfc2217Server::Run() {
    int client = -1;
    while (!m_stop) {
        // While a client is served the listener is not polled, so a second client waits in the
        // backlog. The timeout of 200 ms bounds how long m_stop goes unread.
        pollfd fds[2] = {{client >= 0 ? client : m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // The pipe does not block, so this ends when it is empty; bytes left in it would make
            // the next poll return at once.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (client < 0) {
            if (fds[0].revents & POLLIN) {
                client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int one = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    std::lock_guard lock(m_mutex);
                    m_connected = true;
                    // A new client starts with a fresh parser and no options agreed, while the
                    // recorded data and commands go on growing across clients.
                    m_state = State::Data;
                    std::fill(std::begin(m_will), std::end(m_will), false);
                    std::fill(std::begin(m_do), std::end(m_do), false);
                }
            }
            continue;
        }
        std::string replies;
        bool closed = false;
        // Hang-ups and errors lead to recv as well, which tells them apart from waiting data.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                Take(buffer, static_cast<std::size_t>(n), replies);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closed = true;
            }
        }
        std::deque<std::string> outgoing;
        bool drop = false;
        {
            std::lock_guard lock(m_mutex);
            // Taken under the lock but sent without it, so the pauses below do not hold up a test
            // that calls an accessor.
            outgoing.swap(m_outgoing);
            drop = std::exchange(m_drop, false);
        }
        if (!replies.empty()) {
            outgoing.push_front(replies);
        }
        for (std::size_t i = 0; i < outgoing.size() && !closed; ++i) {
            if (::send(client, outgoing[i].data(), outgoing[i].size(), MSG_NOSIGNAL) < 0) {
                closed = true;
            }
            // No pause follows the last piece: three pieces take two pauses, 60 ms. Replies in
            // front count as one more piece.
            if (i + 1 < outgoing.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
        if (closed || drop) {
            ::close(client);
            client = -1;
            std::lock_guard lock(m_mutex);
            m_connected = false;
        }
    }
    // The loop can end through m_stop with a client still connected.
    if (client >= 0) {
        ::close(client);
    }
}
