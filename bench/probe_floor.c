/* The floor of the probe benchmark: a blocking client that sends the probe's 16 bytes, waits
 * for the echo and times it on the same monotonic clock, ending the round trip where the
 * engine ends it: at the kernel's arrival stamp (SO_TIMESTAMPNS, moved onto the monotonic
 * clock). The moment recv returned is timed beside it. It sends on a fixed grid, the k-th
 * datagram not before start + k intervals: waiting for each echo, it can never send two at
 * once, and the grid makes up for late wake-ups, so that it reaches the rate asked whenever a
 * round trip fits in an interval.
 *
 * probe_floor PORT RATE SECONDS
 *   -> "SENT SENDING_NS CPU_NS COUNT P50_KERNEL_NS P99_KERNEL_NS P50_USER_NS P99_USER_NS" */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

static uint64_t ns_of(const struct timespec* t) { return (uint64_t)t->tv_sec * 1000000000u + (uint64_t)t->tv_nsec; }

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ns_of(&t);
}

static uint64_t cpu_ns(void) {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return ((uint64_t)r.ru_utime.tv_sec + (uint64_t)r.ru_stime.tv_sec) * 1000000000u +
           ((uint64_t)r.ru_utime.tv_usec + (uint64_t)r.ru_stime.tv_usec) * 1000u;
}

static void sleep_until(uint64_t t) {
    struct timespec at = {(time_t)(t / 1000000000u), (long)(t % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

static int by_value(const void* a, const void* b) {
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    /* Compares instead of subtracting, as a 64-bit difference does not fit an int. */
    return x < y ? -1 : x > y;
}

static uint64_t ranked(uint64_t* v, size_t n, unsigned pct) {
    qsort(v, n, sizeof *v, by_value);
    size_t rank = (n * pct + 99) / 100;
    return v[(rank ? rank : 1) - 1];
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long rate = atol(argv[2]);
    const double seconds = atof(argv[3]);
    if (rate <= 0 || seconds <= 0) return 2;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    struct timeval limit = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    const size_t cap = (size_t)((double)rate * seconds) + 16;
    uint64_t* kernel = malloc(cap * sizeof *kernel);
    uint64_t* user = malloc(cap * sizeof *user);
    if (!kernel || !user) return 1;
    size_t count = 0;
    uint64_t sent_count = 0;
    const uint64_t interval = 1000000000u / (uint64_t)rate;
    unsigned char out[16], in[64];
    union {
        struct cmsghdr align;
        unsigned char bytes[CMSG_SPACE(sizeof(struct timespec)) * 2];
    } control;
    const uint64_t cpu_start = cpu_ns();
    const uint64_t start = now_ns();
    const uint64_t end = start + (uint64_t)(seconds * 1e9);
    for (uint64_t seq = 0; count < cap; ++seq) {
        const uint64_t sent = now_ns();
        if (sent >= end) break;
        memcpy(out, &seq, 8);
        memcpy(out + 8, &sent, 8);
        if (send(fd, out, sizeof out, 0) == (ssize_t)sizeof out) {
            ++sent_count;
            struct iovec iov = {in, sizeof in};
            struct msghdr msg = {0};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control.bytes;
            msg.msg_controllen = sizeof control.bytes;
            if (recvmsg(fd, &msg, 0) >= 16) {
                struct timespec wall;
                clock_gettime(CLOCK_REALTIME, &wall);
                const uint64_t back = now_ns();
                uint64_t t;
                memcpy(&t, in + 8, 8);
                uint64_t arrived = back;
                for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        struct timespec stamp;
                        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                        const int64_t waited = (int64_t)ns_of(&wall) - (int64_t)ns_of(&stamp);
                        if (waited >= 0 && (uint64_t)waited < back - t) arrived = back - (uint64_t)waited;
                    }
                kernel[count] = arrived - t;
                user[count] = back - t;
                ++count;
            }
        }
        const uint64_t due = start + (seq + 1) * interval;
        if (now_ns() < due) sleep_until(due);
    }
    const uint64_t sending = now_ns() - start;
    const uint64_t cpu = cpu_ns() - cpu_start;
    if (count == 0) return 1;
    const uint64_t k50 = ranked(kernel, count, 50), k99 = ranked(kernel, count, 99);
    const uint64_t u50 = ranked(user, count, 50), u99 = ranked(user, count, 99);
    printf("%llu %llu %llu %zu %llu %llu %llu %llu\n", (unsigned long long)sent_count, (unsigned long long)sending,
           (unsigned long long)cpu, count, (unsigned long long)k50, (unsigned long long)k99, (unsigned long long)u50,
           (unsigned long long)u99);
    return 0;
}
