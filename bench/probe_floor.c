/* The floor of the probe benchmark: a blocking client that sends the probe's 16 bytes,
 * waits for the echo and times it on the same monotonic clock, then sleeps one interval.
 * probe_floor PORT RATE SECONDS -> "P50_NS P99_NS COUNT" */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

/* Sends one datagram at a time, waits for its echo, and prints the median, the 99th percentile and
   the number of samples. At most one is in flight, so the real rate stays below the one asked for:
   each round lasts the round trip plus the sleep. */
static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int by_value(const void* a, const void* b) {
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    /* Compares instead of subtracting, as a 64-bit difference does not fit an int. */
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long rate = atol(argv[2]);
    const double seconds = atof(argv[3]);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    /* Lets send and recv work without addresses and drops datagrams from other senders. */
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    struct timeval limit = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    /* 200 per second for 10 s gives 2016 slots; the loop stops at cap. */
    const size_t cap = (size_t)(rate * seconds) + 16;
    uint64_t* rtt = malloc(cap * sizeof *rtt);
    size_t count = 0;
    const struct timespec interval = {0, 1000000000L / rate};
    const uint64_t end = now_ns() + (uint64_t)(seconds * 1e9);
    unsigned char out[16], in[64];
    for (uint64_t seq = 0; now_ns() < end && count < cap; ++seq) {
        const uint64_t sent = now_ns();
        memcpy(out, &seq, 8);
        memcpy(out + 8, &sent, 8);
        /* A lost echo costs the 1 s timeout and leaves no sample. */
        if (send(fd, out, sizeof out, 0) == (ssize_t)sizeof out && recv(fd, in, sizeof in, 0) >= 16) {
            uint64_t t;
            memcpy(&t, in + 8, 8);
            rtt[count++] = now_ns() - t;
        }
        nanosleep(&interval, NULL);
    }
    qsort(rtt, count, sizeof *rtt, by_value);
    if (count == 0) return 1;
    /* Ranks rounded up: 1000 samples give 500 and 990. */
    size_t r50 = (count * 50 + 99) / 100, r99 = (count * 99 + 99) / 100;
    printf("%llu %llu %zu\n", (unsigned long long)rtt[r50 - 1], (unsigned long long)rtt[r99 - 1], count);
    return 0;
}
