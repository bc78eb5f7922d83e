// Start-up time of the real program: from the moment it is started to the first map of its
// window on a virtual X display. Xvfb runs without a window manager, so the program's window is
// the only one that is ever mapped, and nothing activates it (no port dialog comes). The
// program runs from a copy in a folder of its own, so its slot files stay there. Each run is
// timed by waiting for the X server's MapNotify on the root window; the program is then ended
// and the next run starts.
//
// Usage: bench_startup_time [--runs N] [--program PATH]
// Prints figures only; it does not pass or fail.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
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

// Starts Xvfb on a free display; returns its number, or -1.
int StartServer(pid_t &server) {
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    server = ::fork();
    if (server == 0) {
        ::close(pipeFds[0]);
        const std::string fd = std::to_string(pipeFds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char text[32] = {};
    std::size_t got = 0;
    pollfd wait{pipeFds[0], POLLIN, 0};
    while (got < sizeof text - 1 && ::poll(&wait, 1, 10000) > 0) {
        const ssize_t n = ::read(pipeFds[0], text + got, sizeof text - 1 - got);
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
        if (std::memchr(text, '\n', got) != nullptr) {
            break;
        }
    }
    ::close(pipeFds[0]);
    return got > 0 ? std::atoi(text) : -1;
}

// CPU time (user and system) a process has used so far, in milliseconds, or -1.
double ProcessCpuMs(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return -1;
    }
    char text[1024] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    // Fields after the command name, which is in parentheses and may hold spaces: state is
    // field 3, utime field 14 and stime field 15.
    const char *rest = std::strrchr(text, ')');
    if (rest == nullptr) {
        return -1;
    }
    unsigned long utime = 0;
    unsigned long stime = 0;
    if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                    &stime) != 2) {
        return -1;
    }
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv) {
    int runs = 20;
    std::string program = QUENDAL_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH]\n", argv[0]);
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
    const int display = StartServer(server);
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::string displayName = ":" + std::to_string(display);
    xcb_connection_t *connection = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to %s\n", displayName.c_str());
        ::kill(server, SIGTERM);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::printf("Start-up of %s to its first mapped window on Xvfb %s (no window manager), %d "
                "runs; load %.2f\n",
                program.c_str(), displayName.c_str(), runs, LoadAverage());
    std::vector<double> times;
    std::vector<double> cpus; // in clock ticks of 10 ms, so only a rough figure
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
            ::execl(copy.c_str(), copy.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        double mapped = -1;
        double cpu = -1;
        int width = 0;
        int height = 0;
        while (mapped < 0 && Now() - start < 20) {
            pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&wait, 1, 100);
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && mapped < 0) {
                    mapped = Now();
                    cpu = ProcessCpuMs(child);
                    const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
                        connection, xcb_get_geometry(connection, map->window), nullptr);
                    if (geometry != nullptr) {
                        width = geometry->width;
                        height = geometry->height;
                        std::free(geometry);
                    }
                }
                std::free(event);
            }
        }
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Lets the unmapping and destruction notices go by before the next run.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            std::free(event);
        }
        if (mapped < 0) {
            std::printf("run %2d: no window was mapped within 20 s\n", run + 1);
            continue;
        }
        times.push_back((mapped - start) * 1000);
        cpus.push_back(cpu);
        std::printf("run %2d: %6.1f ms, %5.0f ms of CPU (window %dx%d)\n", run + 1, times.back(),
                    cpu, width, height);
        std::fflush(stdout);
    }
    xcb_disconnect(connection);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(folder, error);
    if (times.empty()) {
        return 1;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("start-up to the first mapped window: median %.1f ms, fastest %.1f ms, slowest "
                "%.1f ms; median CPU used by then %.0f ms; load %.2f\n",
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), cpus[cpus.size() / 2],
                LoadAverage());
    return 0;
}
