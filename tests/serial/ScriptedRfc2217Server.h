#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small RFC 2217 server on a loopback port, for what ser2net cannot show on a
// pseudo-terminal: notices, refused settings, silence, and stream bytes cut at chosen places.
// It serves one client at a time on a thread of its own.
class ScriptedRfc2217Server {
public:
    struct Behaviour {
        bool Negotiate = true;      // answers option negotiation
        bool AnswerSettings = true; // answers SET-BAUDRATE .. SET-CONTROL
        // Settings answered with another value than the one asked (command -> value).
        std::map<std::uint8_t, std::uint32_t> Keep;
    };

    ScriptedRfc2217Server();
    explicit ScriptedRfc2217Server(Behaviour behaviour);
    ~ScriptedRfc2217Server();
    ScriptedRfc2217Server(const ScriptedRfc2217Server &) = delete;
    ScriptedRfc2217Server &operator=(const ScriptedRfc2217Server &) = delete;

    QString url() const;
    void setBehaviour(const Behaviour &behaviour);

    // Sends each piece as one write to the client, with a pause between pieces so that they
    // arrive in separate reads.
    void send(const std::vector<std::string> &pieces);
    // A com port notice (command number as the server sends it, e.g. 107) with one value byte.
    static std::string Notice(std::uint8_t command, std::uint8_t value);

    bool connected() const;
    // The data bytes the client sent, decoded.
    std::string data() const;
    // The com port commands the client sent: (command, value bytes).
    std::vector<std::pair<std::uint8_t, std::string>> commands() const;
    // For each of commands(), how many data bytes had come before it.
    std::vector<std::size_t> dataBeforeCommands() const;
    // Ends the client's connection.
    void dropClient();

private:
    void Run();
    void Take(const char *bytes, std::size_t n, std::string &replies);

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    Behaviour m_behaviour;
    std::deque<std::string> m_outgoing;
    bool m_drop = false;
    bool m_connected = false;
    std::string m_data;
    std::vector<std::pair<std::uint8_t, std::string>> m_commands;
    std::vector<std::size_t> m_dataBeforeCommands;

    // The parser's state, touched by the server's thread only.
    enum class State { Data, Iac, Verb, SubOption, Sub, SubIac } m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    std::string m_sub;
    bool m_will[256] = {};
    bool m_do[256] = {};
};
