// Start-up of the client against the floor: an empty Qt window of the same
// size (bench_emptywindow). Runs on an X server of its own, e.g.
//
//   xvfb-run -a -s '-screen 0 1280x800x24' build/bench/bench_startup [--runs N]
//
// (under dbus-run-session as well, to have a session bus as a desktop has).
// The two programs start in turns, the order swapped every round. For each
// start it measures, from just before the process is spawned:
//   mapped   until the X server maps the program's top-level window;
//   painted  until the window's content first differs from the screen behind
//            it (polled every half millisecond), i.e. the first paint;
// and, at that moment, the processor time its threads have used (from
// /proc/PID/task/*/schedstat: less shaken by a busy machine than the clock),
// its resident memory (VmRSS) and its private dirty pages (Private_Dirty of
// smaps_rollup). The same three once more a while after the paint (--settle
// MS, 1000 by default; 0 leaves them out), for what the program does once
// the window is up but before anybody touches it. Then the program is killed.
// Prints the median, minimum and maximum of each, and the client's medians
// over the reference's.
//
// --client PATH and --reference PATH measure other programs (e.g. a build of
// the client with more in its start-up, or bench_textwindow, a window with a
// label and a line edit, to see what showing any text at all costs).
// --client given more than once measures each client, all of them in turns
// with the reference, so that builds are compared under the same load.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int windowTimeoutMs = 20000;

double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> XcbReply<T> reply(T *pointer)
{
    return XcbReply<T>(pointer, &std::free);
}

struct Sample
{
    double mappedMs = 0;
    double paintedMs = 0;
    double cpuMs = 0;
    double rssMiB = 0;
    double privateDirtyMiB = 0;
    double settledCpuMs = 0;
    double settledRssMiB = 0;
    double settledPrivateDirtyMiB = 0;
};

// A "Name:   123 kB" field of a /proc file, in MiB; 0 when missing.
double procFieldMiB(const std::string &path, const std::string &name)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
            line[name.size()] == ':') {
            return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0;
}

// The processor time used so far by every thread of the process.
double cpuTimeMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR *dir = opendir(tasks.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            if (stat >> ns)
                total += ns / 1e6;
        }
        closedir(dir);
    }
    return total;
}

class Screen
{
public:
    bool open()
    {
        m_x = xcb_connect(nullptr, nullptr);
        if (!m_x || xcb_connection_has_error(m_x))
            return false;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        m_root = screen->root;
        m_width = screen->width_in_pixels;
        m_height = screen->height_in_pixels;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        // What the screen shows with no window on it, to tell a painted window
        // from an unpainted one (whose content is whatever was behind it).
        m_background = image(m_root, 0, 0, m_width, m_height);
        return !m_background.empty();
    }

    ~Screen()
    {
        if (m_x)
            xcb_disconnect(m_x);
    }

    std::optional<Sample> measure(const std::string &program, int settleMs)
    {
        Sample sample;
        const double start = nowMs();
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
            return std::nullopt;
        }

        std::optional<Sample> result;
        const std::optional<xcb_window_t> window = waitForMap(pid, start + windowTimeoutMs);
        if (window) {
            sample.mappedMs = nowMs() - start;
            if (waitForPaint(*window, start + windowTimeoutMs)) {
                sample.paintedMs = nowMs() - start;
                sample.cpuMs = cpuTimeMs(pid);
                const std::string proc = "/proc/" + std::to_string(pid);
                sample.rssMiB = procFieldMiB(proc + "/status", "VmRSS");
                sample.privateDirtyMiB = procFieldMiB(proc + "/smaps_rollup", "Private_Dirty");
                if (settleMs > 0) {
                    usleep(useconds_t(settleMs) * 1000);
                    sample.settledCpuMs = cpuTimeMs(pid);
                    sample.settledRssMiB = procFieldMiB(proc + "/status", "VmRSS");
                    sample.settledPrivateDirtyMiB =
                        procFieldMiB(proc + "/smaps_rollup", "Private_Dirty");
                }
                result = sample;
            }
        }
        if (!result)
            std::fprintf(stderr, "%s: no window shown within %d ms\n", program.c_str(),
                         windowTimeoutMs);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return result;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        const auto answer = reply(xcb_intern_atom_reply(
            m_x, xcb_intern_atom(m_x, false, uint16_t(std::strlen(name)), name), nullptr));
        return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::vector<uint8_t> image(xcb_drawable_t drawable, int x, int y, int width, int height)
    {
        const auto answer = reply(
            xcb_get_image_reply(m_x,
                                xcb_get_image(m_x, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x),
                                              int16_t(y), uint16_t(width), uint16_t(height), ~0u),
                                nullptr));
        if (!answer)
            return {};
        const uint8_t *data = xcb_get_image_data(answer.get());
        return std::vector<uint8_t>(data, data + xcb_get_image_data_length(answer.get()));
    }

    bool ownedBy(xcb_window_t window, pid_t pid)
    {
        const auto answer = reply(xcb_get_property_reply(
            m_x, xcb_get_property(m_x, false, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        return answer && xcb_get_property_value_length(answer.get()) == 4 &&
               *static_cast<const uint32_t *>(xcb_get_property_value(answer.get())) ==
                   uint32_t(pid);
    }

    std::optional<xcb_window_t> waitForMap(pid_t pid, double deadline)
    {
        const int fd = xcb_get_file_descriptor(m_x);
        while (nowMs() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_x)) {
                const auto owned = reply(event);
                if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                    continue;
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && ownedBy(map->window, pid))
                    return map->window;
            }
            if (xcb_connection_has_error(m_x))
                return std::nullopt;
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, 5);
        }
        return std::nullopt;
    }

    // The pixel two in from the window's top left corner, against the
    // screen's background at the same place.
    bool waitForPaint(xcb_window_t window, double deadline)
    {
        const auto place = reply(xcb_translate_coordinates_reply(
            m_x, xcb_translate_coordinates(m_x, window, m_root, 2, 2), nullptr));
        if (!place || place->dst_x < 0 || place->dst_y < 0 || place->dst_x >= m_width ||
            place->dst_y >= m_height) {
            return false;
        }
        // 32 bits a pixel, as on a 24-bit screen.
        if (m_background.size() != size_t(m_width) * m_height * 4)
            return false;
        const size_t offset = (size_t(place->dst_y) * m_width + place->dst_x) * 4;
        uint32_t behind = 0;
        std::memcpy(&behind, m_background.data() + offset, 4);
        while (nowMs() < deadline) {
            const std::vector<uint8_t> shown = image(window, 2, 2, 1, 1);
            if (shown.size() < 4)
                return false;
            uint32_t pixel = 0;
            std::memcpy(&pixel, shown.data(), 4);
            if (pixel != behind)
                return true;
            usleep(500);
        }
        return false;
    }

    xcb_connection_t *m_x = nullptr;
    xcb_window_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    std::vector<uint8_t> m_background;
};

struct Summary
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

template <typename Field> Summary summarise(const std::vector<Sample> &samples, Field field)
{
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*field);
    return summarise(values);
}

void printRow(const char *name, const char *unit, const Summary &client, const Summary &floor)
{
    std::printf("%-14s %8.1f %-3s [%6.1f .. %6.1f]   %8.1f %-3s [%6.1f .. %6.1f]   %5.2fx\n", name,
                client.median, unit, client.min, client.max, floor.median, unit, floor.min,
                floor.max, client.median / floor.median);
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = 15;
    int settleMs = 1000;
    std::vector<std::string> clients;
    std::string reference = QUELMIR_EMPTY_WINDOW;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--settle" && i + 1 < argc) {
            settleMs = std::max(0, std::atoi(argv[++i]));
        } else if (argument == "--client" && i + 1 < argc) {
            clients.push_back(argv[++i]);
        } else if (argument == "--reference" && i + 1 < argc) {
            reference = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: xvfb-run -a -s '-screen 0 1280x800x24' %s [--runs N] "
                         "[--settle MS] [--client PATH]... [--reference PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    if (clients.empty())
        clients.push_back(QUELMIR_CLIENT);

    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Screen screen;
    if (!screen.open()) {
        std::fprintf(stderr, "bench_startup needs an X server of its own: run it under "
                             "xvfb-run -a -s '-screen 0 1280x800x24'\n");
        return 1;
    }

    // The reference first, then the clients in the order given.
    std::vector<std::string> programs{reference};
    programs.insert(programs.end(), clients.begin(), clients.end());
    std::printf("start-up to a shown window, %d runs each, in turns\n", runs);
    for (size_t i = 1; i < programs.size(); ++i)
        std::printf("client:    %s\n", programs[i].c_str());
    std::printf("reference: %s\nsession bus: %s\nsystem bus: %s\n", reference.c_str(),
                std::getenv("DBUS_SESSION_BUS_ADDRESS") ? "yes" : "none",
                std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS")
                                                       : "the machine's");
    std::vector<std::vector<Sample>> samples(programs.size());
    // A program just linked lies in the page cache as dirty pages, and smaps
    // counts the mapped ones as the process's private dirty memory until they
    // are written back: written back first, so that only what the program
    // itself wrote is counted.
    sync();
    // One unmeasured start of each first, so that all find the libraries
    // and fonts in the page cache.
    for (const std::string &program : programs) {
        if (!screen.measure(program, 0))
            return 1;
    }
    for (int run = 0; run < runs; ++run) {
        // Each round starts with another program, and every other round
        // goes backwards, so that none always follows the same one.
        const size_t n = programs.size();
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t step = run % 2 ? n - 1 - turn : turn;
            const size_t index = (step + size_t(run / 2)) % n;
            const std::optional<Sample> sample = screen.measure(programs[index], settleMs);
            if (!sample)
                return 1;
            samples[index].push_back(*sample);
        }
    }

    const std::vector<Sample> &floorSamples = samples.front();
    for (size_t i = 1; i < programs.size(); ++i) {
        const std::vector<Sample> &clientSamples = samples[i];
        std::printf("\n%s\n%-14s %-32s   %-32s   %s\n", programs[i].c_str(), "",
                    "client: median [min .. max]", "reference: median [min .. max]", "ratio");
        printRow("mapped", "ms", summarise(clientSamples, &Sample::mappedMs),
                 summarise(floorSamples, &Sample::mappedMs));
        printRow("painted", "ms", summarise(clientSamples, &Sample::paintedMs),
                 summarise(floorSamples, &Sample::paintedMs));
        printRow("processor", "ms", summarise(clientSamples, &Sample::cpuMs),
                 summarise(floorSamples, &Sample::cpuMs));
        printRow("RSS", "MiB", summarise(clientSamples, &Sample::rssMiB),
                 summarise(floorSamples, &Sample::rssMiB));
        printRow("private dirty", "MiB", summarise(clientSamples, &Sample::privateDirtyMiB),
                 summarise(floorSamples, &Sample::privateDirtyMiB));
        if (settleMs > 0) {
            std::printf("%d ms after the paint:\n", settleMs);
            printRow("processor", "ms", summarise(clientSamples, &Sample::settledCpuMs),
                     summarise(floorSamples, &Sample::settledCpuMs));
            printRow("RSS", "MiB", summarise(clientSamples, &Sample::settledRssMiB),
                     summarise(floorSamples, &Sample::settledRssMiB));
            printRow("private dirty", "MiB",
                     summarise(clientSamples, &Sample::settledPrivateDirtyMiB),
                     summarise(floorSamples, &Sample::settledPrivateDirtyMiB));
        }
    }
    return 0;
}
