/* Runs a command, or two joined by a pipe, and prints the peak resident
 * memory of each (and their sum) in KiB on standard error, as
 *   peak_rss: A [B SUM]
 * The commands start from this small process: a child's peak counts the
 * memory of the process it was started from, and a benchmark's own would
 * swamp it.
 *
 * Usage: peak_rss CMD [ARGS...]
 *        peak_rss CMD1 [ARGS...] '|' CMD2 [ARGS...]
 * Exits 0 when every command did.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t start(char** argv, int in, int out) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        execvp(argv[0], argv);
        perror(argv[0]);
        _exit(127);
    }
    return pid;
}

static long finish(pid_t pid, int* failed) {
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *failed = 1;
    return usage.ru_maxrss;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: peak_rss CMD [ARGS...] ['|' CMD2 [ARGS...]]\n", stderr);
        return 2;
    }
    int bar = 0;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "|") == 0) bar = i;
    int failed = 0;
    if (!bar) {
        long peak = finish(start(argv + 1, -1, -1), &failed);
        fprintf(stderr, "peak_rss: %ld\n", peak);
        return failed;
    }
    argv[bar] = NULL;
    int joint[2];
    if (pipe(joint) != 0) {
        perror("pipe");
        return 1;
    }
    pid_t first = start(argv + 1, -1, joint[1]);
    close(joint[1]);
    pid_t second = start(argv + bar + 1, joint[0], -1);
    close(joint[0]);
    long a = finish(first, &failed), b = finish(second, &failed);
    fprintf(stderr, "peak_rss: %ld %ld %ld\n", a, b, a + b);
    return failed;
}
