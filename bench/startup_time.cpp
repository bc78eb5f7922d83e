// Start-up time of the real program: from the moment it is started to the first map of its
// window on a virtual X display, and on to the first frame drawn into that window. Xvfb runs
// without a window manager, so the first window mapped is the program's main window (the port
// dialog its first activation brings comes after it and is not timed). A desktop session always
// has a session bus, which the toolkit asks at start-up (for the accessibility bus); the
// benchmark starts a private one, as the session would, unless told not to: without any bus the
// bus library forks to look for a bus launcher, which no desktop user's start-up pays. The
// program runs from a copy in a folder of its own, so its slot files stay there. Each run
// watches the X server: the window is mapped when the root window reports its MapNotify, and
// drawn when the window's first damage report comes (every window is watched from its
// creation, so no frame can come before the watch); the program is then ended and the next run
// starts.
//
// Usage: bench_startup_time [--runs N] [--program PATH] [--no-session-bus]
// Prints figures only; it does not pass or fail.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace {

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Reads the first line a child writes to the pipe, waiting up to 10 seconds.
std::string ReadLine(int fd) {
    char text[256] = {};
    std::size_t got = 0;
    pollfd wait{fd, POLLIN, 0};
    while (got < sizeof text - 1 && ::poll(&wait, 1, 10000) > 0) {
        const ssize_t n = ::read(fd, text + got, sizeof text - 1 - got);
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
        if (std::memchr(text, '\n', got) != nullptr) {
            break;
        }
    }
    std::string line(text, got);
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
    }
    return line;
}

// Starts a program that announces itself by writing a line to the descriptor it is given
// (`{fd}` in the arguments stands for it); returns that line, or an empty one. A quiet program's
// complaints (the bus daemon's about limits it may not raise) are not shown.
std::string StartAnnouncing(std::vector<std::string> arguments, pid_t &child, bool quiet = false) {
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    for (std::string &argument : arguments) {
        if (const std::size_t at = argument.find("{fd}"); at != std::string::npos) {
            argument.replace(at, 4, std::to_string(pipeFds[1]));
        }
    }
    child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (quiet) {
            if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
                ::dup2(null, STDERR_FILENO);
                ::close(null);
            }
        }
        std::vector<char *> argv;
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string line = child > 0 ? ReadLine(pipeFds[0]) : std::string();
    ::close(pipeFds[0]);
    return line;
}

void Stop(pid_t child) {
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
}

// The fields of /proc/PID/stat after the command name, which is in parentheses and may hold
// spaces; the first of them is the state, field 3.
std::string StatFields(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return {};
    }
    char text[1024] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    const char *rest = std::strrchr(text, ')');
    return rest != nullptr && rest[1] == ' ' ? std::string(rest + 2) : std::string();
}

// Page faults (minor and major) a process has taken so far, or -1.
long PageFaults(pid_t pid) {
    unsigned long minor = 0;
    unsigned long major = 0;
    if (std::sscanf(StatFields(pid).c_str(), "%*c %*d %*d %*d %*d %*d %*u %lu %*u %lu", &minor,
                    &major) != 2) {
        return -1;
    }
    return long(minor + major);
}

// CPU time all threads of a process have used so far, in milliseconds, from the scheduler's
// nanosecond counts; -1 when they cannot be read.
double ProcessCpuMs(pid_t pid) {
    namespace fs = std::filesystem;
    std::error_code error;
    double total = 0;
    bool any = false;
    for (const fs::directory_entry &task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::FILE *file = std::fopen((task.path() / "schedstat").c_str(), "r");
        if (file == nullptr) {
            continue;
        }
        unsigned long long ns = 0;
        if (std::fscanf(file, "%llu", &ns) == 1) {
            total += double(ns) * 1e-6;
            any = true;
        }
        std::fclose(file);
    }
    return any ? total : -1;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int runs = 20;
    std::string program = QUENDAL_BINARY;
    bool sessionBus = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--no-session-bus") {
            sessionBus = false;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--no-session-bus]\n",
                         argv[0]);
            return 2;
        }
    }

    namespace fs = std::filesystem;
    char folderName[] = "/tmp/quendal-startup-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const fs::path folder = folderName;
    const fs::path copy = folder / "quendal";
    std::error_code error;
    fs::copy_file(program, copy, error);
    if (error) {
        std::fprintf(stderr, "cannot copy %s: %s\n", program.c_str(), error.message().c_str());
        return 1;
    }

    pid_t server = -1;
    const std::string display = StartAnnouncing(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, server);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        Stop(server);
        return 1;
    }
    const std::string displayName = ":" + display;

    pid_t bus = -1;
    std::string busAddress;
    if (sessionBus) {
        busAddress = StartAnnouncing(
            {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address={fd}"}, bus,
            true);
        if (busAddress.empty()) {
            std::fprintf(stderr, "dbus-daemon did not start; running without a session bus\n");
            Stop(bus);
            bus = -1;
        }
    }

    xcb_connection_t *connection = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to %s\n", displayName.c_str());
        Stop(bus);
        Stop(server);
        return 1;
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (damage == nullptr || !damage->present) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        Stop(bus);
        Stop(server);
        return 1;
    }
    std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1),
                                             nullptr));
    const std::uint8_t damageNotify = damage->first_event + XCB_DAMAGE_NOTIFY;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::printf("Start-up of %s on Xvfb %s (no window manager, %s), %d runs; load %.2f\n",
                program.c_str(), displayName.c_str(),
                busAddress.empty() ? "no session bus" : "a session bus of its own", runs,
                LoadAverage());
    std::vector<double> mappedTimes;
    std::vector<double> drawnTimes;
    std::vector<double> cpus;
    std::vector<double> faults;
    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(folderName) != 0) {
                ::_exit(126);
            }
            ::setenv("DISPLAY", displayName.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("QUENDAL_PORTS", "", 1);
            if (busAddress.empty()) {
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            } else {
                ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            }
            ::execl(copy.c_str(), copy.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Every top-level window the program creates is watched for damage from its creation
        // on, so that a first frame drawn right after the map cannot be missed.
        std::map<xcb_window_t, xcb_damage_damage_t> damages;
        xcb_window_t window = XCB_NONE;
        double mapped = -1;
        double drawn = -1;
        double cpu = -1;
        long faultCount = -1;
        int width = 0;
        int height = 0;
        while (drawn < 0 && Now() - start < 20) {
            pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&wait, 1, 100);
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const std::uint8_t type = event->response_type & 0x7F;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
                    const xcb_damage_damage_t id = xcb_generate_id(connection);
                    xcb_damage_create(connection, id, create->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    damages[create->window] = id;
                    xcb_flush(connection);
                } else if (type == XCB_MAP_NOTIFY && mapped < 0) {
                    mapped = Now();
                    cpu = ProcessCpuMs(child);
                    faultCount = PageFaults(child);
                    const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                    window = map->window;
                    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
                        connection, xcb_get_geometry(connection, window), nullptr);
                    if (geometry != nullptr) {
                        width = geometry->width;
                        height = geometry->height;
                        std::free(geometry);
                    }
                } else if (type == damageNotify && mapped >= 0 && drawn < 0) {
                    const auto *notice = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                    if (notice->drawable == window) {
                        drawn = Now();
                    }
                }
                std::free(event);
            }
        }
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto &[created, id] : damages) {
            xcb_damage_destroy(connection, id);
        }
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // Lets the unmapping and destruction notices go by before the next run.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            std::free(event);
        }
        if (mapped < 0) {
            std::printf("run %2d: no window was mapped within 20 s\n", run + 1);
            continue;
        }
        mappedTimes.push_back((mapped - start) * 1000);
        cpus.push_back(cpu);
        faults.push_back(double(faultCount));
        if (drawn >= 0) {
            drawnTimes.push_back((drawn - start) * 1000);
            std::printf("run %2d: mapped %6.1f ms (%5.1f ms of CPU, %4ld page faults by then), "
                        "first frame %6.1f ms (window %dx%d)\n",
                        run + 1, mappedTimes.back(), cpu, faultCount, drawnTimes.back(), width,
                        height);
        } else {
            std::printf("run %2d: mapped %6.1f ms (%5.1f ms of CPU, %4ld page faults by then), "
                        "no frame drawn within 20 s (window %dx%d)\n",
                        run + 1, mappedTimes.back(), cpu, faultCount, width, height);
        }
        std::fflush(stdout);
    }
    xcb_disconnect(connection);
    Stop(bus);
    Stop(server);
    fs::remove_all(folder, error);
    if (mappedTimes.empty()) {
        return 1;
    }
    const auto [fastest, slowest] = std::minmax_element(mappedTimes.begin(), mappedTimes.end());
    std::printf("start-up to the first mapped window: median %.1f ms, fastest %.1f ms, slowest "
                "%.1f ms; by then median %.1f ms of CPU and %.0f page faults; first frame drawn: "
                "median %.1f ms; load %.2f\n",
                Median(mappedTimes), *fastest, *slowest, Median(cpus), Median(faults),
                Median(drawnTimes), LoadAverage());
    return 0;
}
