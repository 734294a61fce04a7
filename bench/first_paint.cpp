// Starts a program and reports, in milliseconds, when the centre of the
// screen first shows the start page's background colour; then, after the
// page has settled, the proportional memory (PSS) of the program and all its
// descendants (the web view's processes included). Prints "paint_ms pss_kib".
// Usage: first_paint RRGGBB PROGRAM [ARGS...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A snapshot of pid to parent pid. A process that ends between the directory read and the open
// gives an empty text without ')' and is left out.
std::map<int, int> parents() {
    std::map<int, int> parent_of;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names such as "self" or "meminfo", so just the numbered process
        // directories go on.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The program name stands in parentheses and may itself hold spaces or ')', so the fields
        // are counted from the last one: "42 (a) b) S 7" leaves "S 7", state S and parent 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent_of[pid] = ppid;
    }
    closedir(proc);
    return parent_of;
}

// The colon keeps lines such as "Pss_Anon:" from matching. A rollup that can't be read, as when
// the process has gone, counts as 0.
long pss_kib(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

long tree_pss_kib(int root) {
    const auto parent_of = parents();
    std::set<int> tree{root};
    // Passes repeat until one adds nothing, because a child can have a lower pid than its parent.
    // With root 500, 600 under 500 and 90 under 600, the first pass adds 600, the second 90, and
    // the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent_of)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    long total = 0;
    for (const int pid : tree) total += pss_kib(pid);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const unsigned long want = std::strtoul(argv[1], nullptr, 16);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    // The sampled pixel lies halfway across and three quarters down: (960, 810) on a 1920x1080
    // screen.
    const int x = attributes.width / 2, y = attributes.height * 3 / 4;

    // Taken before fork, so process creation and program loading count towards the paint time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // argv ends with a null pointer, so its tail serves as the program's own argument list.
        // _exit keeps a failed child from running the parent's exit handlers.
        execv(argv[2], argv + 2);
        _exit(127);
    }
    double paint_ms = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        // The mask keeps the low 24 bits, the part that RRGGBB can match.
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image) XDestroyImage(image);
        if (pixel == want) {
            paint_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The wait and the memory reading also follow a timeout, which prints -1.0 and exits with 1.
    // The reading has to come before the kill, while the tree still exists.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long pss = tree_pss_kib(child);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("%.1f %ld\n", paint_ms, pss);
    return paint_ms < 0 ? 1 : 0;
}
