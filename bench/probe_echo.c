/* The benchmark's echo: every datagram straight back to its sender, blocking, nothing else.
 * probe_echo PORT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

/* Binds a UDP socket to a loopback port and returns each datagram to its sender until killed; a
   wrong argument count exits with 2, a failed bind with 1. */
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        perror("bind");
        return 1;
    }
    unsigned char buf[256];
    for (;;) {
        struct sockaddr_storage from;
        /* recvfrom overwrites len, so it is set anew each time. */
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
        /* A failed receive is skipped. */
        if (n >= 0) sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, len);
    }
}
